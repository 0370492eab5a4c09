"""The surface controller's construction, command table, module records and pattern
configuration, against the simulated box: the start-up by firmware and hardware version, the
normalised records, the built-in records, hostile records (an error result, never an exception),
and the private helpers that build blocks and default patterns."""

import logging
import struct

import pytest
from quelvor.commonkit import RetCode, _RspType
from quelvor.qrndev.surfacectl import RISController
from sim.received import received
from sim.surface_sim import module_record

R = _RspType
COMMANDS = [
    ("_querySN", "GET_SN", R.RSP_STRING),
    ("_qFWVer", "GET_FW_VER", R.RSP_STRING),
    ("_qHWVer", "GET_HW_VER", R.RSP_STRING),
    ("_qIPMode", "GET_IP_MODE", R.RSP_STRING),
    ("_setIPMode", "SET_IP_MODE", R.RSP_STRING),
    ("_qSubnetMsk", "GET_SUBNET_MASK", R.RSP_STRING),
    ("_setSubnetMsk", "SET_SUBNET_MASK", R.RSP_STRING),
    ("_qGateway", "GET_GATEWAY", R.RSP_STRING),
    ("_setGateway", "SET_GATEWAY", R.RSP_INT),
    ("_getModuleInfo", "GET_FE_INFO", R.RSP_STRING),
    ("_getRISchannel", "GET_RIS_CHANNEL", R.RSP_STRING),
    ("_setRISchannel", "SET_RIS_CHANNEL", R.RSP_STRING),
    ("_getPatternDirect", "GET_PATTERN", R.RSP_STRING),
    ("_setPatternDirect", "SET_PATTERN", R.RSP_STRING),
    ("_getPatternIdPtr", "GET_PATTERN_ID_PTR", R.RSP_STRING),
    ("_setPatternIdPtr", "SET_PATTERN_ID_PTR", R.RSP_STRING),
    ("_getPatternIdData", "GET_PATTERN_ID_DATA", R.RSP_STRING),
    ("_setPatternIdData", b"SET_PATTERN_ID_DATA", R.RSP_LIST),
    ("_getLoadedId", "GET_LOADED_ID", R.RSP_STRING),
    ("_loadPatternId", "LOAD_PATTERN_ID", R.RSP_STRING),
    ("_eraseAllPattern", "ERASE_PATTERN_ROM", R.RSP_STRING),
    ("_getExtSpi", "GET_EXT_SPI", R.RSP_STRING),
    ("_setExtSpi", "SET_EXT_SPI", R.RSP_STRING),
    ("_setFindMe", "SET_MODULE_FIND_ME", R.RSP_STRING),
]

RANGE_28 = {"central": 28000, "min": 26000, "max": 30000, "step": 100}


def test_construction_state_and_command_table(make_box, named_log):
    log = named_log("RISController")
    box = make_box(fw="1.0.0", modules={"1": 28000, "3": 4700})
    dev = box.dev
    table = dev._cmd_list
    for key, word, kind in COMMANDS:
        assert table[key] == (word, kind)
    # The base's own entries stay, the identity queries replaced where they stood.
    assert [k for k in table.keys() if k in ("_qMAC", "_queryStaticIP", "_qLoaderVer")] == [
        "_qMAC",
        "_queryStaticIP",
        "_qLoaderVer",
    ]
    assert dev._dfu_support is True
    assert str(dev._fw_ver) == "v1.0.0" and str(dev._hw_ver) == "v1.0"
    assert dev._RISController__size == 32 and dev._RISController__row_bytes == 4
    assert dev._RISController__freq_range == {
        28000: RANGE_28,
        4700: {"central": 4700, "min": 4200, "max": 5200, "step": 100},
        3500: {"central": 3500, "min": 3300, "max": 3600, "step": 100},
    }
    assert list(dev._RISController__freq_config) == ["1", "3"]
    assert dev._RISController__pattern == {"1": [[0] * 32] * 32, "3": [[0] * 16] * 16}
    assert log.named()[:1] == [("DEBUG", "[RIS-BOX-01] surfacectl init")]
    assert log.messages(logging.INFO)[-3:] == [
        "[RIS-BOX-01] RIS controller: HW:v1.0, FW: v1.0.0",
        "[RIS-BOX-01] \t-[1] 28.0 GHz",
        "[RIS-BOX-01] \t-[3] 4.7 GHz",
    ]


