"""Numbers no range takes at the box's beam steering and channel switch: refused with the box's
error result (naming the value as Python's %d writes it) or the error Python raises, never
wrapped, never an error of the C++ layer and never sent."""

import math

import pytest
from quelvor.commonkit import RetCode
from quelvor.qrndev.arraybase import _ICMode
from quelvor.QRNPublic import RFMode
from sim.hostile_numbers import HOSTILE, HOSTILE_IDS, refused_or_raised

CALLS = {
    "setBeamAngle.gain_db": lambda d, v: d.setBeamAngle(v, 10, 0),
    "setBeamAngle.theta": lambda d, v: d.setBeamAngle(10, v, 0),
    "switchChannel.channel": lambda d, v: d.switchChannel(v, True),
    "switchChannel.board": lambda d, v: d.switchChannel(1, True, v),
}


@pytest.mark.parametrize("value", HOSTILE, ids=HOSTILE_IDS)
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_numbers_beyond_every_range_are_refused(calibrated, call, value):
    box = calibrated("four", rf=RFMode.TX)
    box.clear()
    refused_or_raised(lambda: call(box.dev, value))
    assert box.sent() == []


@pytest.mark.parametrize("phi", [math.inf, math.nan], ids=["inf", "nan"])
def test_a_phi_that_is_no_finite_number_is_never_sent(calibrated, phi):
    box = calibrated("four", rf=RFMode.TX)
    box.clear()
    refused_or_raised(lambda: box.dev.setBeamAngle(10, 10, phi))
    assert box.sent() == []


@pytest.mark.parametrize("theta", [1e300, -(2**100)], ids=["1e300", "-2**100"])
def test_a_theta_beyond_the_steering_range_is_named_in_full(calibrated, theta):
    box = calibrated("four", rf=RFMode.TX)
    r = box.dev.setBeamAngle(10, theta, 0)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_BF_BEAM,
        f"Set BeamAngle: Invalid theta: {int(theta)}",
    )


# Channel, board, chain and step numbers outside the box are refused naming them as given.
NAMED = {
    "switchChannel.channel": (
        lambda d, v: d.switchChannel(v, True),
        lambda n: (RetCode.ERROR_BF_BEAM, f"Invalid channel: {n}, valid channels are 1 to 16")),
    "switchChannel.board": (
        lambda d, v: d.switchChannel(1, True, v),
        lambda n: (RetCode.ERROR_BF_BEAM, f"Invalid board: {n}, valid boards are 1 to 4 or -1")),
    "setChannelGainPhase.channel": (
        lambda d, v: d.setChannelGainPhase(v, 10.0, 0),
        lambda n: (RetCode.ERROR_BF_GAIN, f"Invalid channel: {n}, valid channels are 1 to 16")),
    "setIcChannelGain.board": (
        lambda d, v: d.setIcChannelGain(v, [10.0] * 4),
        lambda n: (RetCode.ERROR_BF_GAIN, f"Invalid board: {n}, valid boards are 1 to 4")),
    "getChannelSwitch.chain": (
        lambda d, v: d.getChannelSwitch(RFMode.TX, chain=v),
        lambda n: (RetCode.ERROR_CMD, f"Invalid chain: {n}, valid chains are 1 to 1")),
    "setChannelPhaseStep.phase_step": (
        lambda d, v: d.setChannelPhaseStep(1, v),
        lambda n: (RetCode.ERROR_BF_BEAM, f"Invalid phase step: {n}, valid steps are 0 to 63")),
}  # fmt: skip


@pytest.mark.parametrize("value", [2**100, -(2**100), 2**63, 1e300], ids=repr)
@pytest.mark.parametrize("name", NAMED)
def test_a_number_beyond_64_bits_is_refused_naming_it(calibrated, name, value):
    box = calibrated("four", rf=RFMode.TX)
    box.clear()
    call, expected = NAMED[name]
    if name.endswith("phase_step") and isinstance(value, float):
        value = int(value)  # raw steps take exact ints only
    r = call(box.dev, value)
    assert (r.RetCode, r.RetMsg) == expected(int(value))
    assert box.sent() == []


