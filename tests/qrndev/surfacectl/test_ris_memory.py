"""Ports, the modules' pattern memories, fast parallel mode and find-me, through the Python API
against the simulated box: store, read, pointer, load and erase for a table of index sets, a bad
pattern among many that leaves the memory untouched, the block count the box checks, the
firmware gate, index ranges and module selection."""

import logging

import pytest
from quelvor.commonkit import RetCode
from sim.received import received

FW = "0.1.0.6"
M2 = {"1": 28000, "2": 28000}


def hex_pattern(seed):
    return bytes((seed * 31 + i * 7) % 256 for i in range(128)).hex().upper()


@pytest.mark.parametrize(
    "indexes, module, override",
    [
        ([0], None, True),
        ([5], 2, True),
        ([0, 32767], 1, False),
        ([3, 1, 2], 2, False),
        (list(range(40)), 1, True),
    ],
)
def test_store_read_pointer_load_and_erase(make_box, indexes, module, override):
    box = make_box(fw=FW, modules=M2)
    box.sim.memory[module or 1][9999] = b"\x01" * 128  # stored before
    patterns = {str(i): hex_pattern(i) for i in indexes}
    r = box.dev.setMemoryPatterns(patterns, override, module)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    memory = box.sim.memory[module or 1]
    assert {i: memory[i].hex().upper() for i in indexes} == {int(k): v for k, v in patterns.items()}
    assert (9999 in memory) is not override
    assert box.sim.block_errors == []
    # The pointer stays at the last index stored.
    assert box.dev.getMemoryPointer(module).RetData == str(indexes[-1])
    read = box.dev.getMemoryPatterns(list(reversed(indexes)), module)
    assert read.RetCode is RetCode.OK
    assert list(read.RetData) == [str(i) for i in reversed(indexes)]
    assert read.RetData == patterns
    assert box.dev.getMemoryPointer(module).RetData == str(indexes[0])
    # Load into the antenna, by either name.
    assert box.dev.applyMemoryPatternToAnt(indexes[0], module).RetCode is RetCode.OK
    assert box.dev.getLoadedId().RetData == str(indexes[0])
    assert box.dev.LoadPatternFromMemory(indexes[-1], module).RetCode is RetCode.OK
    assert box.sim.loaded[module or 1] == indexes[-1]
    assert box.sim.pattern_hex(module or 1) == patterns[str(indexes[-1])]
    # Erase.
    assert box.dev.clearMemoryPatterns(module).RetCode is RetCode.OK
    assert box.sim.memory[module or 1] == {}


def test_commands_of_a_store_with_module_and_override(make_box):
    box = make_box(fw=FW, modules=M2)
    r = box.dev.setMemoryPatterns({"5": hex_pattern(5)}, module_number=2)
    assert r.RetCode is RetCode.OK
    assert box.sent() == [
        "SET_RIS_CHANNEL2",
        "SET_RIS_CHANNEL2",
        "ERASE_PATTERN_ROM",
        "SET_PATTERN_ID_PTR5",
        "SET_PATTERN_ID_DATA#3128",
    ]
    assert received(box.sim.received, device=box.sim.device)[-1] == (
        b"SET_PATTERN_ID_DATA#3128" + bytes.fromhex(hex_pattern(5)) + b"\r\n"
    )
    box.clear()
    assert box.dev.setMemoryPatterns({"6": hex_pattern(6)}, False).RetCode is RetCode.OK
    assert box.sent() == ["SET_PATTERN_ID_PTR6", "SET_PATTERN_ID_DATA#3128"]


def test_index_keys_go_out_as_written(make_box, caplog):
    # Read as integers for the range test only.
    box = make_box(fw=FW)
    keys = {"007": 7, "+9": 9, "-0": 0, "10": 10, " 12": 12, "13 ": 13, "  14  ": 14}
    with caplog.at_level("DEBUG"):
        r = box.dev.setMemoryPatterns({k: hex_pattern(v) for k, v in keys.items()}, False)
    assert r.RetCode is RetCode.OK
    pointers = [c for c in box.sim.received if c.startswith(b"SET_PATTERN_ID_PTR")]
    assert pointers == [f"SET_PATTERN_ID_PTR{k}\r\n".encode() for k in keys]
    assert f"Setting pattern for index 007: {hex_pattern(7)}" in caplog.text
    # Pairs of digits may be parted by white space.
    spaced = " ".join(hex_pattern(11)[i : i + 2] for i in range(0, 256, 2))
    assert box.dev.setMemoryPatterns({"11": spaced}, False).RetCode is RetCode.OK
    assert box.sim.memory[1][11].hex().upper() == hex_pattern(11)


