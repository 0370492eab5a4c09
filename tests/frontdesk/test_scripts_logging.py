"""The script's logging stays the script's. Making a service adds the package's handlers to the
package's loggers and the device classes' ones, and does nothing else to the process's logging:
no handler of the script's is flushed, closed, removed or replaced, no logger disabled or
enabled, no level or propagation changed, whether the script set its logging up before or after
the service. Applied again (a second service, applyLogger called again) it puts no second handler
on a logger; a second service with another working root takes the package's own handlers for the
first folder off and closes them, and nothing of the script's. Each case runs in a child
interpreter to its normal end, where logging's shutdown flushes what the script buffered."""

import textwrap

import pytest
from sim.child import run_children

# A record of the script's before the service, the service, a line of the package's (its
# "FrontDesk" error for an unknown serial number), a record after. The script's logging is set
# up where {before} or {after} stands.
AROUND_THE_SERVICE = """
    import logging, logging.handlers, os
    from quelvor.frontdesk import FrontDesk
    LOGS = os.environ["LOGS"]
    app = logging.getLogger("app")
    {before}
    app.warning("record before the service")
    fd = FrontDesk(working_root=os.environ["ROOT"])
    {after}
    fd.DeInitDev("NO-SUCH-SN")
    app.warning("record after the service")
"""
PACKAGE_LINE = "[DeInit] Can not find sn: NO-SUCH-SN"

# (how the script sets its logging up; for each of its files, the form of the script's records
# and of the package's line there, None where that handler does not see it)
SETUPS = {
    "basicConfig to a file in mode w": (
        'logging.basicConfig(filename=os.path.join(LOGS, "script.log"), filemode="w")',
        {"script.log": ("WARNING:app:{}", "ERROR:FrontDesk:{}")},
    ),
    "a MemoryHandler to a FileHandler in mode w": (
        "app.addHandler(logging.handlers.MemoryHandler("
        '1000, target=logging.FileHandler(os.path.join(LOGS, "script.log"), "w")))',
        {"script.log": ("{}", None)},
    ),
    "FileHandlers in mode w on the script's logger and on the service's": (
        'app.addHandler(logging.FileHandler(os.path.join(LOGS, "script.log"), "w")); '
        'logging.getLogger("FrontDesk").addHandler('
        'logging.FileHandler(os.path.join(LOGS, "frontdesk.log"), "w"))',
        {"script.log": ("{}", None), "frontdesk.log": (None, "{}")},
    ),
}


@pytest.mark.timeout(120)
@pytest.mark.parametrize("when", ["before", "after"])
@pytest.mark.parametrize("setup", list(SETUPS))
def test_the_scripts_handlers_keep_every_record_around_the_service(tmp_path, setup, when):
    code, files = SETUPS[setup]
    root, logs = tmp_path / "root", tmp_path / "logs"
    logs.mkdir()
    script = textwrap.dedent(AROUND_THE_SERVICE).format(
        before=code if when == "before" else "", after=code if when == "after" else ""
    )
    env = {"ROOT": str(root), "LOGS": str(logs), "QUELVOR_LEAK_WARNINGS": "0"}
    (run,) = run_children(script, 1, env=env)
    assert not run.hung and run.code == 0, run.err[-3000:]
    assert "Traceback" not in run.err and "Logging error" not in run.err, run.err[-3000:]
    # What each file sees, in order: set up before the service, the first record as well.
    events = [("app", "record before the service")] if when == "before" else []
    events += [("package", PACKAGE_LINE), ("app", "record after the service")]
    for name, (app_form, package_form) in files.items():
        forms = {"app": app_form, "package": package_form}
        wanted = [forms[who].format(text) for who, text in events if forms[who]]
        lines = (logs / name).read_text().splitlines()
        assert [line for line in lines if line in wanted] == wanted, (name, lines)
    package_log = (root / "quelvor_log" / "quelvor.log").read_text()
    assert f" - FrontDesk [ERROR] {PACKAGE_LINE}\n" in package_log, package_log