@pytest.mark.parametrize(
    "fw, hw, sent, modules",
    [
        ("0.0.0.3", "0.0.0.0", [], {"1": ("RIS-8800100-0001", 28e9)}),
        ("0.0.0.5", "0.0.0.0", [], {"1": ("RIS-8800100-0001", 28e9)}),
        ("0.0.0.5", "0.0.0.1", [], {"1": ("RIS-8800100-0002", 4.7e9)}),
        ("0.0.0.4", "1.0", ["GET_FE_INFO"], {"1": ("RIS-SIM-28000", 28e9), "2": ("RIS-SIM-3500", 3.5e9)}),
        ("0.0.0.5", "1.0", ["GET_FE_INFO"], {"1": ("RIS-8800100-0001", 28e9), "2": ("RIS-8800100-0003", 3.5e9)}),
        ("1.0.0", "0.0.0.0", ["GET_FE_INFO"], {"1": ("RIS-SIM-28000", 28e9), "2": ("RIS-SIM-3500", 3.5e9)}),
        ("0.0.0.3", "1.0", [], {}),
    ],
)  # fmt: skip
def test_where_the_module_records_come_from(make_box, fw, hw, sent, modules):
    box = make_box(fw=fw, hw=hw, modules={"1": 28000, "2": 3500})
    box.clear()
    r = box.dev.getRISModuleInfo()
    assert box.sent() == sent
    config = box.dev._RISController__freq_config
    assert {k: (c["module_sn"], c["freq_hz"]) for k, c in config.items()} == modules
    if modules:
        assert r.RetCode is RetCode.OK
        assert list(r.RetData) == list(modules)
    else:
        assert (r.RetCode, r.RetMsg) == (
            RetCode.ERROR_RIS_MODULE,
            "No module information found, please check module connection",
        )


def test_normalised_records_and_configuration(make_box):
    records = {
        "1": module_record(28000, hw_ver="1.0", fpga_ver="1.0.0"),
        "2": module_record(4700, hw_ver=0, fpga_ver="0.0.0.0"),
        "3": module_record(3500, hw_ver="1.0.0", fpga_ver="2.1"),
    }
    box = make_box(fw="1.0.0", modules=records)
    r = box.dev.getRISModuleInfo()
    assert r.RetCode is RetCode.OK
    assert r.RetData["1"] == {
        "module_sn": "RIS-SIM-28000",
        "hw_ver": "v1.0",
        "fpga_ver": "v1.0.0",
        "element_spacing": [5400, 5400],
        "antenna_size": [32, 32],
        "edge_gap_size": [49100, 50500, 49760, 49840],
        "freq_mhz": RANGE_28,
        "features": {"is_enable_findme": True},
    }
    assert [list(rec) for rec in r.RetData.values()] == [list(r.RetData["1"])] * 3
    assert [rec["hw_ver"] for rec in r.RetData.values()] == ["v1.0", "v0", "v1.0.0"]
    assert [rec["fpga_ver"] for rec in r.RetData.values()] == ["v1.0.0", "v0.0.0.0", "v2.1"]
    assert [rec["features"]["is_enable_findme"] for rec in r.RetData.values()] == [
        True,
        False,
        False,
    ]
    assert box.dev._RISController__freq_config["2"] == {
        "module_sn": "RIS-SIM-4700",
        "freq_hz": 4.7e9,
        "hw_ver": "v0",
        "fpga_ver": "v0.0.0.0",
        "element_spacing": [27.0, 27.0],
        "antenna_size": [16, 16],
        "driver_size": [16, 32],
        "edge_gap_size": [50.18, 51.82, 51.59, 50.41],
    }


def test_records_with_double_quotes_read_the_same(make_box):
    single = make_box(fw="1.0.0", modules={"1": 28000}).dev.getRISModuleInfo().RetData
    double = make_box(fw="1.0.0", modules={"1": 28000}, single_quotes=False)
    assert double.dev.getRISModuleInfo().RetData == single