@pytest.mark.parametrize(
    "key",
    [
        # digits int() reads: full-width, Arabic-Indic, Devanagari
        "\uff11\uff12",
        "\u0661\u0662",
        "\u0967\u0968",
        # int()'s separator between digits
        "1_2",
        # white space int() strips that is not the blank: line and paragraph separators,
        # no-break and ideographic spaces, and a control character (refused as ever)
        "\u202812",
        "12\u2029",
        "\u00a012",
        "12\u3000",
        "\t12",
        # no number at all
        "1 2",
        "+-12",
        "+",
        " ",
        "",
        "0x12",
    ],
)
def test_a_key_that_is_no_ascii_decimal_text_is_refused_and_nothing_sent(make_box, named_log, key):
    """The key goes out as written, so the number the range test reads must be the text sent:
    forms that int() reads as 12 but that are other bytes are refused as any other bad key."""
    box = make_box(fw=FW, modules=M2)
    log = named_log("RISController")
    r = box.dev.setMemoryPatterns({"1": hex_pattern(1), key: hex_pattern(2)}, True, 2)
    message = f"Invalid patterns index: {key!r}, an index is the decimal text of 0 to 32767"
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, message)
    assert log.messages(logging.ERROR) == [f"[RIS-BOX-01] {message}"]
    assert box.sent() == []
    assert box.sim.memory[2] == {}


@pytest.mark.parametrize(
    "patterns, code, log_line",
    [
        ({"1": hex_pattern(1), "2": "2D333C0F"}, RetCode.ERROR_INVALID_PARAMETER, None),
        ({"1": hex_pattern(1), "2": hex_pattern(2)[:-1]}, RetCode.ERROR_INVALID_PARAMETER, None),
        ({"1": hex_pattern(1), "2": "ZZ" * 128}, RetCode.ERROR_INVALID_PARAMETER, None),
        ({"1": hex_pattern(1), "2": hex_pattern(2) + "00"}, RetCode.ERROR_INVALID_PARAMETER, None),
        ({"1": hex_pattern(1), "2": 7}, RetCode.ERROR_INVALID_PARAMETER, None),
        ({"1": hex_pattern(1), "x": hex_pattern(2)}, RetCode.ERROR_INVALID_PARAMETER, None),
        ({"1": hex_pattern(1), 2: hex_pattern(2)}, RetCode.ERROR_INVALID_PARAMETER, None),
        ({"7\r\nERASE_PATTERN_ROM": hex_pattern(1)}, RetCode.ERROR_INVALID_PARAMETER, None),
        ({" 7\n": hex_pattern(1)}, RetCode.ERROR_INVALID_PARAMETER, None),  # int() would read it
        ({"\r7": hex_pattern(1)}, RetCode.ERROR_INVALID_PARAMETER, None),
        ({"0": hex_pattern(1), "40000": hex_pattern(2)}, RetCode.ERROR,
         "Invalid patterns index range: 0 - 40000"),
        ({"-1": hex_pattern(1)}, RetCode.ERROR, "Invalid patterns index range: -1 - -1"),
        ({"99999999999999999999999": hex_pattern(1)}, RetCode.ERROR,
         "Invalid patterns index range: 99999999999999999999999 - 99999999999999999999999"),
        ({}, RetCode.ERROR, "No patterns index given"),
    ],
)  # fmt: skip
def test_a_bad_pattern_among_many_leaves_the_memory_untouched(
    make_box, named_log, patterns, code, log_line
):
    box = make_box(fw=FW, modules=M2)
    log = named_log("RISController")
    before = {i: b"\x05" * 128 for i in range(3)}
    box.sim.memory[2].update(before)
    r = box.dev.setMemoryPatterns(patterns, True, 2)
    assert r.RetCode is code
    if code is RetCode.ERROR:
        assert r.RetMsg == "Invalid patterns index"
        assert log.messages(logging.ERROR) == [f"[RIS-BOX-01] {log_line}"]
    assert box.sent() == []
    assert box.sim.memory[2] == before


def test_a_failed_store_names_its_step(make_box, named_log):
    box = make_box(fw=FW, modules=M2)
    log = named_log("RISController")
    box.sim.fail("SET_PATTERN_ID_DATA", reject=True, count=1)
    r = box.dev.setMemoryPatterns({"3": hex_pattern(3), "4": hex_pattern(4)}, False, 2)
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert box.sent("SET_PATTERN_ID_PTR") == ["SET_PATTERN_ID_PTR3"]
    assert log.messages(logging.ERROR)[-1].startswith(
        "[RIS-BOX-01] Failed in _setPatternIdData for module 2, index 3: Wrong response(0xFF)"
    )
    box.sim.fail("SET_PATTERN_ID_PTR", reject=True, count=1)
    r = box.dev.setMemoryPatterns({"3": hex_pattern(3)}, False)
    assert log.messages(logging.ERROR)[-1].startswith(
        "[RIS-BOX-01] Failed in _setPatternIdPtr for index 3: Wrong response(0xFF)"
    )


