"""The power detector's construction, command table and command texts: every text is what
json.dumps writes for {"CmdId": id, "Data": [argument]}, byte for byte."""

import json
import logging
import math
import random
import struct

import pytest
from pd_support import SN, ScriptedLink
from quelvor.commonkit import _RspType as RspType
from quelvor.qrndev import powerprobe
from quelvor.qrndev.device import Device, DevInitState
from quelvor.QRNPublic import DevInterface

PD = powerprobe.PD


# ---- construction ---------------------------------------------------------------------------

TOO_FEW_OR_MANY = "PD init requires 4 parameters: sn, address, devtype, connection"


@pytest.mark.parametrize(
    "args, kwargs, error, text",
    [
        ((SN, "/dev/ttyPD0", 40), {}, ValueError, TOO_FEW_OR_MANY),
        ((SN, "/dev/ttyPD0", 40, None, DevInterface.COMPORT), {}, ValueError, TOO_FEW_OR_MANY),
        ((), {}, ValueError, TOO_FEW_OR_MANY),
        ((), dict(sn=SN, address="/dev/ttyPD0", devtype=40, connection=None), TypeError, None),
        ((SN, "/dev/ttyPD0", 40), dict(connection=None), TypeError, None),
    ],
    ids=["three", "five", "none", "keywords", "one-keyword"],
)
def test_construction_takes_exactly_four_positional_values(args, kwargs, error, text):
    with pytest.raises(error) as raised:
        PD(*args, **kwargs)
    if text is not None:
        assert str(raised.value) == text


def test_a_new_detector_keeps_the_base_fields_and_logs_its_module(pd_log):
    link = ScriptedLink()
    pd = PD(SN, "/dev/ttyPD0", 40, link)
    assert isinstance(pd, Device)
    assert (pd.sn, pd.address, pd.devtype) == (SN, "/dev/ttyPD0", 40)
    assert pd.connection is link
    assert pd._dev_interface is DevInterface.COMPORT
    assert pd._dev_state is DevInitState.ST_COMM
    assert pd.is_web_mode is False
    assert pd._PD__cali_cache == {}
    assert (logging.DEBUG, f"[{SN}] powerprobe init") in pd_log()
    assert link.calls == []  # constructing opens and sends nothing


def test_the_module_offers_the_names_it_imports():
    assert powerprobe.__all__ == ["PD"]
    assert powerprobe.State is DevInitState
    assert powerprobe.RspType is RspType
    assert powerprobe.json is json


# ---- the command table ----------------------------------------------------------------------

TABLE = {
    "initPdDev": ('{"CmdId": 0, "Data": [""]}', RspType.RSP_INT),
    "_querySN": ('{"CmdId": 3, "Data": [""]}', RspType.RSP_STRING),
    "_qHWVer": ('{"CmdId": 1, "Data": [""]}', RspType.RSP_STRING),
    "_qFWVer": ('{"CmdId": 2, "Data": [""]}', RspType.RSP_STRING),
}


def test_the_table_holds_the_four_entries_in_order(scripted):
    pd, _ = scripted()
    assert list(pd._cmd_list.items()) == list(TABLE.items())


def test_init_dev_cmd_replaces_its_entries_and_removes_none(scripted):
    pd, link = scripted()
    pd._cmd_list["initPdDev"] = ("INIT", RspType.RSP_NONE)
    pd._cmd_list["extra"] = ("EXTRA", RspType.RSP_STRING)
    assert pd._initDevCmd() is None
    assert pd._cmd_list["initPdDev"] == TABLE["initPdDev"]
    assert pd._cmd_list["extra"] == ("EXTRA", RspType.RSP_STRING)
    assert list(pd._cmd_list)[:4] == list(TABLE)


