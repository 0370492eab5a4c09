"""The beamformer-box models driven end to end: each band class created by the service from its
device type against the simulated box, its layout, band and accepted types; the board's TC
setter; switched-off operations on a band class; refused device types."""

import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode, _Utils
from quelvor.frontdesk import FrontDesk
from quelvor.linkhub import _TCPConn
from quelvor.qrndev import arraycard, arraymini, arraysingle
from quelvor.qrndev.arraycard import Tavlo, Tavlo28A, disable_methods
from quelvor.qrndev.device import QRNDevType, getDevClassInfo
from sim.beamformer_sim import BeamformerSim
from sim.received import received

T = QRNDevType
LOW, HIGH = [8, 6, 2, 11], [9, 20, 6, 23]
ONE_CHAIN = dict(boards=1, chains=[1], order=[0])
FOUR_BOARDS = dict(boards=4, chains=[4], order=[3, 2, 1, 0])

# class, its module, the device type the service is given, geometry, band, accepted types in
# order, whether a frequency change reloads the beam table.
MODELS = [
    (arraycard.Tavlo28A, T.DEV_TAVLO_28A, ONE_CHAIN, 28, LOW,
     [T.DEV_TAVLO_28A, T.DEV_STRELL_LITE_28A, T.DEV_STRELL_LITE_28A_NI], False),
    (arraycard.Tavlo26A, T.DEV_TAVLO_26A, ONE_CHAIN, 26, LOW,
     [T.DEV_TAVLO_26A, T.DEV_STRELL_LITE_26A], False),
    (arraycard.Tavlo39A, T.DEV_TAVLO_39A, ONE_CHAIN, 39, HIGH,
     [T.DEV_TAVLO_39A, T.DEV_STRELL_LITE_39A], False),
    (arraymini.StrellLite28A, T.DEV_STRELL_LITE_28A, ONE_CHAIN, 28, LOW,
     [T.DEV_STRELL_LITE_28A, T.DEV_TAVLO_28A, T.DEV_STRELL_LITE_28A_NI], True),
    (arraymini.StrellLite28A, T.DEV_STRELL_LITE_28A_NI, ONE_CHAIN, 28, LOW,
     [T.DEV_STRELL_LITE_28A_NI, T.DEV_TAVLO_28A, T.DEV_STRELL_LITE_28A], True),
    (arraymini.StrellLite26A, T.DEV_STRELL_LITE_26A, ONE_CHAIN, 26, LOW,
     [T.DEV_STRELL_LITE_26A, T.DEV_TAVLO_26A], True),
    (arraymini.StrellLite39A, T.DEV_STRELL_LITE_39A, ONE_CHAIN, 39, HIGH,
     [T.DEV_STRELL_LITE_39A, T.DEV_TAVLO_39A], True),
    (arraysingle.StrellOne26A, T.DEV_STRELL_ONE_26A, FOUR_BOARDS, 26, LOW,
     [T.DEV_STRELL_ONE_26A], True),
    (arraysingle.StrellOne28A, T.DEV_STRELL_ONE_28A, FOUR_BOARDS, 28, LOW,
     [T.DEV_STRELL_ONE_28A, T.DEV_STRELL_ONE_28A_NI], True),
    (arraysingle.StrellOne39A, T.DEV_STRELL_ONE_39A, FOUR_BOARDS, 39, HIGH,
     [T.DEV_STRELL_ONE_39A], True),
]  # fmt: skip


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    monkeypatch.chdir(tmp_path)
    _testing.register_device_families()  # other tests may have replaced these registry entries
    yield tmp_path
    _Utils._initRoot(*saved)


@pytest.fixture
def sims():
    started = []

    def start(geometry, sn):
        sim = BeamformerSim(chains=geometry["chains"], ic_order=geometry["order"], sn=sn)
        started.append(sim.start())
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def board(sims):
    """A Tavlo28A on a simulated one-IC box, started up."""
    conns = []

    def make(cls=Tavlo28A, init=True):
        sim = sims(ONE_CHAIN, "TB1")
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        conns.append(conn)
        dev = cls("TB1", sim.host, T.DEV_TAVLO_28A.value, conn)
        if init:
            assert dev._instanceInit().RetCode is RetCode.OK
        sim.commands.clear()
        return dev, sim

    yield make
    for conn in conns:
        conn.closeConnection()


