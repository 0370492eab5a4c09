"""The result codes of the operations the beamformer box's and the multi-panel cell's lab scripts
call (examples/beamformer_lab.py, examples/quadpanel_lab.py): each row a condition made against
the simulator through the service, as the scripts call the operations; the descriptions name
exactly the codes the rows give."""

import glob
import os
from dataclasses import dataclass
from pathlib import Path

import pytest
from docs_codes import Row, check_row, link_timeout, mismatches
from quelvor.frontdesk import FrontDesk
from quelvor.qrndev.arraymini import StrellLite28A
from quelvor.qrndev.quadpanel import QuinselCellEvb
from quelvor.QRNPublic import POL, BeamType, CellRFMode, RFMode
from sim.beamformer_sim import BeamformerSim
from sim.model import CLOSE, chunks
from sim.quadpanel_sim import QuinselSim
from sim.sample_tables import write_beamformer_tables

BOX, CELL = StrellLite28A, QuinselCellEvb
SN = "BF-DOC-01"
BEAM = {"db": 4.5, "theta": -15, "phi": 0}


@dataclass
class Lab:
    fd: FrontDesk
    sn: str
    sim: object
    root: Path

    def device(self):
        return self.fd._FrontDesk__deviceList[self.sn]


# The lab scripts' steps in their order; a row's stage is how far the lab has gone.
BOX_STEPS = {
    "rf": lambda lab: lab.fd.setRFMode(lab.sn, RFMode.TX),
    "freq": lambda lab: lab.fd.setOperatingFreq(lab.sn, 28),
    "kits": lambda lab: lab.fd.getAAKitList(lab.sn),
    "kit": lambda lab: lab.fd.selectAAKit(lab.sn, "KIT_PLAIN"),
}
CELL_STEPS = {
    "rf": lambda lab: lab.fd.setRFMode(lab.sn, CellRFMode.TX),
    "kit": lambda lab: lab.fd.selectAAKit(lab.sn, "Quinsel2x2"),
}


@pytest.fixture
def lab(tmp_path):
    made = []

    def make(row: Row) -> Lab:
        options = dict(row.options)
        if row.cls is BOX:
            write_beamformer_tables(tmp_path, SN, 1, boards=1, channels=4)
            sim = BeamformerSim(chains=[1], fw=options.get("fw", "1.2.11"), sn=SN).start()
            steps = BOX_STEPS
        else:
            sim = QuinselSim(kind="evb", sn=SN).start()
            steps = CELL_STEPS
        made.append(sim)
        fd = FrontDesk(working_root=str(tmp_path))
        custom = row.stage == "custom"
        assert fd.initDev(SN, sim.host, sim.dev_type, custom).RetCode.name == "OK"
        # A device that does not answer is given up on after three waits of the row's time-out.
        fd.getDeviceConnection(SN).RetData.setConnTimeout(link_timeout(row))
        out = Lab(fd, SN, sim, tmp_path)
        stage = "rf" if custom else row.stage
        for name, step in steps.items():
            if stage in ("", "created"):
                break
            assert step(out).RetCode.name == "OK", name
            if name == stage:
                break
        return out

    yield make
    for sim in made:
        sim.stop()


def edit_table(freq, old, new):
    """A calibration file of the lab's box with one text replaced."""

    def prepare(lab):
        path = lab.root / "files" / f"{SN}_{freq}GHz.csv"
        text = path.read_text()
        assert old in text
        path.write_text(text.replace(old, new))

    return prepare


def break_beam_table(kit):
    def prepare(lab):
        (path,) = glob.glob(str(lab.root / "files" / "BeamTable" / f"*_{kit}.json"))
        Path(path).write_text("{ not json")

    return prepare


def beam_table_unwritable(lab):
    # A folder where the table file goes: the atomic replacement cannot put the file there.
    (path,) = glob.glob(str(lab.root / "files" / "BeamTable" / "*_KIT_PLAIN.json"))
    os.remove(path)
    os.mkdir(path)


