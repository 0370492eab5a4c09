"""Ctrl-C in runs of quick exchanges: an operation made of many exchanges whose answers come at
once (a pattern-memory store, a fast-beam upload, FPGA pages, TFTP blocks, the polls of a
reference wait, a batch of commands) ends at the next exchange after Ctrl-C, by its own failure
path, and the next call works. A loop that sends nothing for its items (refused module numbers)
ends at its next item; a thread waiting for a device that another thread's operation holds
answers Ctrl-C while it waits. A long slot list of the slot cell, which the cell answers in one
exchange, is looked through for Ctrl-C between its entries.

Each case runs in a child interpreter whose simulated device (in the child) raises the interrupt
while it handles a chosen command, before it answers (sim.child.ctrl_c_during): the library's
wait for that answer is not cut short, so only its check between exchanges can stop the run.
The child prints a report (JSON) of what the device received after that command, what the
operation left, and the result of the next call. Where no command comes between the steps, the
test hook _testing.interrupt_after_checks brings Ctrl-C at a chosen look for it."""

import json
import textwrap

import pytest
from sim.child import run_child

HELPERS = """
    import _thread, json, tempfile, threading
    from quelvor._native import _testing
    from quelvor.commonkit import _RspType as RspType
    from quelvor.linkhub import _TCPConn
    from sim.child import ctrl_c_during
    from sim.received import received

    def raises(call):
        try:
            call()
        except KeyboardInterrupt:
            return True
        return False

    def connected(host):
        conn = _TCPConn(host)
        assert conn.initConnection()
        return conn

    def report(**fields):
        print("REPORT " + json.dumps(fields), flush=True)
"""

