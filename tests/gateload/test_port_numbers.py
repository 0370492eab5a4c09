"""The FPGA tool's port number: one beyond the ports a socket takes raises OverflowError as the
socket calls do, never wrapped into another port and never an error of the C++ layer."""

import pytest
from quelvor import gateload


@pytest.mark.parametrize("port", [2**100, -(2**100), 65536, -1], ids=str)
def test_a_port_beyond_the_socket_range_is_refused(port):
    with pytest.raises(OverflowError):
        gateload.FpgaTool(address="127.0.0.1", port=port)
