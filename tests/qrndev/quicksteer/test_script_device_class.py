"""A script's fast-beam device class on the device base and the mix-in, as the dual box is made:
the class statement works, a class with all six abstract operations is instantiated and the
mix-in's own operations run through its entries against the simulated box, and a class without
one of them cannot be instantiated (abc's own TypeError)."""

import abc

import pytest
from quelvor.commonkit import RetCode
from quelvor.linkhub import _TCPConn
from quelvor.qrndev.device import Device
from quelvor.qrndev.quicksteer import QuickSteer
from quelvor.qrndev.steerbank import StrellDuoSteerBank
from quelvor.QRNPublic import FBSMode, QRNDevType, RFMode, ThetaPhiAngle
from sim.duo_sim import DuoSim
from sim.received import received
from sim.timeouts import ANSWER

SIX = sorted(QuickSteer.__abstractmethods__)  # the six names: test_quick_steer.py


class ScriptBox(Device, QuickSteer):
    """A script's box: the fast-beam entries merged into its table, its tables in a store."""

    stores_made = 0

    def _initDevCmd(self):
        super()._initDevCmd()
        # The device base sends an entry's word and its argument as they stand; this box takes a
        # blank between them.
        for key, (word, kind) in self._fbs_cmd_dict().items():
            self._cmd_list[key] = (word + " ", kind)

    def _create_beam_pattern_mgr(self):
        type(self).stores_made += 1
        return StrellDuoSteerBank(self.is_web_mode)

    def getFastBeamGain(self, rf_mode, beam_id):
        return self.beam_pattern_mgr.getTDBSBeamPattern(rf_mode, beam_id)

    def getFastBeamPattern(self, beam_id):
        return self.beam_pattern_mgr.getFBSBeamPattern(beam_id)

    def setFastBeamGain(self, rf_mode, beam_id, enable, com_gain=0, ele_gain=0):
        return self.beam_pattern_mgr.setTDBSBeamPattern(
            rf_mode, beam_id, enable=enable, com_gain_db=com_gain, ele_gain_db=ele_gain
        )

    def setFastBeamPatternThetaPhi(self, beam_id, rf_freq, theta, phi):
        return self.beam_pattern_mgr.setFBSBeamPattern(
            beam_id, freq=rf_freq, theta_phi_deg=ThetaPhiAngle(theta, phi)
        )

    def setFastBeamPatternAzEl(self, beam_id, rf_freq, azimuth, elevation):
        return self.beam_pattern_mgr.setFBSBeamPattern(
            beam_id, freq=rf_freq, az_el_deg=(azimuth, elevation)
        )


@pytest.fixture
def box_sim():
    sim = DuoSim(sn="SCRIPT-1").start()
    conn = _TCPConn(sim.host)
    assert conn.initConnection()
    conn.setConnTimeout(ANSWER)
    yield sim, conn
    conn.closeConnection()
    sim.stop()


def test_a_complete_script_class_is_made_and_runs_the_mixins_operations(box_sim, fast_clock):
    sim, conn = box_sim
    dev = ScriptBox("SCRIPT-1", sim.host, QRNDevType.DEV_STRELL_DUO, conn)
    assert isinstance(dev, QuickSteer) and isinstance(dev, Device)
    assert ScriptBox.__abstractmethods__ == frozenset()
    assert dev.external_control_enabled is False and dev._beam_pattern_mgr is None
    sim.clear()
    # Fast parallel mode through the script's own entries; the flag follows on success.
    r = dev.setFastParallelMode(True)
    assert (r.RetCode, r.RetData) == (RetCode.OK, None)
    assert dev.external_control_enabled is True
    assert dev.getFastParallelMode().RetData is True
    assert sim.sent("ExtCtrl_EN") == [f"ExtCtrl_EN 1,{int(FBSMode.FULL_GAIN_PHASE)}"]
    assert dev.setFastParallelMode(0, 7).RetCode is RetCode.OK
    assert dev.external_control_enabled is False and sim.ext_ctrl == (0, 7)
    # The store: made by the script's operation on the first read, the same one afterwards.
    made = ScriptBox.stores_made
    store = dev.beam_pattern_mgr
    assert dev.beam_pattern_mgr is store and dev._beam_pattern_mgr is store
    assert ScriptBox.stores_made == made + 1
    assert dev.setFastBeamPatternThetaPhi(3, 28000000, 10, 20).RetCode is RetCode.OK
    assert dev.getFastBeamPattern(3).RetData.theta_phi_deg == ThetaPhiAngle(10, 20)
    assert dev.setFastBeamGain(RFMode.TX, 2, True, 3, 1).RetCode is RetCode.OK
    # The erase and the mix-in's own upload: the storage sequence around nothing, a reboot.
    sim.clear()
    assert dev.eraseFastBeamConfig().RetCode is RetCode.OK
    r = dev.syncFastBeamConfig()
    assert r.RetCode is RetCode.OK
    assert list(received(sim.commands, device=sim.device)) == [
        "BEAM_PATTERN_STORE_EN 1",
        "BEAM_PATTERN_ERASE",
        "BEAM_PATTERN_STORE_EN 0",
        "BEAM_PATTERN_APPLY_BFIC",
        "BEAM_PATTERN_STORE_EN 1",
        "BEAM_PATTERN_ERASE",
        "REBOOT",
        "BEAM_PATTERN_STORE_EN 0",
        "BEAM_PATTERN_APPLY_BFIC",
    ]


