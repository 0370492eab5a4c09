"""Pattern write and read-back through the Python API against the simulated box: command texts
and block bytes for a table of patterns (one module and several, scaled and unscaled, text and
binary firmware) and the read-back of each; the size by the first row and the check of every
element; a failed module write that is not hidden and whose module is cached as zeros;
read-backs that say which module failed; the module-number check, the hexadecimal conversion
and the private helpers."""

import logging
import struct

import pytest
from quelvor.commonkit import RetCode
from sim.received import received

M3 = {"1": 28000, "2": 4700, "3": 3500}


def pattern(rows, cols, seed=1):
    return [[(i * 7 + j * 3 + seed) % 5 // 3 for j in range(cols)] for i in range(rows)]


def driver_words(p, driver_cols):
    """The 32 driver rows the controller takes for a module pattern, written independently of the
    library: each element repeated across its driver columns, zeros after, MSB first."""
    ratio = max(driver_cols // len(p[0]), 1)
    words = []
    for i in range(32):
        bits = [e for e in p[i] for _ in range(ratio)] if i < len(p) else []
        bits = (bits + [0] * 32)[:32]
        words.append(int("".join(map(str, bits)), 2))
    return words


SIZES = {"1": ([32, 32], 32), "2": ([16, 16], 32), "3": ([10, 10], 20)}

CASES = [
    # firmware, {module: seed}; the patterns are of each module's antenna size
    ("1.0.0", {1: 1}),
    ("1.0.0", {2: 2, 3: 3}),
    ("1.0.0", {3: 4, 1: 5, 2: 6}),
    ("0.1.0.6", {1: 1}),
    ("0.1.0.6", {2: 2, 3: 3}),
    ("0.0.0.4", {3: 7}),
]


@pytest.mark.parametrize("fw, modules", CASES)
def test_writes_byte_for_byte_and_read_back(make_box, fw, modules):
    box = make_box(fw=fw, modules=M3)
    patterns = {
        m: pattern(*SIZES[str(m)][0], seed) for m, seed in modules.items()
    }  # dict in the caller's order
    r = box.dev.setRISPattern(patterns)
    assert r.RetCode is RetCode.OK and r.RetData is None
    expected = []
    for m, p in patterns.items():
        words = driver_words(p, SIZES[str(m)][1])
        expected.append(f"SET_RIS_CHANNEL{m}\r\n".encode())
        if fw == "1.0.0":
            expected.append(("SET_PATTERN" + ",".join(map(str, words)) + "\r\n").encode())
        else:
            expected.append(b"SET_PATTERN_DIRECT #3128" + struct.pack("<32I", *words) + b"\r\n")
        assert box.sim.antenna[m] == words
    assert received(box.sim.received, device=box.sim.device) == expected
    assert box.sim.block_errors == []
    # Read back: from the device (hexadecimal text) or, before 1.0.0, the cache; both give the
    # patterns written, unscaled.
    box.clear()
    read = box.dev.getRISPattern(list(patterns))
    assert read.RetCode is RetCode.OK
    want = {str(m): p for m, p in sorted(patterns.items())}
    # One module read is its pattern itself, several a map.
    assert read.RetData == (want if len(want) > 1 else next(iter(want.values())))
    assert box.sent("GET_PATTERN") == (
        [f"GET_PATTERN{m}" for m in sorted(patterns)] if fw == "1.0.0" else []
    )


def test_a_list_writes_module_one_and_a_single_module_reads_back_plain(make_box, named_log):
    box = make_box(fw="0.0.0.3", hw="0.0.0.0")  # built-in 28 GHz module, no port selection
    log = named_log("RISController")
    p = pattern(32, 32)
    assert box.dev.setRISPattern(p).RetCode is RetCode.OK
    assert box.sent() == ["SET_PATTERN_DIRECT #3128"]
    assert "[RIS-BOX-01] Skip scaling" in log.messages(logging.INFO)
    got = box.dev.getRISPattern()
    assert got.RetCode is RetCode.OK and got.RetData == p
    # The cache holds a copy: the caller's later edit does not change what was written.
    p[0][0] ^= 1
    assert box.dev.getRISPattern(1).RetData != p


def test_scaling_log_lines(make_box, named_log):
    box = make_box(fw="1.0.0", modules=M3)
    log = named_log("RISController")
    p = pattern(16, 16)
    assert box.dev.setRISPattern({2: p}).RetCode is RetCode.OK
    messages = log.messages()
    assert "[RIS-BOX-01] dri: [16, 32], phy: 16" in messages
    assert "[RIS-BOX-01] Scaling pattern from the ratio: (x2, x1)" in messages
    rows = [m for m in messages if m.startswith("[RIS-BOX-01] Row ")]
    assert len(rows) == 32
    assert rows[0] == f"[RIS-BOX-01] Row  1 = {[e for e in p[0] for _ in range(2)]}"
    assert rows[31] == f"[RIS-BOX-01] Row 32 = {[0] * 32}"
    ptn = [m for m in messages if m.startswith("[RIS-BOX-01] Ptn ")]
    assert len(ptn) == 16
    hex_line = [m for m in messages if m.startswith("[RIS-BOX-01] Hex Pattern: ")]
    assert hex_line == ["[RIS-BOX-01] Hex Pattern: " + str([hex(w) for w in driver_words(p, 32)])]


@pytest.mark.parametrize(
    "module_pattern, code, message",
    [
        ({1: [[0] * 32] * 31}, RetCode.ERROR_CMD_PARAM,
         "Module 1's Pattern size: 32 x 31 is NOT equal to antenna size: 32 x 32"),
        ({"1": [[0] * 31] + [[0] * 32] * 31}, RetCode.ERROR_CMD_PARAM,
         "Module 1's Pattern size: 31 x 32 is NOT equal to antenna size: 32 x 32"),
        ({1: [[0] * 32] * 31 + [[0] * 31 + [2]]}, RetCode.ERROR_CMD_PARAM,
         "Module 1's Pattern holds 2 at row 32, column 32: elements are 0 or 1"),
        ({1: [[-1] + [0] * 31] * 32}, RetCode.ERROR_CMD_PARAM,
         "Module 1's Pattern holds -1 at row 1, column 1: elements are 0 or 1"),
        ({1: "0" * 32}, RetCode.ERROR_CMD_PARAM, "Module 1's Pattern must be a list of rows, not str"),
        ({5: [[0] * 32] * 32}, RetCode.ERROR_INVALID_PARAMETER, "Invalid module number: 5."),
        ({1.0: [[0] * 32] * 32}, RetCode.ERROR_INVALID_PARAMETER, "Invalid module number: 1.0."),
        ({}, RetCode.ERROR_CMD_PARAM, "No module pattern given"),
        ((1, 2), RetCode.ERROR_CMD_PARAM,
         "module_pattern must be a pattern (a list of rows) or a map from module to pattern, not tuple"),
    ],
)  # fmt: skip
def test_patterns_are_checked_before_anything_is_sent(
    make_box, named_log, module_pattern, code, message
):
    box = make_box()
    log = named_log("RISController")
    r = box.dev.setRISPattern(module_pattern)
    assert (r.RetCode, r.RetMsg) == (code, message)
    assert f"[RIS-BOX-01] {message}" in log.messages(logging.ERROR)
    assert box.sent() == []
    assert box.dev._RISController__pattern == {"1": [[0] * 32] * 32}


@pytest.mark.parametrize(
    "module, rows, words",
    [
        # a 16 x 16 module: the pattern is widened, a short row filled and a long one cut
        (2, [[0] * 16] * 15 + [[1] * 8], {15: 0xFFFF0000}),
        (2, [[0] * 16] * 15 + [[1] * 20], {15: 0xFFFFFFFF}),
        (2, [[1] * 16] + [[]] * 15, {0: 0xFFFFFFFF}),
        # a 32 x 32 module is sent as given: a short row packs to its own bits
        (1, [[0] * 32] * 31 + [[1] * 30], {31: 0x3FFFFFFF}),
        (1, [[0] * 32] * 31 + [[1] * 40], {31: 0xFFFFFFFF}),
    ],
)
def test_only_the_first_row_is_measured(make_box, module, rows, words):
    box = make_box(fw="1.0.0", modules=M3)
    r = box.dev.setRISPattern({module: rows})
    assert r.RetCode is RetCode.OK
    assert box.sim.antenna[module] == [words.get(i, 0) for i in range(32)]


def test_modules_before_a_refused_one_stay_written(make_box):
    box = make_box(modules=M3)
    r = box.dev.setRISPattern({1: pattern(32, 32), 2: [[0]], 3: pattern(10, 10)})
    assert r.RetCode is RetCode.ERROR_CMD_PARAM
    assert box.sent("SET_RIS_CHANNEL") == ["SET_RIS_CHANNEL1"]


def test_a_failed_write_is_reported_and_its_module_cached_as_zeros(make_box):
    box = make_box(fw="0.1.0.6", modules=M3)
    box.dev.setRISPattern({1: pattern(32, 32, seed=3)})
    box.sim.fail("SET_PATTERN_DIRECT", reject=True, count=1)
    p1, p2 = pattern(32, 32), pattern(16, 16)
    r = box.dev.setRISPattern({1: p1, 2: p2})
    # The first module's failure is the result, though the second was written.
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert box.sent("SET_RIS_CHANNEL")[-2:] == ["SET_RIS_CHANNEL1", "SET_RIS_CHANNEL2"]
    assert box.sim.antenna[2] == driver_words(p2, 32)
    cache = box.dev._RISController__pattern
    assert list(cache) == ["1", "2", "3"]
    assert cache["1"] == [[0] * 32] * 32 and cache["2"] == p2
    # Read-back on this firmware answers from the cache.
    read = box.dev.getRISPattern([1, 2])
    assert (read.RetCode, read.RetData) == (RetCode.OK, {"1": [[0] * 32] * 32, "2": p2})
    assert box.dev.getRISPattern(1).RetData == [[0] * 32] * 32


def test_a_refused_port_selection_ends_the_write(make_box):
    box = make_box(fw="1.0.0", modules=M3)
    box.sim.fail("SET_RIS_CHANNEL", reject=True, count=1)
    r = box.dev.setRISPattern({1: pattern(32, 32), 2: pattern(16, 16)})
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert box.sent() == ["SET_RIS_CHANNEL1"]
    assert box.dev._RISController__pattern["1"] == [[0] * 32] * 32  # unchanged


@pytest.mark.parametrize(
    "reply, code",
    [
        ("X" * 256, RetCode.ERROR_RIS_MODULE),  # no hexadecimal text
        (None, RetCode.ERROR_SEND_CMD),  # the device's rejection
    ],
)
def test_read_back_failures_say_so(make_box, reply, code):
    box = make_box(fw="1.0.0", modules=M3)
    if reply is None:
        box.sim.fail("GET_PATTERN", reject=True, count=1)
    else:
        box.sim.on("GET_PATTERN", lambda text: reply + "\r\n" if text == "GET_PATTERN1" else None)
    r = box.dev.getRISPattern([2, [1]])
    assert r.RetCode is code
    assert r.RetData == [[0] * 16] * 16  # the one module read: its pattern itself
    # A module that is not configured is refused without asking the device.
    box.clear()
    r = box.dev.getRISPattern([9, 3, 2])
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, "Invalid module number: 9.")
    assert r.RetData == {"2": [[0] * 16] * 16, "3": [[0] * 10] * 10}
    assert box.sent() == ["GET_PATTERN2", "GET_PATTERN3"]


@pytest.mark.parametrize(
    "reply, first_row",
    [
        ("0" * 100, [0] * 32),  # rows 13 to 32 read as zeros
        ("F" * 300, [1] * 32),  # beyond the driver grid: not read
        ("8", [1] + [0] * 31),
    ],
)
def test_a_pattern_text_of_any_length_is_read(make_box, reply, first_row):
    box = make_box(fw="1.0.0", modules=M3)
    box.sim.on("GET_PATTERN", reply + "\r\n")
    r = box.dev.getRISPattern([1])
    assert r.RetCode is RetCode.OK
    bits = bin(int(reply, 16))[2:].zfill(4 * len(reply))
    assert r.RetData == [
        [int(bits[i * 32 + j]) if i * 32 + j < len(bits) else 0 for j in range(32)]
        for i in range(32)
    ]
    assert r.RetData[0] == first_row


def test_a_read_back_from_the_device_is_cached(make_box):
    box = make_box(fw="1.0.0", modules=M3)
    words = [0x80000000] + [0] * 31
    box.sim.antenna[1] = words
    r = box.dev.getRISPattern(1)
    assert r.RetData == [[1] + [0] * 31] + [[0] * 32] * 31
    assert box.dev._RISController__pattern["1"] == r.RetData


# ---- conversion and module numbers --------------------------------------------------------------


@pytest.mark.parametrize(
    "number, ok",
    [
        (1, True),
        (3, True),
        (3.0, True),
        (3.7, True),
        (True, True),
        (2, False),
        (0, False),
        (False, False),
    ],
)
def test_module_number_check(make_box, named_log, number, ok):
    box = make_box(modules={"1": 28000, "3": 28000})
    log = named_log("RISController")
    r = box.dev._validateModuleNumber(number)
    if ok:
        assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    else:
        msg = f"Invalid module number: {int(number)}."
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, msg)
        assert log.messages(logging.ERROR) == [f"[RIS-BOX-01] {msg}"]
    with pytest.raises(TypeError, match="module_number"):
        box.dev._validateModuleNumber("3")


def test_hex_pattern_to_int_matrix(make_box):
    dev = make_box(modules=M3).dev
    assert (
        dev.hexPatternToIntMatrix(1, "80000000" + "0" * 248) == [[1] + [0] * 31] + [[0] * 32] * 31
    )
    p = pattern(16, 16)
    text = "".join(f"{w:08x}" for w in driver_words(p, 32))
    assert dev.hexPatternToIntMatrix(2, text) == p
    assert dev.hexPatternToIntMatrix(2, text.upper()) == p
    ten = pattern(10, 10)
    assert dev.hexPatternToIntMatrix(3.9, "".join(f"{w:08X}" for w in driver_words(ten, 20))) == ten
    # Bits beyond the text read as 0.
    first = [int(b) for b in f"{0x2D333C0F:032b}"]
    assert dev.hexPatternToIntMatrix(1, "2D333C0F") == [first] + [[0] * 32] * 31
    assert dev.hexPatternToIntMatrix(3, "") == [[0] * 10] * 10
    for bad, reason in [
        ("0x" + "0" * 254, "the pattern text holds 'x' at 1, not a hexadecimal digit"),
        ("0" * 8 + " " + "0" * 8, "the pattern text holds ' ' at 8, not a hexadecimal digit"),
    ]:
        r = dev.hexPatternToIntMatrix(1, bad)
        assert (r.RetCode, r.RetMsg) == (
            RetCode.ERROR_INVALID_PARAMETER,
            f"Invalid pattern text of module 1: {reason}",
        )
    r = dev.hexPatternToIntMatrix(4, "0" * 256)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, "Invalid module number: 4.")
    for args, name in [
        ((1, 5), "hex_pattern"),
        ((1, None), "hex_pattern"),
        ((None, "0"), "module_number"),
    ]:
        with pytest.raises(TypeError, match=name):
            dev.hexPatternToIntMatrix(*args)


