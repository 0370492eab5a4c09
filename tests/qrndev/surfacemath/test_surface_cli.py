"""The pattern calculator run as a program (child interpreter, standard streams piped): option
parsing checked against the standard option parser given the same options, the computation run
and its output lines, and the CSV conversion with its failures."""

import csv
import errno
import os
import random
import re
import stat

import pytest
from quelvor.qrndev import surfacemath as sm

MODULE = ["-m", "quelvor.qrndev.surfacemath"]
TIMING = re.compile(r"^\u7a0b\u5f0f\u57f7\u884c\u6642\u9593\uff1a (\S+) \u79d2$")
NO_NUMPY = "Not install numpy -> use ori python package"

REFERENCE_PARSER = """
import argparse, sys
sys.argv[0] = "surfacemath.py"
parser = argparse.ArgumentParser()
parser.add_argument("--freq", type=float, default=28, help="freq with GHz")
parser.add_argument("--feed", type=float, nargs=2, default=[1, 1],
                    help="incident/reflection feed_distance with m")
parser.add_argument("--inc", type=int, nargs=2, default=(0, 0), help="incident")
parser.add_argument("--ref", type=int, nargs=2, default=(0, 0), help="reflection")
parser.add_argument("--module_mn", type=int, nargs=2, default=[1, 1], help="mxn modules")
parser.add_argument("--edge_gap_size", type=float, nargs=4, default=[49.8, 49.8, 49.73, 49.87],
                    help="Gap size(L, R, U, D) between modules")
group = parser.add_argument_group("convert")
group.add_argument("--convert", action="store_true", help="Convert CSV file")
group.add_argument("input_csv", nargs="?", help="Path to the input CSV file")
group.add_argument("output_csv", nargs="?", help="Path to the output CSV file")
args = parser.parse_args()
if args.convert:
    if not args.input_csv or not args.output_csv:
        parser.error("--convert requires both input_csv and output_csv")
    print("convert", repr(args.input_csv), repr(args.output_csv))
else:
    print(f"({args.inc[0]}, {args.inc[1]}) -> ({args.ref[0]}, {args.ref[1]}) with "
          f"{args.module_mn[0]}x{args.module_mn[1]} modules")
"""


def _reference(child_python, argv, columns=80):
    return child_python(["-c", REFERENCE_PARSER, *argv], env={"COLUMNS": str(columns)})


@pytest.mark.parametrize("columns", [80, 120, 200, 60, 40, 25])
def test_help_is_laid_out_as_the_standard_parser_does(child_python, columns):
    ours = child_python([*MODULE, "--help"], env={"COLUMNS": str(columns)})
    ref = _reference(child_python, ["--help"], columns)
    assert (ours.returncode, ours.stdout, ours.stderr) == (0, ref.stdout, "")
    for text in ["freq with GHz", "Gap size(L, R, U, D) between modules", "convert:"]:
        assert text in ours.stdout or columns < 80


USAGE_ERRORS = [
    ["--freq"], ["--freq", "x"], ["--freq", "1e3x"], ["--freq", "-1e3"], ["--freq", "1 2"],
    ["--feed", "1"], ["--feed", "1", "a"], ["--inc", "1.5", "0"], ["--inc", "30"],
    ["--module_mn", "2"], ["--edge_gap_size", "1", "2", "3"], ["--bogus"], ["-x"],
    ["--f", "1"], ["--f=1"], ["--convert=1"], ["--convert="], ["--help=1"], ["-hx"],
    ["a", "--convert", "b"], ["a", "b", "c"], ["--convert"], ["--convert", "in.csv"],
    ["--convert", "", "out.csv"], ["--inc=1", "2"], ["--module_mn", "1", "1", "--unknown", "x"],
    ["--freq", "--inc", "1", "2"], ["--feed", "1", "--", "2"], ["-hh", "--freq"],
    ["--freq", "x", "-h"], ["a", "b", "", "c"], ["a", "b", "", ""],
    # runs of single-dash flags, whose end the parser's version decides
    ["-hhx"], ["-h=x"], ["-h="], ["-hh=x"], ["-hh="], ["-h-x"], ["-hh-"], ["-hé"],
]  # fmt: skip