@pytest.mark.parametrize(
    "fe_info, message",
    [
        ("{}", "No module information found, please check module connection"),
        ("{'1': {'module_sn': 'X'", "Invalid module information: the module information is not JSON"),
        ("['1']", "Invalid module information: the module information is not a map: list"),
        (repr({"1": module_record(antenna_size=[100000, 100000])}),
         "Invalid module information: module 1: antenna_size must be [rows, columns] of 1 to 32, not [100000, 100000]"),
        (repr({"1": module_record(driver_size=[0, 32])}),
         "Invalid module information: module 1: driver_size must be [rows, columns] of 1 to 32, not [0, 32]"),
        (repr({"1": module_record(freq=60000)}),
         "Invalid module information: module 1: unknown module frequency 60000 MHz"),
        (repr({"1": {"freq": 28000}}), "Invalid module information: module 1: the record has no module_sn"),
        (repr({"1": module_record(), "1 2": module_record()}),
         "Invalid module information: module key '1 2' is not a port number"),
    ],
)  # fmt: skip
def test_hostile_records_are_an_error_result_not_an_exception(make_box, fe_info, message):
    box = make_box(fw="1.0.0", fe_info=fe_info)  # constructed all the same
    assert box.dev._RISController__freq_config == {}
    assert box.dev._RISController__pattern == {}
    r = box.dev.getRISModuleInfo()
    assert r.RetCode is RetCode.ERROR_RIS_MODULE
    assert r.RetMsg.startswith(message)
    # Every module number is then refused, nothing sent.
    box.clear()
    assert box.dev.selectPort(1).RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert box.sent() == []


def test_a_failed_read_keeps_the_configuration_a_good_one_replaces_it(make_box):
    box = make_box(fw="1.0.0", modules={"1": 28000, "2": 4700})
    box.sim.fail("GET_FE_INFO", reject=True, count=1)
    assert box.dev.getRISModuleInfo().RetCode is RetCode.ERROR_SEND_CMD
    assert list(box.dev._RISController__freq_config) == ["1", "2"]
    box.sim.fe_info = repr({"4": module_record(3500)})
    assert box.dev.getRISModuleInfo().RetCode is RetCode.OK
    assert list(box.dev._RISController__freq_config) == ["4"]


@pytest.mark.parametrize(
    "fail, sent, configured",
    [
        ("GET_FW_VER", ["GET_FW_VER", "GET_HW_VER"], False),  # firmware unknown: below every gate
        ("GET_HW_VER", ["GET_FW_VER", "GET_HW_VER"], False),
    ],
)
def test_failed_version_queries_at_construction(fail, sent, configured):
    from quelvor.linkhub import _TCPConn
    from sim.surface_sim import SurfaceSim

    with SurfaceSim(fw="1.0.0") as sim:
        sim.fail(fail, reject=True, count=1)
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        try:
            dev = RISController("RIS-1", sim.host, 30, conn)
            assert list(received(sim.commands, device=sim.device)) == sent
            assert bool(dev._RISController__freq_config) is configured
            if fail == "GET_HW_VER":
                assert dev._hw_ver is None and dev._RISController__pattern == {}
            else:
                assert str(dev._fw_ver) == "v0.0.0" and str(dev._hw_ver) == "v1.0"
        finally:
            conn.closeConnection()


def test_default_module_info(make_box, named_log):
    dev = make_box().dev
    log = named_log("RISController")
    wrapped = dev._createDefaultModuleInfo()
    assert wrapped == {
        "1": {
            "module_sn": "RIS-8800100-0001",
            "freq": 28000,
            "hw_ver": 0,
            "fpga_ver": "0.0.0.0",
            "element_spacing": [5400, 5400],
            "antenna_size": [32, 32],
            "driver_size": [32, 32],
            "edge_gap_size": [49100, 50500, 49760, 49840],
        }
    }
    assert dev._createDefaultModuleInfo(4700, False)["driver_size"] == [16, 32]
    assert dev._createDefaultModuleInfo(3500.0, package_include_mod_id=0)["antenna_size"] == [
        10,
        10,
    ]
    assert dev._createDefaultModuleInfo() is not dev._createDefaultModuleInfo()
    for freq in (28001, "28000", None):
        assert dev._createDefaultModuleInfo(freq) is None
    assert log.messages(logging.ERROR) == [
        f"[RIS-BOX-01] Not support create module info for this freq:{f}MHz!"
        for f in (28001, "28000", None)
    ]


