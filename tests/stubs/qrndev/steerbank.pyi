from typing import Any

import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.qrndev.modules.steershapes


class SteerBank:
    """
    The fast-beam tables of one device: phase beams (FBS) by id, and gain entries (TDBS) by id per RF mode.
    """

    def __init__(self, max_fbs_beam_cnt: int, max_tdbs_beam_cnt: int, fbs_pattern: type[quelvor.qrndev.modules.steershapes.BasePattern] | None = None, tdbs_pattern: type[quelvor.qrndev.modules.steershapes.BasePattern] | None = None, is_web_mode: bool = False) -> None:
        """
        Empty tables for up to max_fbs_beam_cnt phase beams and max_tdbs_beam_cnt gain entries per RF mode, whose records are of the record classes fbs_pattern and tdbs_pattern (None: no such table).
        """

    def _initialize_beam_table(self, mode_list: object | None) -> None: ...

    def getFBSBeamPattern(self, fbs_id: int) -> quelvor.commonkit.RetType:
        """
        A stored phase-beam record. RetData (OK): the record; ERROR_BF_BEAM for an id out of range.
        """

    def setFBSBeamPattern(self, fbs_id: int, **element_kwargs: Any) -> quelvor.commonkit.RetType:
        """
        Changes a stored phase-beam record through its update_element with the given fields. RetData (OK): the record; ERROR_BF_BEAM for a wrong id or a value the record refuses.
        """

    def serializeFBS(self, fbs_id: int) -> quelvor.commonkit.RetType:
        """
        A phase-beam record in upload form. RetData (OK): its serialized form; ERROR_BF_BEAM for a wrong id.
        """

    def deserializeFBS(self, fbs_id: int, data: dict[str, Any]) -> quelvor.commonkit.RetType:
        """
        Replaces a phase-beam record from its dict form. Returns OK, or ERROR_BF_BEAM for a wrong id or form.
        """

    def getTDBSBeamPattern(self, mode: quelvor.QRNPublic.RFMode | int, tdbs_id: int) -> quelvor.commonkit.RetType:
        """
        A stored gain record of an RF mode. RetData (OK): the record; ERROR_BF_GAIN for an id out of range.
        """

    def setTDBSBeamPattern(self, mode: quelvor.QRNPublic.RFMode | int, tdbs_id: int, **element_kwargs: Any) -> quelvor.commonkit.RetType:
        """
        Changes a stored gain record through its update_element with the given fields. RetData (OK): the record; ERROR_BF_GAIN for a wrong id or a value the record refuses.
        """

    def serializeTDBS(self, mode: quelvor.QRNPublic.RFMode | int, tdbs_id: int) -> quelvor.commonkit.RetType:
        """
        A gain record in upload form. RetData (OK): its serialized form; ERROR_BF_GAIN for a wrong id.
        """

    def deserializeTDBS(self, mode: quelvor.QRNPublic.RFMode | int, tdbs_id: int, data: dict[str, Any]) -> quelvor.commonkit.RetType:
        """
        Replaces a gain record from its dict form. Returns OK, or ERROR_BF_GAIN for a wrong id or form.
        """

    @property
    def _max_fbs_beam_cnt(self) -> object: ...

    @property
    def _max_tdbs_beam_cnt(self) -> object: ...

    @property
    def _fbs_pattern(self) -> object: ...

    @property
    def _tdbs_pattern(self) -> object: ...

    @property
    def _is_web_mode(self) -> bool: ...

    @property
    def _logger(self) -> object: ...

    @property
    def _fbs_beam_table(self) -> object: ...

    @property
    def _tdbs_beam_table(self) -> dict: ...

class StrellDuoSteerBank(SteerBank):
    """
    The dual-polarisation box's tables: 512 phase beams, 64 gain entries for each of TX and RX, all filled with default records when it is made.
    """

    def __init__(self, is_web_mode: bool = False) -> None:
        """
        The fast-beam tables of the dual-polarisation box, with its record classes and limits.
        """

    @property
    def _MODE_LIST(self) -> list: ...