@pytest.mark.parametrize("argv", USAGE_ERRORS, ids=" ".join)
def test_usage_errors_match_the_standard_parser(child_python, argv):
    ours = child_python([*MODULE, *argv])
    ref = _reference(child_python, argv)
    assert ref.returncode in (0, 2)
    assert (ours.returncode, ours.stdout, ours.stderr) == (ref.returncode, ref.stdout, ref.stderr)
    assert "Traceback" not in ours.stderr


ACCEPTED = [
    [], ["--inc", "30", "0", "--ref", "10", "180", "--module_mn", "2", "2"],
    ["--inc", "-30", "0"], ["--inc", " 30", "+0", "--ref", "1_0", "\u0663"],
    ["--mod", "2", "3"], ["--freq=3.5"], ["--freq", "3.6"], ["--", "a", "b"],
    ["--inc", "-1", "-2"], ["--freq", "1", "--freq", "2"], ["--ref", "1", "2", "3"],
    ["-", "-"], ["--fe", "2", "3", "--ed", "1", "2", "3", "4"], ["-h", "--bogus"],
    ["--inc", "99999999999999999999", "0"],
]  # fmt: skip


@pytest.mark.parametrize("argv", ACCEPTED, ids=lambda a: " ".join(a) or "defaults")
def test_accepted_options_print_the_run_line(child_python, argv):
    # Without the array library the run is short: it falls back to the plain path.
    ours = child_python([*MODULE, *argv], hide=("numpy", "matplotlib"))
    ref = _reference(child_python, argv)
    assert ref.returncode == 0 and ours.returncode == 0, ours.stderr
    if "-h" in argv:
        assert ours.stdout == ref.stdout
        return
    lines = ours.stdout.splitlines()
    assert lines[0] == ref.stdout.rstrip("\n")
    assert lines[1] == NO_NUMPY
    assert TIMING.match(lines[2]) and len(lines) == 3
    assert ours.stderr == ""


def _elapsed(line):
    text = TIMING.match(line).group(1)
    assert repr(float(text)) == text and float(text) >= 0
    return float(text)


def test_default_run_with_both_libraries(child_python):
    run = child_python(MODULE)
    assert run.returncode == 0 and run.stderr == ""
    lines = run.stdout.splitlines()
    assert lines[0] == "(0, 0) -> (0, 0) with 1x1 modules"
    assert len(lines) == 2
    _elapsed(lines[1])


@pytest.mark.parametrize("hide", [("numpy",), ("matplotlib",), ("numpy", "matplotlib")])
def test_missing_library_falls_back_to_the_plain_path(child_python, hide):
    run = child_python([*MODULE, "--inc", "30", "0", "--ref", "10", "180", "--module_mn", "2", "2"],
                       hide=hide)  # fmt: skip
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[:2] == ["(30, 0) -> (10, 180) with 2x2 modules", NO_NUMPY]
    _elapsed(lines[2])


def test_a_library_that_fails_otherwise_ends_with_status_1(child_python, tmp_path):
    # Only a missing library means the plain path; a broken one is a failure of the run.
    broken = tmp_path / "broken"
    (broken / "matplotlib").mkdir(parents=True)
    (broken / "matplotlib" / "__init__.py").write_text("raise ImportError('broken build')\n")
    run = child_python(MODULE, first_paths=[str(broken)])
    assert run.returncode == 1
    assert run.stderr == "ImportError: broken build\n"
    assert run.stdout.splitlines() == ["(0, 0) -> (0, 0) with 1x1 modules"]


@pytest.mark.parametrize(
    "argv, report",
    [
        (["--freq", "0"], "ZeroDivisionError: float division by zero\n"),
        (["--freq", "inf"], "ZeroDivisionError: float division by zero\n"),
        (["--module_mn", "0", "1"], "ValueError: max() iterable argument is empty\n"),
        (["--module_mn", "99999999999999999999", "1"], "MemoryError\n"),
        (["--inc", "9" * 400, "0"], "OverflowError: int too large to convert to float\n"),
    ],
)
def test_computation_failures_end_with_status_1_and_a_report(child_python, argv, report):
    run = child_python([*MODULE, *argv], hide=("numpy",))
    assert run.returncode == 1
    assert run.stderr == report
    assert run.stdout.splitlines()[1] == NO_NUMPY


# ---- CSV conversion ---------------------------------------------------------------------------


def _expected(path):
    with open(path) as f:
        return repr([[int(x) for x in row] for row in csv.reader(f)])


