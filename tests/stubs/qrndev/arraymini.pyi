import quelvor.qrndev.arraybase


class StrellLite(quelvor.qrndev.arraybase.Strell):
    """
    Light beamformer box: one board of one 4-channel IC on one control chain.
    """

class StrellLite28A(StrellLite):
    """StrellLite of one band."""

class StrellLite26A(StrellLite):
    """StrellLite of one band."""

class StrellLite39A(StrellLite):
    """StrellLite of one band."""
