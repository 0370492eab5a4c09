"""README blocks run as written: the logging.conf it gives lets the table module's self-test
run from the folder holding it, and the dual-polarisation box's snippet runs with its own
imports against the box's simulator (at the simulator's address in place of the README's)."""

import re
from pathlib import Path

from quelvor.commonkit import RetCode
from sim.duo_sim import DuoSim
from sim.table_db import closed_port_base, run_table_selftest

README = (Path(__file__).resolve().parents[2] / "README.md").read_text()


def block(language, holding):
    """The README's one fenced block of that language holding the text."""
    found = [b for b in re.findall(rf"```{language}\n(.*?)```", README, re.S) if holding in b]
    assert len(found) == 1, (language, holding, len(found))
    return found[0]


def test_the_logging_conf_of_the_readme_runs_the_table_self_test(tmp_path):
    base = closed_port_base()
    done = run_table_selftest(tmp_path, base, block("ini", "[logger_root]"))
    assert done.returncode == 255, done.stderr
    assert done.stdout.splitlines() == [
        f"quelvor.db.recordclient - URL: {base}/calibration/table/",
        str(int(RetCode.ERROR_DB_SERVER)),
    ]
    assert "Traceback" not in done.stderr
    assert re.search(
        r"^\S+ \S+ - CaliTbl \[ERROR\] Exception: \[RetType\] ERROR_DB_SERVER, "
        r"DB server connection error$",
        done.stderr,
        re.M,
    ), done.stderr


def test_the_dual_box_snippet_of_the_readme_runs_as_written(tmp_path, monkeypatch):
    code = block("python", "DEV_STRELL_DUO")
    assert code.startswith("from quelvor")  # its own imports, nothing borrowed
    sim = DuoSim(sn="DUO-0001").start()
    monkeypatch.chdir(tmp_path)
    try:
        scope = {}
        exec(compile(code.replace("127.0.0.23", sim.host), "README.md", "exec"), scope)
        fd = scope["fd"]
        assert (tmp_path / "lab" / "duo" / "quelvor_log").is_dir()
        assert fd.DeInitDev("DUO-0001").RetCode is RetCode.OK  # the device was made
        assert sim.beams and sim.memory()["fbs"]  # steered, and the patterns written
    finally:
        sim.stop()