CSV_CASES = {
    "two rows": b"0,1,1\n1,0,0\n",
    "empty": b"",
    "blank line": b"0,1\n\n1,0\n",
    "blank in a cell": b" 1,0\n",
    "no final newline": b"1,0",
    "carriage returns": b"1,0\r\n0,1\r1,1\r",
    "quoted": b'"1","0"\n"0",1\n',
    "quoted newline": b'"1\n",0\n',
    "signs and underscores": b"+1,-0,1_0\n",
    "other digits": "\u0663,1\n".encode(),
    "big": b"123456789012345678901234567890\n",
    "blank lines only": b"\n\n\n",
    "ragged": b"1\n1,0,1\n",
}


@pytest.mark.parametrize("content", CSV_CASES.values(), ids=CSV_CASES.keys())
def test_conversion_writes_the_list_text(child_python, tmp_path, content):
    (tmp_path / "in.csv").write_bytes(content)
    run = child_python([*MODULE, "--convert", "in.csv", "out.csv"])
    assert run.returncode == 0, run.stderr
    assert run.stdout == "CSV conversion completed. Output saved to out.csv\n"
    assert (tmp_path / "out.csv").read_text() == _expected(tmp_path / "in.csv")
    # The same through the operation scripts call.
    sm.convert_csv(str(tmp_path / "in.csv"), tmp_path / "again.csv")
    assert (tmp_path / "again.csv").read_bytes() == (tmp_path / "out.csv").read_bytes()


def test_documented_conversion(tmp_path):
    (tmp_path / "in.csv").write_text("0,1,1\n1,0,0\n")
    sm.convert_csv(input_path=str(tmp_path / "in.csv"), output_path=str(tmp_path / "o.csv"))
    assert (tmp_path / "o.csv").read_bytes() == b"[[0, 1, 1], [1, 0, 0]]"


def test_random_csv_texts_convert_as_the_csv_module_reads_them(tmp_path):
    rng = random.Random(5)
    source, out = tmp_path / "in.csv", tmp_path / "out.txt"
    for _ in range(3000):
        text = "".join(rng.choice(['0', '1', '7', ',', ',', '"', '\n', '\r', ' ', '-', 'x'])
                       for _ in range(rng.randint(0, 14)))  # fmt: skip
        source.write_bytes(text.encode())
        out.write_text("old")
        try:
            expected, failure = _expected(source), None
        except Exception as e:  # the csv module's own error or int()'s ValueError
            expected, failure = None, e
        try:
            sm.convert_csv(str(source), str(out))
        except Exception as e:
            assert failure is not None, (text, e)
            assert type(e) is type(failure), (text, e)
            assert str(e) == str(failure), text
            assert out.read_text() == "old"
        else:
            assert failure is None, (text, failure)
            assert out.read_text() == expected, text


def test_bad_cell_ends_with_status_1_and_keeps_the_output(child_python, tmp_path):
    (tmp_path / "in.csv").write_text("0,1\n1,x\n")
    (tmp_path / "out.csv").write_text("previous")
    run = child_python([*MODULE, "--convert", "in.csv", "out.csv"])
    assert run.returncode == 1
    assert run.stdout == ""
    assert run.stderr == "ValueError: invalid literal for int() with base 10: 'x'\n"
    assert (tmp_path / "out.csv").read_text() == "previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.csv", "out.csv"]
    (tmp_path / "out.csv").unlink()
    run = child_python([*MODULE, "--convert", "in.csv", "out.csv"])
    assert run.returncode == 1 and not (tmp_path / "out.csv").exists()


@pytest.mark.parametrize(
    "setup, input_name, output_name, report",
    [
        (None, "missing.csv", "out.csv",
         "FileNotFoundError: [Errno 2] No such file or directory: 'missing.csv'\n"),
        ("dir", "folder", "out.csv", "IsADirectoryError: [Errno 21] Is a directory: 'folder'\n"),
        ("dir", "in.csv", "folder", "IsADirectoryError: [Errno 21] Is a directory: 'folder'\n"),
        (None, "in.csv", "nowhere/out.csv",
         "FileNotFoundError: [Errno 2] No such file or directory: 'nowhere/out.csv'\n"),
        (None, "in.csv", "/dev/full",
         "OSError: [Errno 28] No space left on device: '/dev/full'\n"),
        ("latin1", "in.csv", "out.csv", "UnicodeDecodeError: "),
    ],
)  # fmt: skip
def test_file_failures_end_with_status_1(child_python, tmp_path, setup, input_name, output_name,
                                         report):  # fmt: skip
    (tmp_path / "in.csv").write_bytes(b"1,\xe9\n" if setup == "latin1" else b"1,0\n")
    if setup == "dir":
        (tmp_path / "folder").mkdir()
    run = child_python([*MODULE, "--convert", input_name, output_name])
    assert run.returncode == 1
    assert run.stderr.startswith(report) and "Traceback" not in run.stderr
    assert run.stdout == ""
    assert not (tmp_path / "out.csv").exists()
    assert stat.S_ISCHR(os.stat("/dev/full").st_mode)