@pytest.mark.parametrize(
    "cls, devtype, geometry, freq, tc, types, reload",
    MODELS,
    ids=lambda v: getattr(v, "name", None),
)
def test_service_creates_each_model_from_its_type(
    workdir, sims, cls, devtype, geometry, freq, tc, types, reload
):
    sim = sims(geometry, "BOX1")
    fd = FrontDesk()
    assert getDevClassInfo(devtype.value)[1] == cls.__name__
    r = fd.initDev("BOX1", sim.host, devtype.value)
    assert r.RetCode is RetCode.OK, r.RetMsg
    dev = fd._FrontDesk__deviceList["BOX1"]
    assert type(dev) is cls
    assert received(sim.commands, device=sim.device)[:2] == ["FW_VER?", "INIT 0"]
    assert dev._getRFLayout() == (geometry["boards"], 1, 4)
    assert (dev._chain_ic_map, dev._ic_order) == (geometry["chains"], geometry["order"])
    assert dev._freq == freq and type(dev._freq) is int
    assert dev._TC_config_defalut == [[tc] * geometry["boards"]]
    assert list(dev._supportDevTypes.items()) == [(t, t.value) for t in types]
    assert dev._load_beam_table is reload
    # The service forwards operations by serial number to the model.
    assert fd.getOperatingFreq("BOX1").RetData == freq
    assert fd.DeInitDev("BOX1").RetCode is RetCode.OK


def test_type_number_of_no_member_fails_construction(sims):
    sim = sims(ONE_CHAIN, "BAD")
    conn = _TCPConn(sim.host)
    assert conn.initConnection()
    try:
        with pytest.raises(ValueError):
            arraysingle.StrellOne39A("BAD", sim.host, 999, conn)
        with pytest.raises(TypeError):
            Tavlo28A("BAD", sim.host, T.DEV_TAVLO_28A.value, connection=conn)
    finally:
        conn.closeConnection()


# ---- the board's TC setter ----------------------------------------------------------------


@pytest.mark.parametrize(
    "args, sent, stored",
    [
        (([8, 6, 2, 9],), "TC_MODULE_CTRL_ 1,0,8,6,2,9", [8, 6, 2, 9]),
        (([8, 6, 2, 9], 2), "TC_MODULE_CTRL_ 1,0,8,6,2,9", [8, 6, 2, 9]),  # same entry as 1
        (([0, 31, 1, 2], 1.9), "TC_MODULE_CTRL_ 1,0,0,31,1,2", [0, 31, 1, 2]),
    ],
)
def test_tc_values_go_to_the_board_entry(board, args, sent, stored):
    dev, sim = board()
    r = dev.setTCConfig(*args)
    assert (r.RetCode, r.RetData) == (RetCode.OK, 0)
    assert received(sim.commands, device=sim.device) == [sent]
    assert dev._TC_config == [[stored]]


def test_tc_values_outside_the_documented_range_are_sent_unchanged(board):
    """The host does not clamp the steps; the simulated device refuses steps beyond 31, and the
    host then keeps the values the device holds."""
    dev, sim = board()
    r = dev.setTCConfig([40, 0, 31, 99])
    assert received(sim.commands, device=sim.device) == ["TC_MODULE_CTRL_ 1,0,40,0,31,99"]
    assert r.RetCode is RetCode.ERROR_BF_TC
    assert dev._TC_config == [[[8, 6, 2, 11]]]


@pytest.mark.parametrize(
    "args, msg",
    [
        (([8, 6, 2],), "Wrong TC config list, please follow to [TXC,TXQ,RXC,RXQ]"),
        (([8, 6, 2, 9, 1],), "Wrong TC config list, please follow to [TXC,TXQ,RXC,RXQ]"),
        (([8, 6, 2, 9], 0), "Invalid board: 0"),
    ],
)
def test_tc_setter_refusals_send_nothing(board, args, msg):
    dev, sim = board()
    before = dev._TC_config
    r = dev.setTCConfig(*args)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_TC, msg)
    assert received(sim.commands, device=sim.device) == [] and dev._TC_config == before


def test_tc_setter_before_start_up_and_refused_by_the_device(board):
    dev, sim = board(init=False)
    assert dev.setTCConfig([1, 2, 3, 4]).RetCode is RetCode.ERROR_BF_TC
    assert received(sim.commands, device=sim.device) == []
    dev, sim = board()
    sim.fail("TC_MODULE_CTRL_", count=1, refuse=3)
    assert dev.setTCConfig([1, 2, 3, 4]).RetCode is RetCode.ERROR_BF_TC
    # The host keeps what the device holds, and reports that (dynamic TC is off).
    assert dev._TC_config == [[[8, 6, 2, 11]]]
    assert dev.queryTCConfig().RetData == [[[8, 6, 2, 11]]]
    # Taken by the device, the values stand.
    assert dev.setTCConfig([1, 2, 3, 4]).RetCode is RetCode.OK
    assert dev.queryTCConfig().RetData == [[[1, 2, 3, 4]]] == sim.tc


