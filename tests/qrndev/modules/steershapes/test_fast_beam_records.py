"""The fast-beam records through the Python API: defaults, the field checks and their messages,
fields stored as given (ids, modes, directions of None, enable flags), updates, the map forms of
from_dict and serialize, argument rules and the record protocol."""

import pytest
from quelvor.qrndev.constants import (
    PHI_MAX_DEG,
    STRELLDUO_AZ_MAX_DEG,
    STRELLDUO_EL_MAX_DEG,
    STRELLDUO_RF_FREQ_MAX_KHZ,
    STRELLDUO_RF_FREQ_MIN_KHZ,
    STRELLDUO_THETA_MAX_DEG,
)
from quelvor.qrndev.modules.steershapes import (
    BasePattern,
    BeamMode,
    StrellDuoFBSPattern,
    StrellDuoTDBSPattern,
)
from quelvor.QRNPublic import AzElAngle, ThetaPhiAngle

FBS = StrellDuoFBSPattern
TDBS = StrellDuoTDBSPattern
F0 = 28000000


def test_beam_mode_values_are_the_field_names():
    assert [(m.name, m.value) for m in BeamMode] == [
        ("THETA_PHI", "theta_phi_deg"),
        ("AZ_EL", "az_el_deg"),
    ]


def test_defaults_of_create():
    r = FBS.create(7)
    assert (r.config_id, r.mode, r.freq, r.az_el_deg) == (7, BeamMode.THETA_PHI, 28000000.0, None)
    assert r.theta_phi_deg == ThetaPhiAngle(0, 0)
    assert list(r.serialize().items()) == [
        ("config_id", 7),
        ("freq", 28000000.0),
        ("theta", 0),
        ("phi", 0),
    ]
    t = TDBS.create(3)
    assert (t.enable, t.ele_gain_db, t.com_gain_db) == (False, 0, 0.0)
    assert list(t.serialize()) == ["config_id", "enable", "ele_gain_db", "com_gain_db"]
    assert TDBS(1) == TDBS(1, 0, True, 0)


LO, HI = STRELLDUO_RF_FREQ_MIN_KHZ, STRELLDUO_RF_FREQ_MAX_KHZ
T, P, AZ, EL = STRELLDUO_THETA_MAX_DEG, PHI_MAX_DEG, STRELLDUO_AZ_MAX_DEG, STRELLDUO_EL_MAX_DEG


@pytest.mark.parametrize(
    "freq, tp, ae, message",
    [
        (LO, (0, 0), None, None),
        (HI, (T, P), None, None),
        (LO - 1, (0, 0), None, f"Frequency must be {LO}-{HI} kHz, got {LO - 1}"),
        (HI + 1.0, (0, 0), None, f"Frequency must be {LO}-{HI} kHz, got {float(HI + 1)}"),
        (F0, (-0.5, 0), None, f"Theta must be 0 to {T}, got -0.5"),
        (F0, (T + 1, P + 1), None, f"Theta must be 0 to {T}, got {T + 1}"),
        (F0, (1, P + 0.5), None, f"Phi must be 0 to {P}, got {P + 0.5}"),
        (F0, None, (-AZ, EL), None),
        (F0, None, (AZ + 1, 0), f"Azimuth must be -{AZ} to {AZ}, got {AZ + 1}"),
        (F0, None, (0, EL + 0.25), f"Elevation must be -{EL} to {EL}, got {EL + 0.25}"),
    ],
)
def test_field_checks_on_construction_and_assignment(freq, tp, ae, message):
    mode = BeamMode.THETA_PHI if tp is not None else BeamMode.AZ_EL
    if message is None:
        r = FBS(1, mode, freq, tp, ae)
        assert (r.freq, r.theta_phi_deg, r.az_el_deg) == (freq, tp, ae)
        return
    with pytest.raises(ValueError) as e:
        FBS(1, mode, freq, tp, ae)
    assert str(e.value) == message
    # The same check on assignment leaves the field as it was.
    r = FBS.create(1) if tp is not None else FBS(1, BeamMode.AZ_EL, F0, az_el_deg=(0, 0))
    before = r.serialize()
    with pytest.raises(ValueError, match=message.split(",")[0]):
        if freq != F0:
            r.freq = freq
        elif tp is not None:
            r.theta_phi_deg = tp
        else:
            r.az_el_deg = ae
    assert r.serialize() == before


