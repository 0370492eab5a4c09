"""A network namespace of a test's own for the test's thread (the private_network fixture)."""

import ctypes
import os
import subprocess
import sys

CLONE_NEWNET = 0x40000000
CLONE_NEWUSER = 0x10000000


def _libc_call(name, *args):
    libc = ctypes.CDLL(None, use_errno=True)
    if getattr(libc, name)(*args) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))


def unshare(flags):
    """os.unshare, which Python has from 3.12 on; the C library's call before that."""
    if hasattr(os, "unshare"):
        os.unshare(flags)
    else:
        _libc_call("unshare", flags)


def setns(fd, flags):
    """os.setns, which Python has from 3.12 on; the C library's call before that."""
    if hasattr(os, "setns"):
        os.setns(fd, flags)
    else:
        _libc_call("setns", fd, flags)


def enter_private_network():
    """Moves this thread into a new network namespace with its loopback device up. Gives the
    handle of the namespace to come back to, or the reason why there is none: no Linux, not
    root, or a root without the power to make one (a container's, say)."""
    if not sys.platform.startswith("linux"):
        return None, "network namespaces are a Linux feature"
    if os.geteuid() != 0:
        return None, "making a network namespace needs root"
    home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    try:
        unshare(CLONE_NEWNET)
    except OSError as e:
        os.close(home)
        return None, f"this root cannot make a network namespace ({e})"
    try:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError) as e:
        leave_private_network(home)
        return None, f"the loopback device of a new network namespace cannot be set up ({e})"
    return home, None


def leave_private_network(home):
    try:
        setns(home, CLONE_NEWNET)
    finally:
        os.close(home)
