"""Link time-outs of the tests against simulated devices.

A simulated device answers from a thread of the test's own process, which a loaded machine (three
busy processes per processor beside the suite) can hold back for a good part of a second. A link
to a device that is to answer therefore waits :data:`ANSWER`, far beyond any such delay; on a
quiet machine it costs nothing, since the answer ends the wait. Only a call whose outcome is the
time-out itself (the device stays silent on purpose, or answers later than the time-out) runs at
:data:`SILENCE`, short so that the suite stays fast; a test sets it around that call, and gives
the link :data:`ANSWER` again before the calls that want answers. A call that has the device
answer other commands before the one it leaves unanswered waits :data:`SILENCE_AMID_ANSWERS`.
"""

from contextlib import contextmanager

__all__ = ["ANSWER", "SILENCE", "SILENCE_AMID_ANSWERS", "silence"]

#: Seconds a link waits for a simulated device that answers.
ANSWER = 5.0
#: Seconds a link waits where the device is to stay silent (the time-out is the outcome).
SILENCE = 0.1
#: The same for a call whose earlier commands the device answers (within it, then).
SILENCE_AMID_ANSWERS = 0.3


@contextmanager
def silence(conn, applies: bool = True, timeout: float = SILENCE):
    """Within the block the link waits ``timeout`` (:data:`SILENCE`; where ``applies``: the call
    in it is to time out), and :data:`ANSWER` again after it. A link that the failed call closed
    takes a time-out only once open (as a socket does): it is opened again here, as the next
    command would have opened it, so that it waits :data:`ANSWER` from its first command on."""
    if not applies:
        yield
        return
    conn.setConnTimeout(timeout)
    try:
        yield
    finally:
        try:
            conn.setConnTimeout(ANSWER)
        except OSError:
            assert conn.initConnection()
            conn.setConnTimeout(ANSWER)
