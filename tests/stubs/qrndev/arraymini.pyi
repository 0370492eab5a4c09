import quelvor.qrndev.arraybase
import quelvor.qrndev.arraycard


class StrellLite(quelvor.qrndev.arraybase.Strell):
    """
    Light beamformer box: one board of one 4-channel IC on one control chain.
    """

    __init__: quelvor.qrndev.arraycard._box_method = ...

class StrellLite28A(StrellLite):
    """StrellLite of one band."""

    __init__: quelvor.qrndev.arraycard._box_method = ...

class StrellLite26A(StrellLite):
    """StrellLite of one band."""

    __init__: quelvor.qrndev.arraycard._box_method = ...

class StrellLite39A(StrellLite):
    """StrellLite of one band."""

    __init__: quelvor.qrndev.arraycard._box_method = ...
