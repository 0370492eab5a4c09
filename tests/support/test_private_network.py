"""The private_network fixture's way in and out: where no network namespace can be made, or
its loopback device cannot be set up, the test's thread stays in (or comes back to) the
namespace it was in, no descriptor is left open, and the reason says why."""

import os
import subprocess
import sys

import pytest
from sim import netns

pytestmark = pytest.mark.skipif(
    not sys.platform.startswith("linux"), reason="network namespaces are a Linux feature"
)


def namespace():
    return os.readlink("/proc/thread-self/ns/net")


def refuse_unshare(flags):
    raise PermissionError(1, "Operation not permitted")


def refuse_ip(args, **kwargs):
    raise subprocess.CalledProcessError(2, args)


@pytest.mark.parametrize(
    "euid, unshare, run, reason",
    [
        (1000, None, None, "making a network namespace needs root"),
        (
            0,
            refuse_unshare,
            None,
            "this root cannot make a network namespace ([Errno 1] Operation not permitted)",
        ),
        (
            0,
            None,
            refuse_ip,
            "the loopback device of a new network namespace cannot be set up "
            "(Command '['ip', 'link', 'set', 'lo', 'up']' returned non-zero exit status 2.)",
        ),
    ],
    ids=["not root", "no power", "no loopback"],
)
def test_where_no_namespace_comes_the_thread_stays_where_it_was(
    monkeypatch, euid, unshare, run, reason
):
    if unshare is None and euid == 0 and os.geteuid() != 0:
        pytest.skip("needs root, to make the namespace whose loopback then fails")
    before, fds = namespace(), sorted(os.listdir("/proc/self/fd"))
    monkeypatch.setattr(os, "geteuid", lambda: euid)
    if unshare is not None:
        monkeypatch.setattr(netns, "unshare", unshare)
    if run is not None:
        monkeypatch.setattr(subprocess, "run", run)
    home, why = netns.enter_private_network()
    if run is not None and why.startswith("this root cannot make"):
        pytest.skip(f"needs a root that can make the namespace whose loopback then fails: {why}")
    assert (home, why) == (None, reason)
    assert namespace() == before
    assert sorted(os.listdir("/proc/self/fd")) == fds
