"""Shared fixtures of the Python test suite."""
import pytest

from quelvor._native import _testing


@pytest.fixture
def fast_clock():
    """Runs the library's waits (sleeps, polls) at a hundredth of their length."""
    _testing.set_time_scale(0.01)
    yield
    _testing.set_time_scale(1.0)
