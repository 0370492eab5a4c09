import quelvor.qrndev.arraybase


class StrellOne(quelvor.qrndev.arraybase.Strell):
    """
    Single beamformer box: four boards of one 4-channel IC each on one control chain, written in the order 3, 2, 1, 0.
    """

class StrellOne26A(StrellOne):
    """StrellOne of one band."""

class StrellOne28A(StrellOne):
    """StrellOne of one band."""

class StrellOne39A(StrellOne):
    """StrellOne of one band."""
