"""Shared fixtures of the Python test suite."""

import os
import sys

import pytest

# The simulators in tests/sim are imported as the package `sim`.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# Fixtures of the simulators: tcp_device, fake_bridge, pty_devices.
pytest_plugins = ["sim.tcp_device", "sim.fake_ft4222", "sim.pty_device"]

from quelvor._native import _testing


@pytest.fixture
def fast_clock():
    """Runs the library's waits (sleeps, polls) at a hundredth of their length."""
    _testing.set_time_scale(0.01)
    yield
    _testing.set_time_scale(1.0)


@pytest.fixture(autouse=True)
def no_real_network_interfaces():
    """No test scans the machine's real network interfaces: the interface list is empty unless
    a test sets its own (loopback addresses, or a network namespace of its own)."""
    _testing.set_network_interfaces([])
    yield
    _testing.set_network_interfaces([])