def test_table_entries_are_callable_by_name_and_sent_unchanged(scripted):
    pd, link = scripted()
    link.answers[2] = powerprobe.RetType(data="2.3.1")
    r = pd._qFWVer()
    assert (r.RetCode, r.RetData) == (powerprobe.RetCode.OK, "2.3.1")
    assert link.sent() == [(2, "")]


# ---- command texts ---------------------------------------------------------------------------

ARGUMENTS = [
    "",
    28,
    28.0,
    28.5,
    40.46,
    -17.4,
    0.1 + 0.2,
    0.0001,
    1e-05,
    1e16,
    1.2345678901234568e17,
    -0.0,
    math.inf,
    -math.inf,
    math.nan,
    2**70,
    -(2**64),
    True,
    False,
    None,
    "28GHz",
    'd\u00e9g \U0001f600 "quoted" \\ \n\t\x00\x1f\x7f',
    [1, 2.5, "x"],
    {"20GHz": {"lowPower": -36, "lowVolt": 40.46, "highPower": -5, "highVolt": 936.36}},
    {"30GHz": {}, 20: [None], 2.5: True, None: "n", False: 0},
    ("tuple", 1),
]


@pytest.mark.parametrize("cmd_id", [0, 4, 5, 6])
@pytest.mark.parametrize("arg", ARGUMENTS, ids=repr)
def test_command_texts_are_json_dumps_byte_for_byte(scripted, cmd_id, arg):
    pd, _ = scripted()
    assert pd._PD__genCmd(cmd_id, arg) == json.dumps({"CmdId": cmd_id, "Data": [arg]})


def random_value(rng, depth=0):
    kind = rng.randrange(7 if depth < 3 else 4)
    if kind == 0:
        return rng.choice([rng.randrange(-(10**6), 10**6), rng.getrandbits(90) - 2**89])
    if kind == 1:
        # Any finite double: random bits, so subnormals, huge and tiny exponents all occur.
        x = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        return x if math.isfinite(x) else rng.uniform(-1e3, 1e3)
    if kind == 2:
        # ASCII and any other code point but the surrogates, which no UTF-8 text holds.
        points = [rng.choice([rng.randrange(128), rng.randrange(0xE000, 0x110000)]) for _ in "abcd"]
        return "".join(map(chr, points))
    if kind == 3:
        return rng.choice([True, False, None])
    if kind in (4, 5):
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    return {f"{rng.randrange(100)}GHz": random_value(rng, depth + 1) for _ in range(3)}


def test_random_arguments_are_written_as_json_dumps_writes_them(scripted):
    pd, _ = scripted()
    rng = random.Random(2024)
    for _ in range(400):
        arg = random_value(rng)
        cmd_id = rng.randrange(7)
        assert pd._PD__genCmd(cmd_id, arg) == json.dumps({"CmdId": cmd_id, "Data": [arg]}), arg


def test_gen_cmd_defaults_to_the_empty_text_and_logs_the_text(scripted, pd_log):
    pd, _ = scripted()
    pd_log.clear()
    assert pd._PD__genCmd(3) == '{"CmdId": 3, "Data": [""]}'
    assert pd._PD__genCmd(cmdId=5, data=28) == '{"CmdId": 5, "Data": [28]}'
    assert pd_log(logging.DEBUG) == [
        (logging.DEBUG, f'[{SN}] GenCmd: {{"CmdId": 3, "Data": [""]}}'),
        (logging.DEBUG, f'[{SN}] GenCmd: {{"CmdId": 5, "Data": [28]}}'),
    ]


@pytest.mark.parametrize("arg", [b"28", {1, 2}, object(), {(1, 2): 3}])
def test_an_argument_without_a_json_form_raises_as_json_dumps_does(scripted, arg):
    pd, link = scripted()
    with pytest.raises(TypeError) as expected:
        json.dumps({"CmdId": 5, "Data": [arg]})
    with pytest.raises(TypeError) as raised:
        pd.getPowerValue(arg)
    assert str(raised.value) == str(expected.value)
    assert link.sent() == []
