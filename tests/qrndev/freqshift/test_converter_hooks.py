"""A script's subclass of a converter replaces the hooks the converter's operations call on the
object: each override runs where the library's would, and super() reaches the library's own."""

import pytest
from quelvor.commonkit import RetCode, RetType
from quelvor.qrndev.freqblock import Sorvu
from quelvor.qrndev.freqshift import _Ref_Type
from quelvor.QRNPublic import UD_REF, PikarState, QRNDevType

SMALL = QRNDevType.DEV_SORVU.value


def small_of(units, cls, **fields):
    return units(cls, "small", SMALL, **fields)


def test_the_set_up_runs_the_scripts_hooks(units):
    calls = []

    class Traced(Sorvu):
        def _initDevStruct(self):
            calls.append("_initDevStruct")
            super()._initDevStruct()

        def queryHWVer(self):
            calls.append("queryHWVer")
            return super().queryHWVer()

        def getUDFreqLimit(self):
            calls.append("getUDFreqLimit")
            return super().getUDFreqLimit()

        def getUDFreqRange(self):
            calls.append("getUDFreqRange")
            return RetType(RetCode.ERROR, "not asked")

        def getUDState(self, item=PikarState.ALL, returnIntState=False):
            calls.append(("getUDState", item))
            return super().getUDState(item, returnIntState)

    unit = small_of(units, Traced)
    assert calls == [
        "_initDevStruct",
        "queryHWVer",
        "getUDFreqLimit",
        "getUDFreqRange",
        ("getUDState", PikarState.ALL),
    ]
    assert unit.sent() == ["FW_VER?", "HW_VER?", "GET_LO_CAPABILITY", "GET_ALL_STATUS"]
    assert unit.dev._ud_range_dict == {"IFFreq": {"min": 1000000, "max": 8000000}}
    # The reference output refreshes the lock source through the script's getUDState too.
    calls.clear()
    assert unit.dev.getOutputReference().RetCode is RetCode.OK
    assert calls == [("getUDState", PikarState.REF_LOCK)]


@pytest.mark.parametrize(
    "hook, body, expected",
    [
        # The tuning command: nothing goes to the device, the script's reply code counts.
        ("_sendUDFreqCmd", lambda self, ud, rf, if_, force=False: RetType(data="sent,84"),
         (RetCode.ERROR_PLO_CRC, None)),
        # The harmonic check: its finding decides the warning.
        ("getHarmonic", lambda self, ud, if_, bw: RetType(RetCode.OK, "script harmonic", True),
         (RetCode.WARNING_HARMONIC, "script harmonic")),
    ],
)  # fmt: skip
def test_tuning_runs_the_scripts_hooks(units, hook, body, expected):
    cls = type("Scripted", (Sorvu,), {hook: body})
    unit = small_of(units, cls)
    unit.clear()
    r = unit.dev.setUDFreq(25000000, 28000000, 3000000)
    assert (r.RetCode, r.RetMsg) == expected
    assert unit.sent() == ([] if hook == "_sendUDFreqCmd" else ["SET_LO_FREQ25000000000"])


def test_the_reference_operations_run_the_scripts_hooks(units):
    written = []

    class Scripted(Sorvu):
        def _getRefConfigList(self):
            return RetType(data=[UD_REF.EXTERNAL.value, 1])

        def _convertToRefEnum(self, source, ref_freq=0):
            return _Ref_Type.INTERNAL_OUT_100M if source is UD_REF.EXTERNAL else None

        def _setRefConfig(self, source, type_idx):
            written.append((source, type_idx))
            return super()._setRefConfig(source, type_idx)

    unit = small_of(units, Scripted)
    unit.clear()
    assert unit.dev.getRefConfig().RetData == {"source": UD_REF.EXTERNAL, "freq": 100000}
    assert unit.dev.setRefSource(UD_REF.EXTERNAL, 10000).RetCode is RetCode.OK
    assert written == [(UD_REF.EXTERNAL, 2)]
    assert unit.sent() == ["SET_REF_CONFIG 2"]
    # An index the script does not give cannot be written.
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'value'"):
        unit.dev.setRefSource(UD_REF.INTERNAL)


def test_the_state_query_runs_the_scripts_conversions(units):
    class Scripted(Sorvu):
        def _convertUDState(self, state):
            return [0, 0, 1] if "," in state else super()._convertUDState(state)

        def _transformFWState(self, value):
            return 17 if value == 5 else super()._transformFWState(value)

    unit = small_of(units, Scripted)
    assert unit.dev.getUDState().RetData["REF_LOCK"] is UD_REF.EXTERNAL
    assert unit.dev._convertUDState("5") == 17
    unit.sim.fail("GET_SYS_STATUS", reply="5")
    with pytest.raises(ValueError, match="17 is not a valid PIKAR_SYS"):
        unit.dev.getUDState(PikarState.SYSTEM)