@pytest.mark.parametrize("config", [(8, 6, 2, 9), [8, 6, "2\nINIT 0", 9], [8.0, 6, 2, 9]])
def test_tc_setter_takes_a_list_of_integers(board, config):
    dev, sim = board()
    with pytest.raises(TypeError):
        dev.setTCConfig(config)
    assert received(sim.commands, device=sim.device) == []


# ---- switched-off operations --------------------------------------------------------------


def test_board_switches_nothing_off():
    for on in (Tavlo, Tavlo28A):
        assert on.get_disabled_methods() == ()
        assert not on.is_method_disabled("setBeamAngle")
        assert not on.is_method_disabled("setTCConfig")


def test_band_subclass_with_a_switched_off_operation(board):
    @disable_methods("setBeamAngle")
    class X(Tavlo28A):
        pass

    dev, sim = board(X)
    r = dev.setBeamAngle(1, 2, 3)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_NOT_SUPPORT,
        "setBeamAngle is not supported in X",
    )
    assert received(sim.commands, device=sim.device) == []
    assert X.setBeamAngle.__doc__ == "Not supported in X"
    assert X.setBeamAngle.__qualname__ == "X.setBeamAngle"
    assert Tavlo28A.setBeamAngle is not X.setBeamAngle
    assert dev.get_disabled_methods() == ()  # the board's own list


@pytest.mark.parametrize(
    "cls, geometry, reload",
    [(Tavlo, ONE_CHAIN, False), (arraymini.StrellLite, ONE_CHAIN, True),
     (arraysingle.StrellOne, FOUR_BOARDS, True)],
)  # fmt: skip
def test_forms_set_geometry_but_no_band(sims, cls, geometry, reload):
    sim = sims(geometry, "FORM")
    conn = _TCPConn(sim.host)
    assert conn.initConnection()
    try:
        dev = cls("FORM", sim.host, T.DEV_STRELL_ONE_26A.value, conn)
        assert (dev._num_board, dev._chain_ic_map, dev._ic_order) == (
            geometry["boards"], geometry["chains"], geometry["order"])  # fmt: skip
        assert dev._freq == 28 and dev._TC_config_defalut == []
        assert dev._supportDevTypes == {T.DEV_STRELL_ONE_26A: T.DEV_STRELL_ONE_26A.value}
        assert dev._load_beam_table is reload
    finally:
        conn.closeConnection()


# ---- the class information a band logs ------------------------------------------------------


class Renamed(Tavlo28A):
    def _getCurrentDevClassInfo(self):
        return ("elsewhere", "Renamed28")


class ThreeValues(Tavlo28A):
    def _getCurrentDevClassInfo(self):
        return ("a", "b", "c")


class Broken(Tavlo28A):
    def _getCurrentDevClassInfo(self):
        raise LookupError("no class information")


@pytest.mark.parametrize(
    "cls, info, logged",
    [
        (Tavlo28A, ("quelvor.qrndev.arraycard", "Tavlo28A"),
         ["arraybase init", "arraycard init", "Tavlo28A init"]),
        (arraysingle.StrellOne39A, ("quelvor.qrndev.arraysingle", "StrellOne39A"),
         ["arraybase init", "arraysingle init", "StrellOne39A init"]),
        (Renamed, ("elsewhere", "Renamed28"),
         ["arraybase init", "arraycard init", "Renamed28 init"]),
    ],
)  # fmt: skip
def test_band_logs_the_class_name_of_its_class_information(sims, caplog, cls, info, logged):
    caplog.set_level("DEBUG")
    sim = sims(FOUR_BOARDS if cls is arraysingle.StrellOne39A else ONE_CHAIN, "INFO1")
    conn = _TCPConn(sim.host)
    assert conn.initConnection()
    try:
        dev = cls("INFO1", sim.host, T.DEV_TAVLO_28A.value, conn)
        assert dev._getCurrentDevClassInfo() == info
        # The device logger heads its lines with the serial number.
        inits = [r.getMessage() for r in caplog.records if r.getMessage().endswith(" init")]
        assert inits == ["[INFO1] " + line for line in logged]
    finally:
        conn.closeConnection()


@pytest.mark.parametrize("cls, error", [(ThreeValues, ValueError), (Broken, LookupError)])
def test_class_information_that_fails_ends_construction(sims, cls, error):
    sim = sims(ONE_CHAIN, "INFO2")
    conn = _TCPConn(sim.host)
    assert conn.initConnection()
    try:
        with pytest.raises(error):
            cls("INFO2", sim.host, T.DEV_TAVLO_28A.value, conn)
    finally:
        conn.closeConnection()