@pytest.mark.parametrize("value", [2**31, -(2**31) - 1, 2**32, 2**100], ids=repr)
def test_a_number_the_box_keeps_as_a_c_int_is_never_wrapped(calibrated, value):
    # 2**32 would wrap to chain 0 and to no ICs: OverflowError, as a C int parameter raises it.
    box = calibrated("four", rf=RFMode.TX)
    box.clear()
    layout = box.dev._chain_ic_map
    with pytest.raises(OverflowError):
        box.dev._chain_ic_map = [value]
    assert box.dev._chain_ic_map == layout
    with pytest.raises(OverflowError):
        box.dev._setChainConfig(_ICMode.TX, value)
    assert box.sent() == []


# ---- numbers kept in the configuration stores -----------------------------------------------------

STORED = [math.inf, -math.inf, 1e300, -1e300, 2**63, -(2**64), 2.0**63, math.nan]
FIELDS = ["DISABLE", "PHASE", "GAIN", "COM_STEP"]


def same_number(got, given):
    if isinstance(given, float) and math.isnan(given):
        return isinstance(got, float) and math.isnan(got)
    # No integer holds an infinity: it reads back as the float it is.
    return got == given and (isinstance(got, float) or not math.isinf(given))


@pytest.mark.parametrize("value", STORED, ids=repr)
@pytest.mark.parametrize("store", ["_dev_config", "_ui_config"])
def test_a_store_gives_back_every_number_put_into_it(make_box, store, value):
    # int() of the value where the store shows integers, the value itself where no integer
    # holds it; never a number wrapped to 64 bits.
    box = make_box("light")
    config = getattr(box.dev, store)
    for field in FIELDS[:3]:
        config["RX"][field][0][0][1] = value
    config["RX"]["COM_STEP"][0][0] = value
    setattr(box.dev, store, config)
    back = getattr(box.dev, store)["RX"]
    got = {field: back[field][0][0][1] for field in FIELDS[:3]}
    got["COM_STEP"] = back["COM_STEP"][0][0]
    assert all(same_number(got[field], value) for field in FIELDS), got
    assert back["GAIN"][0][0][0] == 0 and back["GAIN"][0][0][2] == 0  # its neighbours as they were


@pytest.mark.parametrize("value", [2**63 + 1, -(2**63) - 1, 2**53 + 1, 10**30 + 7], ids=repr)
@pytest.mark.parametrize("field", FIELDS)
@pytest.mark.parametrize("store", ["_dev_config", "_ui_config"])
def test_a_store_refuses_an_int_it_cannot_give_back(make_box, store, field, value):
    # The stores keep floats: an int no float holds exactly is refused when it is put, and the
    # store stays as it was.
    box = make_box("light")
    before = getattr(box.dev, store)
    config = getattr(box.dev, store)
    if field == "COM_STEP":
        config["RX"][field][0][0] = value
    else:
        config["RX"][field][0][0][1] = value
    with pytest.raises(ValueError, match=f"{value} cannot be stored exactly"):
        setattr(box.dev, store, config)
    assert getattr(box.dev, store) == before


@pytest.mark.parametrize("value", [math.inf, -math.inf, math.nan, 2**63], ids=repr)
@pytest.mark.parametrize("store", ["_TC_config", "_TC_config_defalut"])
def test_a_tc_store_refuses_what_is_no_64_bit_integer(make_box, store, value):
    box = make_box("light")
    before = getattr(box.dev, store)
    with pytest.raises(OverflowError if isinstance(value, int) else TypeError):
        setattr(box.dev, store, [[[value, 6, 2, 11]]])
    assert getattr(box.dev, store) == before


@pytest.mark.parametrize("phase", [math.inf, -math.inf, math.nan], ids=repr)
def test_a_phase_no_step_holds_is_refused_before_anything_is_sent(calibrated, phase):
    # The conversion takes int() of the phase: the operation's refusal, nothing sent, and the
    # caller's configuration keeps the phase it gave (never a number wrapped to 64 bits).
    box = calibrated("light", rf=RFMode.TX)
    box.clear()
    config = box.dev._ui_config["TX"]
    config["PHASE"][0][0][2] = phase
    r = box.dev._setDeviceControl(_ICMode.TX, 0, [config])
    assert r.RetCode is RetCode.ERROR_BF_BEAM
    assert box.sent() == []
    assert same_number(config["PHASE"][0][0][2], phase)