def test_output_to_a_pipe_and_through_a_link(child_python, tmp_path):
    (tmp_path / "in.csv").write_text("0,1\n")
    run = child_python([*MODULE, "--convert", "in.csv", "/dev/stdout"])
    assert run.returncode == 0
    assert run.stdout == "[[0, 1]]CSV conversion completed. Output saved to /dev/stdout\n"

    target = tmp_path / "target.txt"
    target.write_text("old")
    target.chmod(0o600)
    (tmp_path / "link.txt").symlink_to(target)
    run = child_python([*MODULE, "--convert", "in.csv", "link.txt"])
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "link.txt").is_symlink()
    assert target.read_text() == "[[0, 1]]"
    assert stat.S_IMODE(target.stat().st_mode) == 0o600


# A worker converts into a pipe that no one reads yet; the main thread must still run to open
# the pipe for reading (an output open that held the interpreter would stop it, and the time
# limit would end the child). The same conversion in the main thread ends with Ctrl-C.
PIPE_OUTPUT = """
import faulthandler, os, signal, sys, threading
from quelvor.qrndev import surfacemath as sm
faulthandler.dump_traceback_later(40, exit=True)  # a hang shows where it stands
# Ctrl-C as in a terminal: a test run started in the background has SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
os.mkfifo("out.pipe")
worker = threading.Thread(target=sm.convert_csv, args=("in.csv", "out.pipe"), daemon=True)
worker.start()
with open("out.pipe") as reader:
    print(reader.read())
worker.join()
os.mkfifo("nobody.pipe")
threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    sm.convert_csv("in.csv", "nobody.pipe")
except KeyboardInterrupt:
    print("interrupted")
"""


@pytest.mark.timeout(90)
def test_output_to_a_pipe_without_a_reader_holds_no_other_thread(child_python, tmp_path):
    (tmp_path / "in.csv").write_text("0,1\n")
    run = child_python(["-c", PIPE_OUTPUT])
    assert (run.returncode, run.stdout) == (0, "[[0, 1]]\ninterrupted\n"), run.stderr
    assert run.stderr == ""


@pytest.mark.parametrize("bad", [None, 5, ["a.csv"]])
def test_conversion_paths_must_be_paths(tmp_path, bad):
    with pytest.raises(TypeError):
        sm.convert_csv(bad, str(tmp_path / "o.csv"))
    with pytest.raises(TypeError):
        sm.convert_csv(str(tmp_path / "o.csv"), bad)


def test_convert_refuses_an_input_beyond_its_limit(tmp_path):
    source = tmp_path / "big.csv"
    with open(source, "wb") as f:
        f.truncate((256 << 20) + 1)  # sparse: refused before it is read
    out = tmp_path / "out.txt"
    with pytest.raises(OSError) as raised:
        sm.convert_csv(str(source), str(out))
    assert raised.value.errno == errno.EFBIG
    assert not out.exists()


def test_convert_writes_rows_as_it_reads_them(tmp_path):
    """The streamed conversion gives the text of the whole nested list, as before."""
    rows = [[i, -i, i * 7] for i in range(2000)] + [[]] + [[1]]
    source = tmp_path / "in.csv"
    text = "".join(",".join(str(v) for v in r) + "\n" for r in rows)
    text += ' 0_1 ,"+2"\n007,000,0,' + "9" * 30 + "\n"
    source.write_text(text)
    sm.convert_csv(str(source), str(tmp_path / "o.txt"))
    expected = rows + [[1, 2], [7, 0, 0, int("9" * 30)]]
    assert (tmp_path / "o.txt").read_text() == repr(expected)