def test_update_freq_config_changes_the_callers_records_in_place(make_box):
    dev = make_box().dev
    info = dev._createDefaultModuleInfo(4700)
    record = info["1"]
    assert dev._updateFreqConfig(info) is None
    assert info["1"] is record
    assert "freq" not in record and "driver_size" not in record
    assert record["hw_ver"] == "v0" and record["freq_mhz"]["central"] == 4700
    assert dev._RISController__freq_config["1"]["driver_size"] == [16, 32]
    # Normalised records cannot be read again (they lack freq); nothing changes then.
    with pytest.raises(ValueError, match="module 1: the record has no freq"):
        dev._updateFreqConfig(info)
    assert dev._RISController__freq_config["1"]["freq_hz"] == 4.7e9
    features = dev._update_features_config(info)
    assert features is info and record["features"] == {"is_enable_findme": False}
    for bad in (None, [info], "x"):
        with pytest.raises(TypeError, match="mod_info"):
            dev._updateFreqConfig(bad)
        with pytest.raises(TypeError, match="mod_info"):
            dev._update_features_config(bad)


@pytest.mark.parametrize(
    "hw, findme",
    [("1.0", True), (1.0, True), ("v1.0", True), (0, False), ("1", False), ("1.0.0", False)],
)
def test_find_me_feature_follows_hardware_version_one(make_box, hw, findme):
    dev = make_box().dev
    assert dev._update_features_config({"9": {"hw_ver": hw}}) == {
        "9": {"hw_ver": hw, "features": {"is_enable_findme": findme}}
    }


# ---- the private helpers ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "payload, head",
    [
        ([], b"#10"),
        ([1], b"#14"),
        ([2147483648] * 32, b"#3128"),
        (list(range(250)), b"#41000"),
    ],
)
def test_send_cmd_bytes_frames_a_definite_length_block(make_box, payload, head):
    box = make_box()
    r = box.dev._RISController__sendCMDBytes("SET_PATTERN_DIRECT", payload)
    rows = struct.pack(f"<{len(payload)}I", *payload)
    frame = b"SET_PATTERN_DIRECT " + head + rows + b"\r\n"
    if len(payload) == 32:
        assert r.RetCode is RetCode.OK and r.RetData == "OK"
    assert received(box.sim.received, device=box.sim.device) == [frame]
    assert box.sim.block_errors == []


@pytest.mark.parametrize(
    "header, payload, error",
    [
        (b"SET", [], TypeError),
        ("SET", (1,), TypeError),
        ("SET", [-1], "'I' format requires 0 <= number <= 4294967295"),
        ("SET", [2**32], "'I' format requires 0 <= number <= 4294967295"),
        ("SET", [1.5], "required argument is not an integer"),
    ],
)
def test_send_cmd_bytes_refuses_before_sending(make_box, header, payload, error):
    box = make_box()
    with pytest.raises(TypeError if error is TypeError else struct.error) as e:
        box.dev._RISController__sendCMDBytes(header, payload)
    if error is not TypeError:
        assert str(e.value) == error
    assert received(box.sim.received, device=box.sim.device) == []


def test_default_pattern(make_box):
    dev = make_box().dev
    p = dev._RISController__getDefaultPattern([16, 32])
    assert p == [[0] * 32] * 16 and len({id(row) for row in p}) == 16
    assert dev._RISController__getDefaultPattern([0, 3]) == []
    with pytest.raises(TypeError, match="size"):
        dev._RISController__getDefaultPattern((16, 32))
    with pytest.raises(ValueError, match="unpack"):
        dev._RISController__getDefaultPattern([16])
