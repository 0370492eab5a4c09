"""Runs the command-line updater (python -m quelvor.fwflash) in a child process with the test
hooks in place: the library's waits at a hundredth of their length, the LAN scan answered from
QUELVOR_TEST_SCAN (JSON: {"code": RetCode name, "records": [...]}) and a host whose firewall
query runs no tool. Arguments after this script's name are the updater's."""

import json
import os
import runpy
import sys

from quelvor._native import _testing
from quelvor.commonkit import RetCode, RetType

_testing.set_time_scale(0.01)
_testing.set_system_name("SunOS")
scan = json.loads(os.environ.get("QUELVOR_TEST_SCAN", '{"code": "OK", "records": []}'))
_testing.set_fwflash_scan(lambda: RetType(RetCode[scan["code"]], "scan", list(scan["records"])))
sys.argv = ["fwflash.py"] + sys.argv[1:]
runpy.run_module("quelvor.fwflash", run_name="__main__", alter_sys=True)