def test_directions_may_be_none_and_the_mode_is_stored_as_given():
    r = FBS.create(4)
    r.theta_phi_deg = None  # None is always accepted, whatever the mode names
    r.az_el_deg = AzElAngle(1, 1)
    assert (r.mode, r.theta_phi_deg, r.az_el_deg) == (BeamMode.THETA_PHI, None, (1, 1))
    with pytest.raises(TypeError, match="cannot unpack non-iterable NoneType"):
        r.serialize()  # the field the mode names is empty
    r.mode = BeamMode.AZ_EL
    assert r.serialize() == {"config_id": 4, "freq": 28000000.0, "az": 1, "el": 1}
    for mode in ("theta_phi_deg", None, 3):
        r.mode = mode
        assert r.mode == mode and type(r.mode) is type(mode)
        assert r.serialize() == {"config_id": 4, "freq": 28000000.0}  # no direction entries
    assert FBS(1, BeamMode.AZ_EL, F0).az_el_deg is None  # the record does not enforce it
    both = FBS(1, BeamMode.THETA_PHI, F0, (1, 2), (3, 4))
    assert (both.theta_phi_deg, both.az_el_deg) == ((1, 2), (3, 4))
    with pytest.raises(ValueError, match="Azimuth must be"):
        r.az_el_deg = (61, 0)
    assert r.az_el_deg == (1, 1)


@pytest.mark.parametrize("config_id", ["x", 3.5, None, (1, 2)])
def test_the_id_is_stored_as_given(config_id):
    for record in (FBS(config_id, BeamMode.THETA_PHI, F0, (0, 0)), TDBS(config_id)):
        assert record.config_id == config_id
        assert record.serialize()["config_id"] == config_id
    r = FBS.create(1)
    r.config_id = config_id
    assert r.config_id == config_id


def test_update_element_sets_direction_and_mode_together_or_nothing():
    r = FBS(2, BeamMode.THETA_PHI, F0, ThetaPhiAngle(10, 20))
    r.update_element(freq=27000000, az_el_deg=AzElAngle(-5, 3))
    assert (r.mode, r.theta_phi_deg, r.freq) == (BeamMode.AZ_EL, None, 27000000.0)
    assert list(r.serialize()) == ["config_id", "freq", "az", "el"]
    r.update_element(F0, ThetaPhiAngle(1, 2), AzElAngle(3, 4))  # both: theta/phi is stored
    assert (r.mode, r.theta_phi_deg, r.az_el_deg) == (BeamMode.THETA_PHI, (1, 2), None)
    before = r.serialize()
    for kwargs, error in [
        (dict(freq=F0, theta_phi_deg=(95, 0)), "Theta must be"),
        (dict(freq=1, az_el_deg=(0, 0)), "Frequency must be"),
    ]:
        with pytest.raises(ValueError, match=error):
            r.update_element(**kwargs)
        assert r.serialize() == before
    with pytest.raises(TypeError):
        r.update_element(freq="28000000", theta_phi_deg=(0, 0))
    with pytest.raises(TypeError):
        r.update_element(freq=F0, theta=(0, 0))
    # Neither direction: both are emptied and the mode kept, after which serialize raises.
    r.update_element(freq=26500000)
    assert (r.mode, r.freq, r.theta_phi_deg, r.az_el_deg) == (
        BeamMode.THETA_PHI,
        26500000.0,
        None,
        None,
    )
    with pytest.raises(TypeError):
        r.serialize()


def test_directions_are_taken_apart_in_order():
    assert FBS(1, BeamMode.THETA_PHI, F0, AzElAngle(10, 20)).theta_phi_deg == (10, 20)
    assert FBS(1, BeamMode.THETA_PHI, F0, [10, 20]).theta_phi_deg == ThetaPhiAngle(10, 20)
    with pytest.raises(ValueError, match="too many values to unpack"):
        FBS(1, BeamMode.THETA_PHI, F0, (1, 2, 3))
    with pytest.raises(ValueError, match="not enough values to unpack"):
        FBS(1, BeamMode.THETA_PHI, F0, (1,))
    with pytest.raises(TypeError, match="cannot unpack non-iterable int"):
        FBS(1, BeamMode.THETA_PHI, F0, 5)
    with pytest.raises(TypeError):
        FBS(1, BeamMode.THETA_PHI, F0, "ab")
    with pytest.raises(TypeError):
        FBS.create(1).freq = None


def test_gain_entry_updates_and_their_argument_rules():
    t = TDBS.create(3)
    with pytest.raises(TypeError):
        t.update_element(enable=1)
    assert t.enable is False
    t.update_element(ele_gain_db=2.7)
    assert t.ele_gain_db == 2 and type(t.ele_gain_db) is int
    with pytest.raises(ValueError, match="Com gain must be 0-5, got 7.0"):
        t.update_element(enable=True, com_gain_db=7)
    assert t.enable is True  # assigned before the refused gain
    with pytest.raises(ValueError, match="Element gain must be 0-5, got 6"):
        t.ele_gain_db = 6
    for field in ("com_gain_db", "ele_gain_db"):
        with pytest.raises(TypeError):
            setattr(t, field, None)
    t.update_element()
    assert t.serialize() == {"config_id": 3, "enable": True, "ele_gain_db": 2, "com_gain_db": 0.0}
    t.enable = "0"  # stored as given, without a check
    assert t.enable == "0"
    with pytest.raises(TypeError, match="com_gain_db"):
        t.update_element(com_gain_db="1")


