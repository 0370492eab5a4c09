"""Fixtures of the power-detector tests; they live in pd_support, which the tests import by that
unique name (every test folder has a conftest module of the same name)."""

from pd_support import *  # noqa: F401,F403