def endless_log(lab):
    lab.device()._dump_max_bytes = 4000
    lab.sim.dump_answer = chunks(*([b"x" * 1000] * 200), pause=0.001)


def log_cut_by_the_box(lab):
    lab.sim.dump_answer = chunks(b"bye", then=CLOSE)


def file_in_the_way(lab):
    (lab.root / "devlog").write_text("a file, not a folder")


OLD_FW = (("fw", "1.2.9"),)
SILENT = {"silent": True}
REJECT = {"reject": True}


def R(cls, op, code, why, call, **kw):
    return Row(cls, op, code, why, call, **kw)


# The operations a device on custom calibration refuses (its tables are the caller's own).
CUSTOM_REFUSED = [
    ("getFrequencyList", lambda lab: lab.fd.getFrequencyList(lab.sn)),
    ("setOperatingFreq", lambda lab: lab.fd.setOperatingFreq(lab.sn, 28)),
    ("getDR", lambda lab: lab.fd.getDR(lab.sn, RFMode.TX)),
    ("getAAKitList", lambda lab: lab.fd.getAAKitList(lab.sn)),
    ("selectAAKit", lambda lab: lab.fd.selectAAKit(lab.sn, "KIT_PLAIN")),
    ("setBeamAngle", lambda lab: lab.fd.setBeamAngle(lab.sn, 5, 20, 0)),
    ("setBeamPattern", lambda lab: lab.fd.setBeamPattern(lab.sn, 0, 3, BeamType.BEAM, BEAM)),
    ("getBeamPattern", lambda lab: lab.fd.getBeamPattern(lab.sn, 0, 3)),
    ("setFastParallelMode", lambda lab: lab.fd.setFastParallelMode(lab.sn, True)),
    ("getFastParallelMode", lambda lab: lab.fd.getFastParallelMode(lab.sn)),
]

