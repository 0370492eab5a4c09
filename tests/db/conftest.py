"""The table database on loopback (tests/sim/table_db.py)."""

from sim.table_db import table_db  # noqa: F401 -- fixture
