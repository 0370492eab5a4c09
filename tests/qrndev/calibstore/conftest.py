"""Fixtures of the table tests: a registered files folder of the test's own, and layouts."""

import pytest
from quelvor.commonkit import _Utils


@pytest.fixture
def files_dir(tmp_path):
    """A working root with its files and log folders, registered process-wide for the test."""
    root = tmp_path / "root"
    files = root / "files"
    logs = root / "quelvor_log"
    files.mkdir(parents=True)
    logs.mkdir()
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    _Utils._initRoot(str(root), str(files), str(logs))
    yield files
    _Utils._initRoot(*saved)


@pytest.fixture
def log_lines(caplog):
    """The messages logged by the table loggers, as (logger, level name, message)."""
    import logging

    caplog.set_level(logging.DEBUG)

    def lines(name=None):
        return [
            (r.name, r.levelname, r.getMessage())
            for r in caplog.records
            if name is None or r.name == name
        ]

    return lines


@pytest.fixture
def folder(files_dir):
    """The beam-table folder under the test's files folder (the first load makes it)."""
    return files_dir / "BeamTable"


@pytest.fixture
def checks():
    """Recording beam and IC-gain checks for a beam-table manager."""
    from beamtable_support import Checks

    return Checks()


from sim.table_db import table_db  # noqa: E402, F401 -- fixture