# Before the service the script sets levels, a disabled logger among the package's and one of
# its own, a child logger of a package logger with its own handler and no propagation, a handler
# on the root logger; after the service (and after applyLogger again, and a second service in
# the same root) every logger that existed is as it was, with the package's own handler added to
# the package's loggers, each once. The script's handlers stay open and keep their records.
NOTHING_ELSE = """
    import io, logging, os
    from quelvor._native.QRNLogging import _LogFileHandler
    from quelvor.frontdesk import FrontDesk
    from quelvor.QRNLogging import QRNLogging
    ROOT = os.environ["ROOT"]
    root_stream, child_stream = io.StringIO(), io.StringIO()
    logging.getLogger().addHandler(logging.StreamHandler(root_stream))
    logging.getLogger().setLevel(logging.INFO)
    logging.getLogger("Comm").setLevel(logging.ERROR)
    logging.getLogger("BeamMgr").disabled = True
    logging.getLogger("quiet").disabled = True
    child = logging.getLogger("FrontDesk.mine")
    child.setLevel(logging.DEBUG)
    child.propagate = False
    child.addHandler(logging.StreamHandler(child_stream))

    def state():
        names = [""] + sorted(logging.root.manager.loggerDict)
        loggers = [logging.getLogger(name) for name in names]
        return {
            name: (lg.level, lg.disabled, lg.propagate, list(lg.handlers))
            for name, lg in zip(names, loggers)
            if isinstance(lg, logging.Logger)
        }

    before = state()
    fd = FrontDesk(working_root=ROOT)
    QRNLogging().applyLogger()
    second = FrontDesk(working_root=ROOT)
    after = state()
    changed = []
    for name, (level, disabled, propagate, handlers) in before.items():
        now = after[name]
        added = [h for h in now[3] if h not in handlers]
        if now[:3] != (level, disabled, propagate) or now[3][: len(handlers)] != handlers:
            changed.append(name)
        if any(not isinstance(h, _LogFileHandler) for h in added):
            changed.append(name)
    print("CHANGED", changed)
    package = ["FrontDesk", "FrontDeskJson", "Comm", "BeamMgr", "StrellDuo", "QuinselCellXelt"]
    print("OURS", [sum(isinstance(h, _LogFileHandler) for h in logging.getLogger(n).handlers)
                   for n in package])
    logging.getLogger("FrontDesk").warning("through the root")
    child.debug("through the child")
    print("KEPT", "through the root" in root_stream.getvalue(),
          "through the child" in child_stream.getvalue())
"""


@pytest.mark.timeout(120)
def test_making_services_changes_nothing_but_adds_the_package_handlers_once(tmp_path):
    env = {"ROOT": str(tmp_path), "QUELVOR_LEAK_WARNINGS": "0"}
    (run,) = run_children(textwrap.dedent(NOTHING_ELSE), 1, env=env)
    assert not run.hung and run.code == 0, run.err[-3000:]
    assert "CHANGED []" in run.out, run.out + run.err[-3000:]
    assert "OURS [1, 1, 1, 1, 1, 1]" in run.out, run.out
    assert "KEPT True True" in run.out, run.out
    lines = (tmp_path / "quelvor_log" / "quelvor.log").read_text()
    assert lines.count(" - FrontDesk [WARNING] through the root\n") == 1, lines


# A second service with another working root: the package's lines go to its log folder, the
# package's handlers for the first one are taken off and closed, the script's handler on the
# service's logger (a file in mode w) stays and keeps every record.
ANOTHER_ROOT = """
    import logging, os
    from quelvor._native.QRNLogging import _LogFileHandler
    from quelvor.frontdesk import FrontDesk
    mine = logging.FileHandler(os.environ["MINE"], "w")
    logging.getLogger("FrontDesk").addHandler(mine)
    first = FrontDesk(working_root=os.environ["FIRST"])
    logging.getLogger("FrontDesk").warning("line one")
    ours = [h for h in logging.getLogger("FrontDesk").handlers if isinstance(h, _LogFileHandler)]
    second = FrontDesk(working_root=os.environ["SECOND"])
    logging.getLogger("FrontDesk").warning("line two")
    now = logging.getLogger("FrontDesk").handlers
    print("FIRST ON", [h in now for h in ours], "CLOSED", [h.stream is None for h in ours])
    print("MINE", now[0] is mine, mine.stream is not None and not mine.stream.closed)
    print("OURS", sum(isinstance(h, _LogFileHandler) for h in now))
"""


@pytest.mark.timeout(120)
def test_a_second_service_in_another_root_moves_only_the_packages_own_handlers(tmp_path):
    first, second, mine = tmp_path / "first", tmp_path / "second", tmp_path / "mine.log"
    env = {"FIRST": str(first), "SECOND": str(second), "MINE": str(mine)}
    (run,) = run_children(textwrap.dedent(ANOTHER_ROOT), 1, env=env)
    assert not run.hung and run.code == 0, run.err[-3000:]
    assert "FIRST ON [False] CLOSED [True]" in run.out, run.out + run.err[-3000:]
    assert "MINE True True" in run.out, run.out
    assert "OURS 1" in run.out, run.out
    first_log = (first / "quelvor_log" / "quelvor.log").read_text()
    second_log = (second / "quelvor_log" / "quelvor.log").read_text()
    assert "line one" in first_log and "line two" not in first_log, first_log
    assert "line two" in second_log and "line one" not in second_log, second_log
    assert mine.read_text().splitlines()[-2:] == ["line one", "line two"]
