import quelvor.qrndev.arraybase
import quelvor.qrndev.arraycard


class StrellOne(quelvor.qrndev.arraybase.Strell):
    """
    Single beamformer box: four boards of one 4-channel IC each on one control chain, written in the order 3, 2, 1, 0.
    """

    __init__: quelvor.qrndev.arraycard._box_method = ...

class StrellOne26A(StrellOne):
    """StrellOne of one band."""

    __init__: quelvor.qrndev.arraycard._box_method = ...

class StrellOne28A(StrellOne):
    """StrellOne of one band."""

    __init__: quelvor.qrndev.arraycard._box_method = ...

class StrellOne39A(StrellOne):
    """StrellOne of one band."""

    __init__: quelvor.qrndev.arraycard._box_method = ...
