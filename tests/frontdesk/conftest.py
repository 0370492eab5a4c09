"""Fixtures of the FrontDesk tests; they live in fd_support, which tests and child interpreters
import by that unique name (every test folder has a conftest module of the same name)."""

from fd_support import *  # noqa: F401,F403