CASES = {
    # 4000 entries, Ctrl-C while the box takes the pointer of index 99: the entries before it
    # are stored, nothing more is sent.
    "pattern memory store": (
        """
        from quelvor.qrndev.surfacectl import RISController
        from sim.surface_sim import SurfaceSim
        sim = SurfaceSim(fw="1.0.0", modules={"1": 28000}).start()
        dev = RISController("RIS-INT", sim.host, 30, connected(sim.host))
        at = ctrl_c_during(sim, b"SET_PATTERN_ID_PTR", 100)
        patterns = {str(i): "%02x" % (i % 256) * 128 for i in range(4000)}
        interrupted = raises(lambda: dev.setMemoryPatterns(patterns, True))
        after = received(sim.commands, device=sim.device)[at[0]:]
        stored = sorted(sim.memory[1])
        following = dev.setMemoryPatterns({"7": "ab" * 128}, False).RetCode.name
        read = dev.getMemoryPatterns([7]).RetData
        report(interrupted=interrupted, after=after, stored=stored, next=following, read=read)
        """,
        lambda r: (
            r["after"] == []
            and r["stored"] == list(range(99))
            and r["next"] == "OK"
            and r["read"] == {"7": "AB" * 128}
        ),
    ),
    "pattern memory read": (
        """
        from quelvor.qrndev.surfacectl import RISController
        from sim.surface_sim import SurfaceSim
        sim = SurfaceSim(fw="1.0.0", modules={"1": 28000}).start()
        dev = RISController("RIS-INT", sim.host, 30, connected(sim.host))
        at = ctrl_c_during(sim, b"GET_PATTERN_ID_DATA", 50)
        interrupted = raises(lambda: dev.getMemoryPatterns(list(range(3000))))
        after = received(sim.commands, device=sim.device)[at[0]:]
        following = dev.getMemoryPointer().RetCode.name
        report(interrupted=interrupted, after=after, next=following)
        """,
        lambda r: r["after"] == [] and r["next"] == "OK",
    ),
    # Module numbers the box does not have: each is refused (and logged) without an exchange.
    # The log handler brings Ctrl-C with the 20th refusal. KeyboardInterrupt raised in the
    # logging of a later refusal is kept for the caller (and raised again there), so the SIGINT
    # handler counts how often the loop went on.
    "refused modules, no exchange": (
        """
        import logging, signal
        from quelvor.qrndev.surfacectl import RISController
        from sim.surface_sim import SurfaceSim
        sim = SurfaceSim(fw="1.0.0", modules={"1": 28000}).start()
        dev = RISController("RIS-INT", sim.host, 30, connected(sim.host))
        raised = []
        def on_sigint(number, frame):
            raised.append(number)
            raise KeyboardInterrupt
        signal.signal(signal.SIGINT, on_sigint)
        class CtrlC(logging.Handler):
            count = 0
            def emit(self, record):
                CtrlC.count += 1
                if CtrlC.count == 20:
                    _thread.interrupt_main()
        logging.getLogger("RISController").addHandler(CtrlC())
        interrupted = raises(lambda: dev.getRISPattern(list(range(1000, 6000))))
        refusals = CtrlC.count
        following = dev.getRISPattern(1).RetCode.name
        report(interrupted=interrupted, refusals=refusals, raised=len(raised), next=following)
        """,
        lambda r: r["refusals"] == 20 and r["raised"] <= 2 and r["next"] == "OK",
    ),
    # The upload of the box's 640 records, Ctrl-C with the 10th store: storage is switched off,
    # nothing is applied, and a whole upload works afterwards.
    "fast-beam synchronisation": (
        """
        from quelvor.qrndev.arraydual import StrellDuo
        from sim.duo_sim import DuoSim
        _testing.set_time_scale(0.01)
        sim = DuoSim(sn="DUO-INT").start()
        dev = StrellDuo("DUO-INT", sim.host, 16, connected(sim.host))
        at = ctrl_c_during(sim, b"BEAM_PATTERN_STORE_FBS_BEAM", 10)
        interrupted = raises(dev.syncFastBeamConfig)
        after = received(sim.commands, device=sim.device)[at[0]:]
        state = dict(storage=sim.store_en, applied=sim.applied is not None)
        following = dev.syncFastBeamConfig().RetCode.name
        report(interrupted=interrupted, after=after, next=following, applied_next=sim.applied
               is not None, **state)
        """,
        lambda r: (
            r["after"] == ["BEAM_PATTERN_STORE_EN 0"]
            and r["storage"] is False
            and r["applied"] is False
            and r["next"] == "OK"
            and r["applied_next"] is True
        ),
    ),
    # 200 pages, Ctrl-C with the 5th: no page after it, the closing commands take the device
    # out of programming mode.
    "FPGA pages": (
        """
        import os
        from quelvor import gateload
        from sim.fpga_device import FpgaModel
        from sim.image_builder import payload_bytes, write
        from sim.tcp_device import TcpDevice
        model = FpgaModel()
        device = TcpDevice(model=model).start()
        tool = gateload.FpgaTool(address=device.host)
        folder = tempfile.mkdtemp()
        big = write(os.path.join(folder, "big.bin"), payload_bytes(16 * 200))
        small = write(os.path.join(folder, "small.bin"), payload_bytes(48))
        at = ctrl_c_during(model, b"FPGA_PROGRAM", 5)
        interrupted = raises(lambda: tool._fpgaProgramFile(big, 30))
        after = received(model.words, device=device)[at[0]:]
        following = tool._fpgaProgramFile(small, 30)
        report(interrupted=interrupted, after=after, next=following)
        """,
        lambda r: r["after"] == ["FPGA_DONE", "FPGA_REFRESH"] and r["next"] is True,
    ),
    # 100 blocks; Ctrl-C while the server acknowledges block 10: no block after it.
    "TFTP blocks": (
        """
        import hashlib
        from sim.image_builder import payload_bytes
        from sim.tftp_server import TftpServer
        class Server(TftpServer):
            def _send_ack(self, s, t, block, dup):
                if len(self.transfers) == 1 and block == 10:
                    _thread.interrupt_main()
                super()._send_ack(s, t, block, dup)
        server = Server()
        def upload(data):
            options = [("blksize", "512"), ("tsize", str(len(data))),
                       ("md5", hashlib.md5(data).hexdigest())]
            return _testing.tftp_upload(server.host, 69, options, "image.bin", data, 5.0)
        interrupted = raises(lambda: upload(payload_bytes(512 * 100)))
        blocks = list(server.transfers[0].blocks)
        upload(payload_bytes(2000))
        report(interrupted=interrupted, blocks=blocks,
               next=server.wait_complete(1) and server.transfers[-1].md5_matches)
        server.stop()
        """,
        lambda r: r["blocks"] == list(range(1, 11)) and r["next"] is True,
    ),
    # A reference switch whose lock never comes, waited for up to 600 s: Ctrl-C with the 3rd poll.
    "multi-panel reference wait": (
        """
        from quelvor.qrndev import quadpanel
        from quelvor.QRNPublic import UD_REF
        from sim.quadpanel_sim import DEV_TYPES, QuinselSim
        _testing.set_time_scale(0.01)
        sim = QuinselSim(kind="xelt", sn="Q2250A00001-28", lo_states=["UNLOCK"]).start()
        dev = quadpanel.QuinselCellXelt("Q2250A00001-28", sim.host, DEV_TYPES["xelt"],
                                        connected(sim.host))
        assert dev._instanceInit().RetCode.name == "OK"
        at = ctrl_c_during(sim, b"GET_LO_STATUS", 3)
        interrupted = raises(lambda: dev.setRefSource(UD_REF.EXTERNAL, timeout=600))
        after = received(sim.commands, device=sim.device)[at[0]:]
        following = dev.getRefConfig().RetCode.name
        report(interrupted=interrupted, after=after, next=following)
        """,
        lambda r: r["after"] == [] and r["next"] == "OK",
    ),
    "converter reference wait": (
        """
        from quelvor.qrndev.freqshift import UDConverter
        from quelvor.QRNPublic import UD_REF, DevInterface, QRNDevType
        from sim.converter_sim import ConverterSim
        _testing.set_time_scale(0.01)
        sim = ConverterSim(kind="converter", sn="UDC-INT", ref_follows=False,
                           discovery=False).start()
        dev = UDConverter("UDC-INT", sim.host, QRNDevType.DEV_PIKAR_USB.value,
                          connected(sim.host), DevInterface.LAN)
        dev._initDevStruct()
        at = ctrl_c_during(sim, b"GET_REF_STATUS", 3)
        interrupted = raises(lambda: dev.setRefSource(UD_REF.EXTERNAL, 10000, 600))
        after = received(sim.commands, device=sim.device)[at[0]:]
        following = dev.getRefConfig().RetCode.name
        report(interrupted=interrupted, after=after, next=following)
        """,
        lambda r: r["after"] == [] and r["next"] == "OK",
    ),
    # 20,000 slot entries for the calibration placeholder, which sends nothing: Ctrl-C at the
    # 41st look for it, one before every 64th entry. The entries before it are stored, no later
    # one.
    "slot cell calibration table": (
        """
        from quelvor.qrndev import quadpanel
        from sim.quadpanel_sim import DEV_TYPES, QuinselSim
        sim = QuinselSim(kind="xelt", sn="Q2250A00001-28").start()
        dev = quadpanel.QuinselCellXelt("Q2250A00001-28", sim.host, DEV_TYPES["xelt"],
                                        connected(sim.host))
        _testing.interrupt_after_checks(40)
        interrupted = raises(lambda: dev.getCaliTable(list(range(100, 20100))))
        stored = [key for key in dev._cali_tbl if key != "theta_max"]
        following = dev.getCaliTable([1]).RetCode.name
        report(interrupted=interrupted, stored=stored, next=following)
        """,
        lambda r: r["stored"] == [str(n) for n in range(100, 100 + 41 * 64)] and r["next"] == "OK",
    ),
    # The calibration placeholder of 20,000 slot entries made a Python dict when the result's
    # data is read: Ctrl-C at the 11th look for it, one before every 64th entry. The table is
    # read whole afterwards.
    "slot cell calibration table handed out": (
        """
        from quelvor.qrndev import quadpanel
        from sim.quadpanel_sim import DEV_TYPES, QuinselSim
        sim = QuinselSim(kind="xelt", sn="Q2250A00001-28").start()
        dev = quadpanel.QuinselCellXelt("Q2250A00001-28", sim.host, DEV_TYPES["xelt"],
                                        connected(sim.host))
        result = dev.getCaliTable(list(range(20000)))
        _testing.interrupt_after_checks(10)
        interrupted = raises(lambda: result.RetData)
        table = result.RetData
        report(interrupted=interrupted, size=len(table), last=table["19999"],
               same=table is dev._cali_tbl)
        """,
        lambda r: (
            r["size"] == 20001
            and r["last"]
            == {
                "TX": {"HORIZON": [-8, 0], "VERTICAL": [-8, 0]},
                "RX": {"HORIZON": [-8, 0], "VERTICAL": [-8, 0]},
            }
            and r["same"] is True
        ),
    ),
    # The modes of 20,000 slot entries, read in one exchange and paired with the entries: Ctrl-C
    # at the 101st look for it, which only the pairing's looks between entries reach.
    "slot cell modes of a long slot list": (
        """
        from quelvor.qrndev import quadpanel
        from sim.quadpanel_sim import DEV_TYPES, QuinselSim
        sim = QuinselSim(kind="xelt", sn="Q2250A00001-28").start()
        dev = quadpanel.QuinselCellXelt("Q2250A00001-28", sim.host, DEV_TYPES["xelt"],
                                        connected(sim.host))
        at = len(received(sim.commands, device=sim.device))
        _testing.interrupt_after_checks(100)
        interrupted = raises(lambda: dev.getRFMode(list(range(20000))))
        sent = received(sim.commands, device=sim.device)[at:]
        following = dev.getRFMode([1, 3])
        report(interrupted=interrupted, sent=sent, next=following.RetCode.name,
               slots=list(following.RetData))
        """,
        lambda r: r["sent"] == ["QUERY_TDD 15"] and r["next"] == "OK" and r["slots"] == ["1", "3"],
    ),
    # A batch of 500 commands through the link itself, Ctrl-C with the 10th.
    "batch of commands": (
        """
        from sim.tcp_device import TcpDevice
        def answer(device, command):
            if len(device.commands) == 10:
                _thread.interrupt_main()
            return b"0\\r\\n"
        device = TcpDevice(handler=answer).start()
        conn = connected(device.host)
        interrupted = raises(lambda: conn.sendCmd(["STEP\\r\\n"] * 500, RspType.RSP_STRING))
        sent = len(received(device.commands, device=device))
        following = conn.sendCmd("STEP\\r\\n", RspType.RSP_STRING).RetCode.name
        report(interrupted=interrupted, sent=sent, next=following)
        """,
        lambda r: r["sent"] == 10 and r["next"] == "OK",
    ),
    # Another thread's store holds the controller; the main thread asks it for a pointer and
    # waits. The box holds the store at its 30th entry until the main thread got Ctrl-C, which
    # comes then: the waiting call answers it, sends nothing, and the store goes on whole.
    "waiting for a device": (
        """
        from quelvor.qrndev.surfacectl import RISController
        from sim.surface_sim import SurfaceSim
        sim = SurfaceSim(fw="1.0.0", modules={"1": 28000, "2": 28000}).start()
        sim.reply_delay = 0.005
        dev = RISController("RIS-INT", sim.host, 30, connected(sim.host))
        running, caught, held = threading.Event(), threading.Event(), []
        def ctrl_c_and_hold():
            _thread.interrupt_main()
            held.append(caught.wait(10))
        sim.when(b"SET_PATTERN_ID_PTR", 10, running.set)
        sim.when(b"SET_PATTERN_ID_PTR", 30, ctrl_c_and_hold)
        patterns = {str(i): "%02x" % i * 128 for i in range(100)}
        result = []
        worker = threading.Thread(
            target=lambda: result.append(dev.setMemoryPatterns(patterns, False, 2).RetCode.name))
        worker.start()
        running.wait(10)
        interrupted = raises(lambda: dev.getMemoryPointer(1))
        caught.set()
        worker.join()
        during = [c for c in received(sim.commands, device=sim.device) if c.startswith("SET_RIS_CHANNEL")]
        following = dev.getMemoryPointer(1).RetCode.name
        report(interrupted=interrupted, held=held, worker=result, stored=len(sim.memory[2]),
               channels=during, next=following)
        """,
        lambda r: (
            r["held"] == [True]
            and r["worker"] == ["OK"]
            and r["stored"] == 100
            and r["channels"] == ["SET_RIS_CHANNEL2"]
            and r["next"] == "OK"
        ),
    ),
}


@pytest.mark.parametrize("case", list(CASES))
def test_ctrl_c_ends_a_run_of_exchanges_at_the_next_one(case):
    script, check = CASES[case]
    run = run_child(textwrap.dedent(HELPERS) + textwrap.dedent(script))
    assert run.code == 0, (run.out, run.err)
    lines = [line for line in run.out.splitlines() if line.startswith("REPORT ")]
    assert len(lines) == 1, (run.out, run.err)
    report = json.loads(lines[0][len("REPORT ") :])
    assert report.pop("interrupted") is True, report
    assert check(report), report
