"""Strell with the library's own calibration manager and calibration files: start-up that reads
the table, the frequency change and a steered beam whose chain command carries the table's
steps; a missing table at start-up. The antenna kit is the in-memory one of conftest."""

import logging

import pytest
from quelvor.commonkit import RetCode, RetType, _Utils
from quelvor.qrndev.arraybase import Strell
from quelvor.qrndev.calibstore import (
    AAKitTableManager,
    BeamPatternTableManager,
    BeamType,
    CalibrationTableManager,
)
from quelvor.qrndev.device import DevInitState
from quelvor.QRNPublic import QRNDevType, RFMode
from sim import calfiles

SN = "D2252E058-28"


@pytest.fixture
def files(tmp_path):
    root, files, logs = tmp_path, tmp_path / "files", tmp_path / "log"
    files.mkdir()
    logs.mkdir()
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    _Utils._initRoot(str(root), str(files), str(logs))
    yield files
    _Utils._initRoot(*saved)


def calibration(files, freq=28):
    """A one-IC table: DR up to 7 dB (TX), two common steps, element data for 5 dB at every
    5-degree phase: gain step 2 + step, phase step phase / 5 + channel."""
    data = [
        calfiles.data_row(mode, 1, 1, ch, 5, ph, step, (2 + step, ph // 5 + ch, 0.1 * step, 0.0))
        for mode in ("TX", "RX")
        for ch in range(1, 5)
        for ph in range(0, 360, 5)
        for step in (1, 2)
    ]
    rows = calfiles.table_rows(SN, freq, data=data)
    return calfiles.write_rows(files / f"{SN}_{freq}GHz.csv", rows)


@pytest.fixture
def loaded_box(make_box, files):
    calibration(files, 28)
    calibration(files, 27)
    box = make_box(init=False)
    box.dev._supportDevTypes = {QRNDevType.DEV_STRELL_LITE_28A: int(QRNDevType.DEV_STRELL_LITE_28A)}
    return box


def test_startup_reads_the_calibration_table(loaded_box):
    dev = loaded_box.dev
    dev._pre_load_table = True
    dev._instanceInit()  # the kit files are the kit store's business; the table is read first
    assert type(dev._cali_mgt).__name__ == "CalibrationTableManager"
    assert dev._ui_config["TX"]["GAIN"] == [[[7.0] * 4]]  # the top of the TX range
    assert "TC_MODULE_CTRL_ 1,0,8,6,2,11" in loaded_box.sent()


def test_frequency_kit_and_a_steered_beam(loaded_box, fake_kit, caplog):
    dev = loaded_box.dev
    assert dev._instanceInit().RetCode is RetCode.OK
    assert sorted(dev.getFrequencyList().RetData) == [27, 28]
    assert dev.setOperatingFreq(27).RetCode is RetCode.OK
    assert dev.getOperatingFreq().RetData == 27
    dev._aakit_mgt = fake_kit(4)
    assert dev.setRFMode(RFMode.TX).RetCode is RetCode.OK
    loaded_box.clear()
    with caplog.at_level(logging.INFO):
        r = dev.setBeamAngle(5, 0, 0)
    assert r.RetCode is RetCode.OK, r.RetMsg
    (text,) = loaded_box.sent()
    fields = [int(v) for v in text.split(" ", 1)[1].split(",")]
    # Board offsets 0, 1, 2, 3 snap to 0, 0, 0, 5; step 1 is the cheaper one.
    assert fields == [1, 1, 0, 0, 0, 0, 0, 1, 2, 3, 5, 3, 3, 3, 3, 1]


def test_a_missing_calibration_table_stops_startup(make_box, files):
    class Lite(Strell):
        def __init__(self, *args):
            super().__init__(*args)
            self._pre_load_table = True

    box = make_box(cls=Lite, init=False)
    r = box.dev._instanceInit()
    assert r.RetCode is RetCode.ERROR_BF_CALI_PATH
    assert box.dev._dev_state is DevInitState.ST_CALI_TABLE


def test_kit_files_load_and_steer(loaded_box, files):
    """The library's own kit store: the kit file of the box's type is loaded at start-up, an
    other type's file is skipped, and the selected kit's offsets reach the chain command."""
    from sim.beamformer_tables import write_kit

    lite = int(QRNDevType.DEV_STRELL_LITE_28A)
    write_kit(files, "PLAIN", lite, 4)
    write_kit(files, "SHIFTED", lite, 4, offset_tx=[0, 5, 10, 15])
    write_kit(files, "OTHER", lite + 1, 4)
    dev = loaded_box.dev
    dev._pre_load_table = True
    assert dev._instanceInit().RetCode is RetCode.OK
    assert type(dev._aakit_mgt).__name__ == "AAKitTableManager"
    assert dev._aakit_mgt.getAAKitList().RetData == ["PLAIN", "SHIFTED"]
    assert dev.setRFMode(RFMode.TX).RetCode is RetCode.OK
    sent = {}
    for kit in ("PLAIN", "SHIFTED"):
        assert dev.selectAAKit(kit).RetCode is RetCode.OK
        loaded_box.clear()
        r = dev.setBeamAngle(5, 0, 0)
        assert r.RetCode is RetCode.OK, r.RetMsg
        (text,) = loaded_box.sent()
        sent[kit] = [int(v) for v in text.split(" ", 1)[1].split(",")]
    # The same steps as with the in-memory kit of zero offsets.
    assert sent["PLAIN"] == [1, 1, 0, 0, 0, 0, 0, 1, 2, 3, 5, 3, 3, 3, 3, 1]
    # Phase steps are phase / 5 + channel: kit offsets 0, 5, 10, 15 on top of the board
    # offsets 0, 1, 2, 3 snap to 0, 5, 10, 20 degrees.
    assert sent["SHIFTED"][7:11] == [1, 3, 5, 8]


# ---- the managers: the library's in C++, a script's own through Python ----------------------


def test_the_device_makes_and_keeps_the_librarys_managers(loaded_box):
    dev = loaded_box.dev
    assert dev._instanceInit().RetCode is RetCode.OK
    cali = dev._cali_mgt
    assert type(cali) is CalibrationTableManager and dev._cali_mgt is cali
    assert cali._num_board == 1  # the device's layout, handed over when it was made
    # A forced load reuses it; a kit load makes a new kit store each time.
    kit = dev._aakit_mgt
    assert dev._loadCalibrationTable(True).RetCode is RetCode.OK
    assert dev._cali_mgt is cali
    assert dev._loadAAKitTable().RetCode is RetCode.OK
    assert type(dev._aakit_mgt) is AAKitTableManager and dev._aakit_mgt is not kit
    assert dev._beam_mgt is None
    assert dev._loadBeamPatternTable().RetCode is RetCode.OK
    assert type(dev._beam_mgt) is BeamPatternTableManager
    # The device's forwarded operations reach the same objects.
    assert dev.getFrequencyList().RetData == cali.getFrequencyList().RetData


def test_a_script_manager_of_a_subclass_is_called_through_python(loaded_box):
    """An object of exactly the library's class is used in C++; any other object, a subclass of
    the library's class included, through its Python operations."""
    calls = []

    class Counting(CalibrationTableManager):
        def getFrequencyList(self, force_refresh=False):
            calls.append("getFrequencyList")
            return super().getFrequencyList(force_refresh)

    dev = loaded_box.dev
    assert dev._instanceInit().RetCode is RetCode.OK
    own = Counting(SN, 28, dev._getRFLayout)
    dev._cali_mgt = own
    assert dev._cali_mgt is own
    assert dev.setOperatingFreq(27).RetCode is RetCode.OK
    assert calls == ["getFrequencyList"]
    plain = CalibrationTableManager(SN, 28, dev._getRFLayout)
    dev._cali_mgt = plain
    assert dev._cali_mgt is plain
    assert dev.setOperatingFreq(28).RetCode is RetCode.OK
    dev._cali_mgt = None
    assert dev._cali_mgt is None


def test_a_family_answers_the_hooks_the_managers_reach_through_the_device(loaded_box, files):
    """A family's own _getRFLayout, getFrequencyList and _checkBeam are the ones the tables use."""
    seen = []

    class Family(Strell):
        def _getRFLayout(self):
            seen.append("layout")
            return super()._getRFLayout()

        def getFrequencyList(self, force_refresh=False):
            seen.append("frequencies")
            return RetType(RetCode.OK, None, [27])

        def _checkBeam(self, mode, gain_db, theta, phi, polar):
            seen.append(("beam", mode, gain_db))
            return RetType(RetCode.OK, None, (gain_db, theta, phi))

    sim = loaded_box.sim
    dev = Family(SN, sim.host, 1, loaded_box.conn)
    dev._chain_ic_map = [1]
    dev._supportDevTypes = {QRNDevType.DEV_STRELL_LITE_28A: 1}
    assert dev._instanceInit().RetCode is RetCode.OK
    assert dev._cali_mgt is not None and "layout" in seen
    assert dev.setOperatingFreq(28).RetCode is RetCode.ERROR_FREQ_RANGE  # the family's list
    assert dev.setOperatingFreq(27).RetCode is RetCode.OK
    assert "frequencies" in seen
    assert dev._loadBeamPatternTable().RetCode is RetCode.OK
    r = dev.setBeamPattern(RFMode.TX, 1, BeamType.BEAM, {"db": 4, "theta": 1, "phi": 2}, save=False)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert ("beam", RFMode.TX, 4) in seen


def test_a_beam_store_kept_after_its_device_refuses_the_device_checks(loaded_box, caplog):
    """The store's checks are the device's: a store a script keeps after the device is gone
    refuses every beam instead of calling into it."""
    import gc

    dev = loaded_box.dev
    assert dev._instanceInit().RetCode is RetCode.OK
    assert dev._loadCalibrationTable(True).RetCode is RetCode.OK
    assert dev._loadBeamPatternTable().RetCode is RetCode.OK
    store = dev._beam_mgt
    loaded_box.dev = dev = None
    gc.collect()
    r = store.setBeamPattern(RFMode.TX, 1, BeamType.BEAM, {"db": 4, "theta": 1, "phi": 2})
    assert r.RetCode is not RetCode.OK
    assert any("device of this beam table is gone" in m for m in caplog.text.splitlines())
    assert store.getBeamPattern(RFMode.TX, 1).RetData["beam_type"] == BeamType.CHANNEL.value