def test_gains_are_kept_as_given_except_through_update_element():
    t = TDBS(1, 2, True, 2.7)  # the constructor checks the range and keeps the values
    assert (t.com_gain_db, t.ele_gain_db) == (2, 2.7)
    assert type(t.com_gain_db) is int
    t.ele_gain_db = 4.5
    assert t.ele_gain_db == 4.5
    t.update_element(com_gain_db=3, ele_gain_db=4.9)  # a real and an integer
    assert (t.com_gain_db, t.ele_gain_db) == (3.0, 4)
    assert (type(t.com_gain_db), type(t.ele_gain_db)) == (float, int)
    assert TDBS.from_dict({"config_id": 1, "enable": "no", "ele_gain_db": 1.5}).enable == "no"


@pytest.mark.parametrize("record", [TDBS.create(63), TDBS(7, 2.5, True, 4)], ids=repr)
def test_a_gain_entry_read_back_from_its_own_map_equals_it(record):
    assert TDBS.from_dict(record.serialize()) == record


@pytest.mark.parametrize(
    "record",
    [
        FBS.create(0),
        FBS(5, BeamMode.AZ_EL, 27500000.5, None, AzElAngle(-12.5, 30)),
        FBS(511, BeamMode.THETA_PHI, HI, ThetaPhiAngle(45.25, 359)),
    ],
    ids=repr,
)
def test_a_phase_beam_map_is_not_the_form_from_dict_reads(record):
    # serialize writes flat keys; from_dict reads the angle records under the field names.
    back = FBS.from_dict(record.serialize())
    assert (back.config_id, back.freq) == (record.config_id, record.freq)
    assert (back.mode, back.theta_phi_deg, back.az_el_deg) == (BeamMode.AZ_EL, (0, 0), None)


def test_from_dict_defaults_and_forms():
    t = TDBS.from_dict({"config_id": 1})
    assert (t.enable, t.ele_gain_db, t.com_gain_db) == (True, 5, 0.0)
    r = FBS.from_dict({"config_id": 2, "freq": F0, "theta_phi_deg": ThetaPhiAngle(3, 4)})
    assert (r.mode, r.theta_phi_deg, r.az_el_deg) == (BeamMode.THETA_PHI, (3, 4), None)
    r = FBS.from_dict({"config_id": 2, "freq": F0, "az_el_deg": AzElAngle(3, 4)})
    assert (r.mode, r.az_el_deg) == (BeamMode.AZ_EL, (3, 4))
    r = FBS.from_dict({"config_id": 2, "freq": F0, "theta_phi_deg": None})
    assert (r.mode, r.theta_phi_deg) == (BeamMode.THETA_PHI, None)  # the key names the mode
    r = FBS.from_dict({"config_id": 2, "freq": F0, "theta": 3, "phi": 4})
    assert (r.mode, r.theta_phi_deg, r.az_el_deg) == (BeamMode.AZ_EL, (0, 0), None)
    with pytest.raises(ValueError, match=f"Frequency must be {LO}-{HI} kHz, got 0.0"):
        FBS.from_dict({"config_id": 2, "theta": 1, "phi": 2})
    with pytest.raises(KeyError):
        FBS.from_dict({"freq": F0})
    with pytest.raises(TypeError):
        FBS.from_dict([("config_id", 1)])

    class Sub(dict):
        pass

    with pytest.raises(TypeError):
        TDBS.from_dict(Sub(config_id=1))


def test_ids_and_records_as_values():
    assert FBS.create(3.9).config_id == 3
    with pytest.raises(TypeError):
        FBS.create("3")
    a, b = FBS.create(1), FBS.create(1)
    assert a == b and a is not b and a != FBS.create(2) and a != TDBS.create(1)
    with pytest.raises(TypeError):
        hash(a)
    assert repr(TDBS(7, 2.5, True, 4)) == (
        "StrellDuoTDBSPattern(config_id=7, com_gain_db=2.5, enable=True, ele_gain_db=4)"
    )
    assert repr(FBS.create(7)) == (
        "StrellDuoFBSPattern(config_id=7, mode=<BeamMode.THETA_PHI: 'theta_phi_deg'>, "
        "freq=28000000.0, theta_phi_deg=ThetaPhiAngle(theta=0, phi=0), az_el_deg=None)"
    )


def test_the_protocol_itself():
    with pytest.raises(TypeError):
        BasePattern()
    for call in (lambda: BasePattern.create(1), lambda: BasePattern.from_dict({})):
        with pytest.raises(NotImplementedError):
            call()
    with pytest.raises(NotImplementedError):
        BasePattern.serialize(FBS.create(1))
    assert FBS.create(1).validate() is True and isinstance(TDBS.create(1), BasePattern)