def test_a_read_whose_pointer_failed_is_reported_with_what_was_read(make_box):
    box = make_box(fw=FW)
    box.dev.setMemoryPatterns({"1": hex_pattern(1), "3": hex_pattern(3)}, False)
    box.sim.fail("SET_PATTERN_ID_PTR", reject=True, count=1)
    r = box.dev.getMemoryPatterns([2, 1, 3])
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert r.RetData == {"1": hex_pattern(1), "3": hex_pattern(3)}
    # Read twice, kept once.
    r = box.dev.getMemoryPatterns([1, 1])
    assert r.RetCode is RetCode.OK and r.RetData == {"1": hex_pattern(1)}
    assert box.sent("GET_PATTERN_ID_DATA")[-2:] == ["GET_PATTERN_ID_DATA"] * 2
    # A failed data read ends the read.
    box.sim.fail("GET_PATTERN_ID_DATA", reject=True, count=1)
    assert box.dev.getMemoryPatterns([1, 3]).RetCode is RetCode.ERROR_SEND_CMD


def test_defaults_and_module_zero(make_box):
    box = make_box(fw=FW, modules=M2)
    r = box.dev.getMemoryPatterns()
    assert r.RetData == {"0": "00" * 128}
    assert box.sent() == ["SET_PATTERN_ID_PTR0", "GET_PATTERN_ID_DATA"]
    box.clear()
    assert box.dev.clearMemoryPatterns(0).RetCode is RetCode.OK
    assert box.dev.clearMemoryPatterns(None).RetCode is RetCode.OK
    assert box.sent() == ["ERASE_PATTERN_ROM"] * 2
    box.clear()
    assert box.dev.applyMemoryPatternToAnt(7, 1).RetCode is RetCode.OK
    first = box.sent()
    box.clear()
    assert box.dev.LoadPatternFromMemory(7, 1).RetCode is RetCode.OK
    assert box.sent() == first == ["SET_RIS_CHANNEL1", "LOAD_PATTERN_ID7"]


@pytest.mark.parametrize(
    "call, code, message, log_line, sent",
    [
        (lambda d: d.setMemoryPointer(-1), RetCode.ERROR, "Invalid patterns index",
         "Invalid patterns index: -1", []),
        (lambda d: d.setMemoryPointer(32768, 1), RetCode.ERROR, "Invalid patterns index",
         "Invalid patterns index: 32768", []),
        (lambda d: d.applyMemoryPatternToAnt(-1), RetCode.ERROR_INVALID_PARAMETER,
         "Invalid pattern index", None, []),
        (lambda d: d.applyMemoryPatternToAnt(32768, 1), RetCode.ERROR_INVALID_PARAMETER,
         "Invalid pattern index", None, []),
        (lambda d: d.getMemoryPatterns([40000], 1), RetCode.ERROR, "Invalid patterns index",
         "Invalid patterns index range: 40000 - 40000", ["SET_RIS_CHANNEL1"]),
        (lambda d: d.getMemoryPatterns([], 2), RetCode.ERROR, "Invalid patterns index",
         "No patterns index given", ["SET_RIS_CHANNEL2"]),
        (lambda d: d.selectPort(3), RetCode.ERROR_INVALID_PARAMETER, "Invalid module number: 3.",
         "Invalid module number: 3.", []),
        (lambda d: d.clearMemoryPatterns(3), RetCode.ERROR_INVALID_PARAMETER,
         "Invalid module number: 3.", "Invalid module number: 3.", []),
    ],
)  # fmt: skip
def test_ranges_and_module_numbers(make_box, named_log, call, code, message, log_line, sent):
    box = make_box(fw=FW, modules=M2)
    log = named_log("RISController")
    r = call(box.dev)
    assert (r.RetCode, r.RetMsg) == (code, message)
    assert log.messages(logging.ERROR) == ([f"[RIS-BOX-01] {log_line}"] if log_line else [])
    assert box.sent() == sent


def test_the_edges_of_the_memory_are_accepted(make_box):
    box = make_box(fw=FW)
    for index in (0, 32767):
        assert box.dev.setMemoryPointer(index).RetCode is RetCode.OK
        assert box.dev.applyMemoryPatternToAnt(index).RetCode is RetCode.OK
    assert box.sent("SET_PATTERN_ID_PTR") == ["SET_PATTERN_ID_PTR0", "SET_PATTERN_ID_PTR32767"]