ROWS = [
    R(BOX, op, "ERROR_METHOD_NOT_SUPPORT", "custom-calibration", call, stage="custom",
      says="not available while the device runs on custom calibration")
    for op, call in CUSTOM_REFUSED
] + [
    # ---- RF mode
    R(BOX, "setRFMode", "ERROR_BF_RFMODE", "no-such-mode",
      lambda lab: lab.fd.setRFMode(lab.sn, 7), says="Invalid RF mode: 7"),
    R(BOX, "setRFMode", "ERROR_BF_RFMODE", "box-refuses",
      lambda lab: lab.fd.setRFMode(lab.sn, RFMode.TX), fault=("TDD", {"refuse": 1}),
      says="return error: 1"),
    R(CELL, "setRFMode", "ERROR_BF_RFMODE", "no-answer",
      lambda lab: lab.fd.setRFMode(lab.sn, CellRFMode.RX), fault=("TDD", SILENT),
      says="return error code: ERROR_SEND_CMD_TIMEOUT"),
    # ---- frequency and tables
    R(BOX, "setOperatingFreq", "ERROR_FREQ_RANGE", "no-calibration-file",
      lambda lab: lab.fd.setOperatingFreq(lab.sn, 30), stage="rf",
      says="Freq: 30 is invalid, available frequency range is [27.5, 28.0, 28.5]"),
    R(BOX, "setOperatingFreq", "ERROR_BF_CALI_PARSE", "no-END-row",
      lambda lab: lab.fd.setOperatingFreq(lab.sn, 28.5), stage="rf",
      prepare=edit_table("28.5", "\nEND", "\n"), says="cali file is broken"),
    R(BOX, "setOperatingFreq", "ERROR_BF_CALI_INCOMPLTE", "another-box",
      lambda lab: lab.fd.setOperatingFreq(lab.sn, 27.5), stage="rf",
      prepare=edit_table("27.5", f"SN,{SN}\n", "SN,OTHER-BOX\n"), says="Wrong SN!"),
    R(CELL, "setOperatingFreq", "ERROR_FREQ_RANGE", "not-in-the-fixed-list",
      lambda lab: lab.fd.setOperatingFreq(lab.sn, 31), stage="rf",
      says="Freq: 31 is invalid, available frequency range is "
           "[26.5, 27.0, 27.5, 28.0, 28.5, 29.0, 29.5]"),
    R(CELL, "setOperatingFreq", "ERROR_METHOD_NOT_SUPPORT", "custom-calibration",
      lambda lab: lab.fd.setOperatingFreq(lab.sn, 28), stage="custom",
      says="not available while the device runs on custom calibration"),
    R(BOX, "getDR", "ERROR", "before-setOperatingFreq",
      lambda lab: lab.fd.getDR(lab.sn, RFMode.TX), stage="rf",
      says="Exception from calling: getDR"),
    R(BOX, "getCOMDR", "ERROR", "before-setOperatingFreq",
      lambda lab: lab.fd.getCOMDR(lab.sn), stage="rf", says="Exception from calling: getCOMDR"),
    R(BOX, "getELEDR", "ERROR", "before-setOperatingFreq",
      lambda lab: lab.fd.getELEDR(lab.sn), stage="rf", says="Exception from calling: getELEDR"),
    R(BOX, "selectAAKit", "ERROR_BF_NO_AAKIT", "before-getAAKitList",
      lambda lab: lab.fd.selectAAKit(lab.sn, "KIT_PLAIN"), stage="freq",
      says="There is NOT matched AAKit name: KIT_PLAIN"),
    R(CELL, "selectAAKit", "ERROR_BF_NO_AAKIT", "unknown-kit",
      lambda lab: lab.fd.selectAAKit(lab.sn, "KIT_NONE"), stage="rf",
      says="There is NOT matched AAKit name: KIT_NONE"),
    R(BOX, "selectAAKit", "ERROR_BF_BEAM", "broken-beam-table",
      lambda lab: lab.fd.selectAAKit(lab.sn, "KIT_TILTED"), stage="kits",
      prepare=break_beam_table("KIT_TILTED"), says="BeamTable loading exception"),
    # ---- beam by angle
    R(BOX, "setBeamAngle", "ERROR_BF_RFMODE", "before-setRFMode",
      lambda lab: lab.fd.setBeamAngle(lab.sn, 5, 20, 0), says="Please call setRFMode() first"),
    R(CELL, "setBeamAngle", "ERROR_BF_BEAM", "cell-before-setRFMode",
      lambda lab: lab.fd.setBeamAngle(lab.sn, 3, 15, 0, POL.HORIZON),
      says="No channel configuration in RF mode STANDBY"),
    R(BOX, "setBeamAngle", "ERROR_BF_AAKIT", "before-selectAAKit",
      lambda lab: lab.fd.setBeamAngle(lab.sn, 5, 20, 0), stage="kits",
      says="Fail to getAAKitInfo, please call selectAAKit() first"),
    R(BOX, "setBeamAngle", "ERROR_BF_GAIN", "off-the-grid",
      lambda lab: lab.fd.setBeamAngle(lab.sn, 5.3, 20, 0), stage="kit",
      says="Gain:5.3 must be multiples of 0.5 db!"),
    R(BOX, "setBeamAngle", "ERROR_BF_GAIN", "above-getDR",
      lambda lab: lab.fd.setBeamAngle(lab.sn, 9, 20, 0), stage="kit",
      says="Gain:9.0 > Max DR:7.0"),
    R(BOX, "setBeamAngle", "ERROR_BF_BEAM", "theta-beyond-the-kit",
      lambda lab: lab.fd.setBeamAngle(lab.sn, 5, 70, 0), stage="kit",
      says="Set BeamAngle: Invalid theta: 70"),
    R(BOX, "setBeamAngle", "ERROR_BF_BEAM", "box-refuses",
      lambda lab: lab.fd.setBeamAngle(lab.sn, 5, 20, 0), stage="kit",
      fault=("MODULE_CTRL_", {"refuse": 1}), says="with TX mode return: (1)"),
    R(CELL, "setBeamAngle", "ERROR_BF_BEAM", "no-answer",
      lambda lab: lab.fd.setBeamAngle(lab.sn, 3, 15, 0, POL.HORIZON), stage="kit",
      fault=("CH_MODULE_CTRL", SILENT), says="ERROR_SEND_CMD_TIMEOUT"),
    # ---- read-back
    R(BOX, "getBeamGainList", "ERROR_BF_RFMODE", "before-setRFMode",
      lambda lab: lab.fd.getBeamGainList(lab.sn), says="Please call setRFMode() first"),
    R(CELL, "getBeamGainList", "ERROR_BF_BEAM", "cell-before-setRFMode",
      lambda lab: lab.fd.getBeamGainList(lab.sn, POL.HORIZON),
      says="No channel configuration in RF mode STANDBY"),
    R(CELL, "getBeamGainList", "ERROR_CMD", "both-planes",
      lambda lab: lab.fd.getBeamGainList(lab.sn, POL.DUAL), stage="rf",
      says="Not allow to get dual polarization"),
    R(BOX, "getBeamPhaseList", "ERROR_BF_RFMODE", "before-setRFMode",
      lambda lab: lab.fd.getBeamPhaseList(lab.sn), says="Please call setRFMode() first"),
    R(CELL, "getBeamPhaseList", "ERROR_BF_BEAM", "cell-before-setRFMode",
      lambda lab: lab.fd.getBeamPhaseList(lab.sn, POL.HORIZON),
      says="No channel configuration in RF mode STANDBY"),
    R(CELL, "getBeamPhaseList", "ERROR_CMD", "no-plane",
      lambda lab: lab.fd.getBeamPhaseList(lab.sn, 0), stage="rf",
      says="Please assign polarization"),
    # ---- stored beams
    R(BOX, "setBeamPattern", "ERROR_BF_BEAM", "id-65",
      lambda lab: lab.fd.setBeamPattern(lab.sn, RFMode.TX, 65, BeamType.BEAM, BEAM),
      stage="kit", says="Invaid beam id: 65"),
    R(BOX, "setBeamPattern", "ERROR_BF_BEAM", "no-such-mode",
      lambda lab: lab.fd.setBeamPattern(lab.sn, 5, 3, BeamType.BEAM, BEAM), stage="kit",
      says="SetBeamPattern exception"),
    R(BOX, "setBeamPattern", "ERROR_BF_BEAM", "theta-beyond-the-kit",
      lambda lab: lab.fd.setBeamPattern(
          lab.sn, RFMode.TX, 3, BeamType.BEAM, {"db": 4.5, "theta": -70, "phi": 0}),
      stage="kit", says="Invalid theta: -70"),
    R(BOX, "setBeamPattern", "ERROR_BF_GAIN", "above-getDR",
      lambda lab: lab.fd.setBeamPattern(
          lab.sn, RFMode.TX, 3, BeamType.BEAM, {"db": 9, "theta": -15, "phi": 0}),
      stage="kit", says="Gain:9.0 > Max DR:7.0"),
    R(BOX, "setBeamPattern", "ERROR_BF_BEAM_FILE", "file-cannot-be-written",
      lambda lab: lab.fd.setBeamPattern(lab.sn, RFMode.TX, 3, BeamType.BEAM, BEAM),
      stage="kit", prepare=beam_table_unwritable, says="BeamFile saving exception"),
    R(BOX, "setBeamPattern", "ERROR", "before-setOperatingFreq",
      lambda lab: lab.fd.setBeamPattern(lab.sn, RFMode.TX, 3, BeamType.BEAM, BEAM),
      stage="rf", says="Exception from calling: setBeamPattern"),
    R(BOX, "getBeamPattern", "ERROR_BF_BEAM", "id-65",
      lambda lab: lab.fd.getBeamPattern(lab.sn, RFMode.TX, 65), stage="kit",
      says="Invaid beam id: 65"),
    R(BOX, "getBeamPattern", "ERROR", "before-setOperatingFreq",
      lambda lab: lab.fd.getBeamPattern(lab.sn, RFMode.TX, 3), stage="rf",
      says="Exception from calling: getBeamPattern"),
    # ---- beam memory
    R(BOX, "setFastParallelMode", "ERROR_FW_NOT_SUPPORT", "firmware-1.2.9",
      lambda lab: lab.fd.setFastParallelMode(lab.sn, True), stage="kit", options=OLD_FW,
      says="please upgrade FW to v1.2.10 or later"),
    R(BOX, "setFastParallelMode", "ERROR_BF_BEAM", "beam-refused",
      lambda lab: lab.fd.setFastParallelMode(lab.sn, True), stage="kit",
      fault=("BEAM_PATTERN_STORE_TDBS_", {"refuse": 1}), says="return: (1)"),
    R(BOX, "setFastParallelMode", "ERROR_BF_BEAM", "switch-refused",
      lambda lab: lab.fd.setFastParallelMode(lab.sn, True), stage="kit",
      fault=("FAST_BEAM_MODE_", {"refuse": 1}), says="_setFastBeamMode(True) failed: 1"),
    R(BOX, "setFastParallelMode", "ERROR", "before-setOperatingFreq",
      lambda lab: lab.fd.setFastParallelMode(lab.sn, True), stage="rf",
      says="Exception from calling: setFastParallelMode"),
    R(BOX, "getFastParallelMode", "ERROR_FW_NOT_SUPPORT", "firmware-1.2.9",
      lambda lab: lab.fd.getFastParallelMode(lab.sn), options=OLD_FW,
      says="please upgrade FW to v1.2.10 or later"),
    R(BOX, "getFastParallelMode", "ERROR_SEND_CMD_TIMEOUT", "no-answer",
      lambda lab: lab.fd.getFastParallelMode(lab.sn), fault=("QUERY_TDBS_SWITCH", SILENT),
      says="timed out"),
    R(BOX, "getFastParallelMode", "ERROR_SEND_CMD", "rejected",
      lambda lab: lab.fd.getFastParallelMode(lab.sn), fault=("QUERY_TDBS_SWITCH", REJECT),
      says="Wrong response(0xFF)"),
    # ---- device log
    R(BOX, "exportDevLog", "WARNING", "stopped-at-its-limit",
      lambda lab: lab.fd.exportDevLog(lab.sn, str(lab.root / "devlog")), prepare=endless_log,
      says="Device log dump stopped at its limit (4000 bytes"),
    R(BOX, "exportDevLog", "ERROR_EXPORT_LOG", "box-ends-the-link",
      lambda lab: lab.fd.exportDevLog(lab.sn, str(lab.root / "devlog")),
      prepare=log_cut_by_the_box, says="Device log dump cut short"),
    R(BOX, "exportDevLog", "ERROR_EXPORT_LOG", "folder-is-a-file",
      lambda lab: lab.fd.exportDevLog(lab.sn, str(lab.root / "devlog")),
      prepare=file_in_the_way, says="exception"),
    # ---- the cell's own operations
    R(CELL, "getOperatingStatus", "ERROR_BF_STATE", "short-reply",
      lambda lab: lab.fd.getOperatingStatus(lab.sn), fault=("STAT:OPER?", {"reply": "1,2,3"}),
      says="FW returns the wrong numbers of operating status"),
    R(CELL, "getOperatingStatus", "ERROR_SEND_CMD_TIMEOUT", "no-answer",
      lambda lab: lab.fd.getOperatingStatus(lab.sn), fault=("STAT:OPER?", SILENT),
      says="timed out"),
    R(CELL, "getOperatingStatus", "ERROR_SEND_CMD", "rejected",
      lambda lab: lab.fd.getOperatingStatus(lab.sn), fault=("STAT:OPER?", REJECT),
      says="Wrong response(0xFF)"),
    R(CELL, "switchChannel", "ERROR_CMD_PARAM", "negative-channel",
      lambda lab: lab.fd.switchChannel(lab.sn, -1, True, POL.HORIZON), stage="rf",
      says="Invalid channel: -1"),
    R(CELL, "switchChannel", "ERROR_BF_BEAM", "cell-refuses",
      lambda lab: lab.fd.switchChannel(lab.sn, 2, True, POL.HORIZON), stage="rf",
      fault=("CH_MODULE_CTRL", {"refuse": 1}), says="return: (1)"),
    R(CELL, "switchChannel", "ERROR", "before-setRFMode",
      lambda lab: lab.fd.switchChannel(lab.sn, 2, True, POL.HORIZON),
      says="Exception from calling: switchChannel"),
    R(CELL, "setIcComGain", "ERROR_CMD", "standby",
      lambda lab: lab.fd.setIcComGain(lab.sn, POL.DUAL, 1, -5.0),
      says="STANDBY mode not support to assign common gain"),
    R(CELL, "setIcComGain", "ERROR_CMD", "no-answer",
      lambda lab: lab.fd.setIcComGain(lab.sn, POL.DUAL, 1, -5.0), stage="rf",
      fault=("COM_CH_IC_CTRL", SILENT), says="error code: ERROR_SEND_CMD_TIMEOUT"),
    R(CELL, "setIcComGain", "ERROR_BF_GAIN", "outside-getCOMDR",
      lambda lab: lab.fd.setIcComGain(lab.sn, POL.DUAL, 1, 99), stage="rf",
      says="common_gain:99.0 not in range"),
    R(CELL, "getOperatingConfig", "ERROR_BF_RFMODE", "standby",
      lambda lab: lab.fd.getOperatingConfig(lab.sn, CellRFMode.STANDBY),
      says="STANDBY not support get config"),
    R(CELL, "getOperatingConfig", "ERROR_SEND_CMD", "short-reply",
      lambda lab: lab.fd.getOperatingConfig(lab.sn, CellRFMode.TX),
      fault=("QUERY_MODULE_CH_CONFIG", {"reply": "1,2,3"}),
      says="Response length not match"),
    R(CELL, "getOperatingConfig", "ERROR_SEND_CMD_TIMEOUT", "no-answer",
      lambda lab: lab.fd.getOperatingConfig(lab.sn, CellRFMode.TX),
      fault=("QUERY_MODULE_CH_CONFIG", SILENT), says="timed out"),
]  # fmt: skip

# The operations the two lab scripts call, by class (and the box's gain ranges, whose
# descriptions give their shapes).
LAB_OPS = [
    (BOX, op)
    for op in (
        "setRFMode getFrequencyList setOperatingFreq getDR getCOMDR getELEDR getAAKitList "
        "selectAAKit "
        "setBeamAngle getBeamGainList getBeamPhaseList getBeamIdStorage setBeamPattern "
        "getBeamPattern setFastParallelMode getFastParallelMode exportDevLog"
    ).split()
] + [
    (CELL, op)
    for op in (
        "getOperatingStatus setRFMode getFrequencyList setOperatingFreq getAAKitList "
        "selectAAKit getDR setBeamAngle getBeamGainList switchChannel setIcComGain "
        "getOperatingConfig exportDevLog"
    ).split()
]


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_the_condition_gives_the_code(lab, row):
    check_row(row, lab(row))


def test_the_descriptions_name_the_codes_the_rows_give():
    assert mismatches(LAB_OPS, ROWS) == {}