@pytest.mark.parametrize(
    "lst, flat",
    [
        ([[3, 1], 2], [1, 2, 3]),
        ([4, [2, [1, 4]]], [1, 2, 4, 4]),
        ((2, 1), [1, 2]),
        ([(2, 1), (1, 5)], [(1, 5), (2, 1)]),
        ([], []),
    ],
)
def test_traverse_list(make_box, lst, flat):
    assert make_box().dev._RISController__traverse_list(lst) == flat


def test_traverse_list_of_items_without_an_order(make_box):
    with pytest.raises(TypeError):
        make_box().dev._RISController__traverse_list([1, "2"])


def test_scale_pattern_helper(make_box, named_log):
    dev = make_box().dev
    log = named_log("RISController")
    full = pattern(32, 32)
    assert dev._RISController__scalePattern(full, [32, 32], 32) is full
    assert log.messages() == ["[RIS-BOX-01] Skip scaling"]
    assert (
        dev._RISController__scalePattern([[1, 0, 1]], [1, 6], 8)
        == [[1, 1, 0, 0, 1, 1, 0, 0]] + [[0] * 8] * 7
    )
    # The ratio truncates (20 / 16 is 1): the row is cut to the grid, rows are never repeated.
    wide = [[1] * 40] * 3
    assert dev._RISController__scalePattern(wide, [3, 20], 32) == [[1] * 32] * 3 + [[0] * 32] * 29