OPERATIONS = [
    lambda d: d.getPort(),
    lambda d: d.selectPort(1),
    lambda d: d.clearMemoryPatterns(),
    lambda d: d.setMemoryPatterns({"1": hex_pattern(1)}),
    lambda d: d.getMemoryPatterns(),
    lambda d: d.getMemoryPointer(),
    lambda d: d.setMemoryPointer(1),
    lambda d: d.applyMemoryPatternToAnt(1),
    lambda d: d.LoadPatternFromMemory(1),
    lambda d: d.getLoadedId(),
    lambda d: d.getFastParallelMode(),
    lambda d: d.setFastParallelMode(True),
    lambda d: d.setFindMe(True, 1),
]


@pytest.mark.parametrize("op", OPERATIONS)
def test_firmware_gate(make_box, op):
    old = make_box(fw="0.1.0.5")
    r = op(old.dev)
    assert r.RetCode is RetCode.ERROR_FW_NOT_SUPPORT
    assert old.sent() == []
    new = make_box(fw=FW)
    assert op(new.dev).RetCode is RetCode.OK
    assert new.sent() != []


# ---- fast parallel mode and find-me -------------------------------------------------------------


@pytest.mark.parametrize("reply, on", [("1", True), ("0", False), ("2", True), (" 0 ", False)])
def test_fast_parallel_mode_read(make_box, named_log, reply, on):
    box = make_box(fw=FW)
    log = named_log("RISController")
    box.sim.on("GET_EXT_SPI", reply + "\r\n")
    r = box.dev.getFastParallelMode()
    assert (r.RetCode, r.RetData) == (RetCode.OK, on)
    assert log.messages(logging.INFO) == [
        f"[RIS-BOX-01] Current FastParallelMode: {'ON' if on else 'OFF'}"
    ]


def test_fast_parallel_mode_garbled_or_failed(make_box, named_log):
    box = make_box(fw=FW)
    log = named_log("RISController")
    box.sim.on("GET_EXT_SPI", "ON\r\n")
    r = box.dev.getFastParallelMode()
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_CMD,
        "Invalid FastParallelMode reply: 'ON', not a number",
    )
    box.sim.on("GET_EXT_SPI", None)
    box.sim.fail("GET_EXT_SPI", reject=True, count=1)
    log.clear()
    assert box.dev.getFastParallelMode().RetCode is RetCode.ERROR_SEND_CMD
    assert log.messages(logging.INFO) == []


@pytest.mark.parametrize(
    "value, sent",
    [(1, "1"), ("x", "1"), (True, "1"), (0, "0"), ("", "0"), (None, "0"), (False, "0")],
)
def test_fast_parallel_mode_set(make_box, value, sent):
    box = make_box(fw=FW)
    assert box.dev.setFastParallelMode(value).RetCode is RetCode.OK
    assert box.sent() == [f"SET_EXT_SPI{sent}"]
    assert box.sim.ext_spi == int(sent)


@pytest.mark.parametrize(
    "enable, module, code, sent",
    [
        (True, 2, RetCode.OK, ["SET_MODULE_FIND_ME2"]),
        (False, 2, RetCode.OK, ["SET_MODULE_FIND_ME0"]),
        (True, 2.9, RetCode.OK, ["SET_MODULE_FIND_ME2"]),
        (True, 1, RetCode.ERROR_NOT_SUPPORT, []),  # hardware 0: no find-me
        (False, 1, RetCode.ERROR_NOT_SUPPORT, []),
        (True, 3, RetCode.ERROR_INVALID_PARAMETER, []),
    ],
)
def test_find_me(make_box, enable, module, code, sent):
    from sim.surface_sim import module_record

    modules = {"1": module_record(hw_ver=0), "2": module_record(hw_ver="1.0")}
    box = make_box(fw=FW, modules=modules)
    assert box.dev.setFindMe(enable, module).RetCode is code
    assert box.sent() == sent


@pytest.mark.parametrize(
    "reply", ["2D333C0F", "00" * 127, "00" * 129, "0x" + "00" * 127, "00 00 ff"]
)
def test_a_stored_pattern_is_read_back_as_the_device_gives_it(make_box, reply):
    box = make_box(fw=FW)
    box.sim.on("GET_PATTERN_ID_DATA", reply + "\r\n")
    r = box.dev.getMemoryPatterns([4])
    assert (r.RetCode, r.RetData) == (RetCode.OK, {"4": reply})