def test_a_script_classs_entries_take_user_delay_by_name(box_sim, fast_clock):
    sim, conn = box_sim
    dev = ScriptBox("SCRIPT-1", sim.host, QRNDevType.DEV_STRELL_DUO, conn)
    sim.clear()
    assert dev._setBeamPatternEnable("1", user_delay=0.5).RetCode is RetCode.OK
    assert dev._eraseBeamPattern(user_delay=2).RetCode is RetCode.OK
    assert dev._reboot(user_delay=1).RetCode is RetCode.OK
    with pytest.raises(TypeError, match="unexpected keyword argument 'pause'"):
        dev._reboot(pause=1)
    assert list(received(sim.commands, device=sim.device)) == [
        "BEAM_PATTERN_STORE_EN 1",
        "BEAM_PATTERN_ERASE",
        "REBOOT",
    ]


# The mix-in's own operations with their declared parameters, and wrong calls (after the device):
# too many arguments, too few, a keyword of no parameter, a parameter given twice, self by name.
MIXIN_OWN = {
    "getFastParallelMode": "(self)",
    "setFastParallelMode": "(self, toEnable, fbs_mode=None)",
    "eraseFastBeamConfig": "(self)",
    "syncFastBeamConfig": "(self)",
}
WRONG_CALLS = [
    ((1,), {}),
    ((True, 1, 2), {}),
    ((), {}),
    ((), {"bogus": 1}),
    ((True,), {"toEnable": False}),
    ((), {"self": None}),
    ((), {"\udc80": 1}),
]


def python_words(name, parameters, args, kwargs):
    """What a def of those parameters in the mix-in raises for the call, or None if it takes it."""
    ns = {}
    exec(f"def {name}{parameters}: pass", ns)
    f = ns[name]
    f.__qualname__ = "QuickSteer." + name
    try:
        f(*args, **kwargs)
    except TypeError as e:
        return str(e)
    return None


def test_a_wrong_call_of_the_mixins_own_operations_is_refused_in_pythons_words(box_sim):
    """On a script's device, and through the mix-in itself, each of the mix-in's own operations
    refuses a call its declared signature does not take as a def of that signature in the mix-in
    would ("QuickSteer.getFastParallelMode() takes 1 positional argument but 2 were given"),
    before anything is sent."""
    sim, conn = box_sim
    dev = ScriptBox("SCRIPT-1", sim.host, QRNDevType.DEV_STRELL_DUO, conn)
    sim.clear()
    compared = 0
    for name, parameters in MIXIN_OWN.items():
        for args, kwargs in WRONG_CALLS:
            want = python_words(name, parameters, (dev, *args), kwargs)
            if want is None:
                continue
            # The device's method, and the operation as its class and the mix-in hold it.
            for call, given in [
                (getattr(dev, name), args),
                (getattr(ScriptBox, name), (dev, *args)),
                (getattr(QuickSteer, name), (dev, *args)),
            ]:
                with pytest.raises(TypeError) as refused:
                    call(*given, **kwargs)
                assert str(refused.value) == want, (name, args, kwargs)
                compared += 1
    assert compared >= 60
    assert list(received(sim.commands, device=sim.device)) == []


def test_a_refused_switch_keeps_the_flag_of_a_script_class(box_sim):
    sim, conn = box_sim
    dev = ScriptBox("SCRIPT-1", sim.host, QRNDevType.DEV_STRELL_DUO, conn)
    sim.fail("ExtCtrl_EN", refuse=True)
    r = dev.setFastParallelMode(True)
    assert r.RetCode is not RetCode.OK
    assert dev.external_control_enabled is False and "external_control_enabled" not in vars(dev)


@pytest.mark.parametrize("missing", SIX)
def test_a_script_class_without_one_of_the_six_cannot_be_instantiated(box_sim, missing):
    sim, conn = box_sim
    ns = {n: ScriptBox.__dict__[n] for n in SIX if n != missing}
    Partial = type("Partial", (Device, QuickSteer), ns)
    assert Partial.__abstractmethods__ == {missing}
    # abc's own refusal of a class with the same abstract operation left.
    reference = type("Partial", (abc.ABC,), {missing: abc.abstractmethod(lambda self: None)})
    with pytest.raises(TypeError) as expected:
        reference()
    sim.clear()
    with pytest.raises(TypeError) as refused:
        Partial("SCRIPT-1", sim.host, QRNDevType.DEV_STRELL_DUO, conn)
    assert str(refused.value) == str(expected.value)
    assert list(received(sim.commands, device=sim.device)) == []
    # A subclass that supplies it is made as any device is.
    Full = type("Full", (Partial,), {missing: ScriptBox.__dict__[missing]})
    dev = Full("SCRIPT-1", sim.host, QRNDevType.DEV_STRELL_DUO, conn)
    assert isinstance(dev, QuickSteer) and dev.sn == "SCRIPT-1"


def test_the_mixin_itself_and_plain_classes_follow_abc():
    with pytest.raises(TypeError, match="abstract"):
        QuickSteer()
    Plain = type("Plain", (QuickSteer,), {n: (lambda self, *a: None) for n in SIX if n[0] != "_"})
    with pytest.raises(TypeError, match="_create_beam_pattern_mgr"):
        Plain()
    # Keyword arguments of a class statement still reach the next __init_subclass__.
    with pytest.raises(TypeError):
        type("Odd", (QuickSteer,), {}, flavour=1)
