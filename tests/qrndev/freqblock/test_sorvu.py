"""The small converter box against the simulated small box: construction, the serial numbers of
the box and its module, the LO source, and the 100 MHz external reference it adds."""

import pytest
from quelvor.commonkit import RetCode
from quelvor.qrndev.freqblock import Sorvu
from quelvor.qrndev.freqshift import UDConverter
from quelvor.QRNPublic import UD_LO_CONFIG, UD_REF, UD_SN_TYPE, QRNDevType
from sim.received import received


def test_construction(small, named_log):
    log = named_log("Sorvu")
    sim, dev = small()
    assert isinstance(dev, UDConverter)
    assert dev._dfu_support is True
    assert log.messages()[:2] == ["[SV-1] freqshift init", "[SV-1] freqblock init"]
    words = {k: v[0] for k, v in dev._cmd_list.items()}
    assert {k: words[k] for k in ("_qSN", "_qModSN", "_getLOConfig", "_setLOConfig")} == {
        "_qSN": "GET_WENDLE_SN",
        "_qModSN": "GET_MODULE_SN",
        "_getLOConfig": "GET_LO_CONFIG",
        "_setLOConfig": "SET_LO_CONFIG",
    }
    assert words["_queryStaticIP"] == "GET_STATIC_IP"
    assert words["_qLoaderVer"] == "LOADER_VER?"  # the device base's entries stay
    assert dev._queryStaticIP().RetData == "192.168.100.111"
    assert received(sim.commands, device=sim.device) == ["GET_STATIC_IP"]


def test_the_small_box_type_is_none_of_the_converter_box_types():
    # Types whose name begins with "DEV_UD_" are the converter boxes, which keep no limit or
    # reference maps; the small box keeps both.
    assert (QRNDevType.DEV_SORVU.name, QRNDevType.DEV_SORVU.value) == ("DEV_SORVU", 22)
    assert [m.name for m in QRNDevType if m.name.startswith("DEV_UD_")] == [
        "DEV_UD_00E",
        "DEV_UD_00F",
    ]


def test_the_external_reference_takes_100_mhz(small):
    sim, dev = small()
    assert dev.getRefFrequencyList(UD_REF.EXTERNAL).RetData == [10000, 100000]
    assert dev.setRefSource(UD_REF.EXTERNAL, 100000).RetCode is RetCode.OK
    assert received(sim.commands, device=sim.device) == ["SET_REF_CONFIG 4"]
    assert dev._ref_external["freq"] == 100000
    sim.ref_config = 4
    assert dev.getRefConfig().RetData == {"source": UD_REF.EXTERNAL, "freq": 100000}


@pytest.mark.parametrize(
    "sn_type, sent, data",
    [
        ((), ["GET_WENDLE_SN"], "SV-1"),
        ((UD_SN_TYPE.WENDLE,), ["GET_WENDLE_SN"], "SV-1"),
        ((UD_SN_TYPE.PIKAR,), ["GET_MODULE_SN"], "PIKAR-0001"),
        ((UD_SN_TYPE.ALL,), ["GET_WENDLE_SN", "GET_MODULE_SN"], {"WENDLE": "SV-1", "PIKAR": "PIKAR-0001"}),
        ((3,), ["GET_WENDLE_SN", "GET_MODULE_SN"], {"WENDLE": "SV-1", "PIKAR": "PIKAR-0001"}),
        ((0,), [], {}),
    ],
)  # fmt: skip
def test_serial_numbers(small, sn_type, sent, data):
    sim, dev = small()
    r = dev.querySN(*sn_type)
    assert (r.RetCode, r.RetData) == (RetCode.OK, data)
    assert received(sim.commands, device=sim.device) == sent


def test_a_failed_box_serial_number_is_returned(small):
    sim, dev = small()
    sim.fail("GET_WENDLE_SN", reject=True)
    r = dev.querySN(UD_SN_TYPE.ALL)
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert received(sim.commands, device=sim.device) == ["GET_WENDLE_SN"]
    with pytest.raises(ValueError):
        dev.querySN(4)


@pytest.mark.parametrize(
    "reply, as_int, data, code",
    [
        ("0", False, {"lo": UD_LO_CONFIG.LO_CFG_INTERNAL}, RetCode.OK),
        ("0", True, {"lo": 0}, RetCode.OK),
        ("2", False, {"lo": UD_LO_CONFIG.LO_CFG_EXTERNAL_IN}, RetCode.OK),
        ("7", True, {"lo": 7}, RetCode.OK),
        # A reply that names no configuration is an error that reaches the caller.
        ("7", False, ValueError, None),
        ("one", False, ValueError, None),
        ("one", True, ValueError, None),
    ],
)
def test_reading_the_lo_source(small, named_log, reply, as_int, data, code):
    log = named_log("Sorvu")
    sim, dev = small()
    sim.fail("GET_LO_CONFIG", reply=reply)
    if data is ValueError:
        with pytest.raises(ValueError):
            dev.getLOConfig(as_int)
        return
    r = dev.getLOConfig(as_int)
    assert (r.RetCode, r.RetData) == (code, data)
    assert f"[SV-1] Get LO config: {data}" in log.messages()


@pytest.mark.parametrize("config", [0, UD_LO_CONFIG.LO_CFG_INTERNAL])
def test_setting_the_lo_source(small, named_log, config):
    log = named_log("Sorvu")
    sim, dev = small()
    r = dev.setLOConfig(config)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    assert received(sim.commands, device=sim.device) == ["SET_LO_CONFIG0"]
    assert "[SV-1] Setting LO config to UD_LO_CONFIG.LO_CFG_INTERNAL" in log.messages()
    assert dev.setLOConfig(UD_LO_CONFIG.LO_CFG_EXTERNAL_IN).RetCode is RetCode.OK
    assert dev.getLOConfig().RetData == {"lo": UD_LO_CONFIG.LO_CFG_EXTERNAL_IN}
    with pytest.raises(ValueError):
        dev.setLOConfig(3)


def test_construction_is_positional_only(small):
    sim, dev = small()
    with pytest.raises(TypeError):
        Sorvu(sn="SV-1", address=sim.host, dev_type=22, connection=None)
