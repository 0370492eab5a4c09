"""The records read the box's limits from the constants module at every check: a value a script
sets there applies to the next check, on construction, assignment and update, in the store's
default records, and in the messages, which show each limit as the module holds it."""

import pytest
from quelvor.qrndev import constants
from quelvor.qrndev.modules.steershapes import BeamMode, StrellDuoFBSPattern, StrellDuoTDBSPattern
from quelvor.qrndev.steerbank import StrellDuoSteerBank
from quelvor.QRNPublic import AzElAngle, ThetaPhiAngle

FBS, TDBS = StrellDuoFBSPattern, StrellDuoTDBSPattern
F0 = 28000000


def theta_phi(theta, phi, freq=F0):
    return FBS(1, BeamMode.THETA_PHI, freq, ThetaPhiAngle(theta, phi))


def az_el(azimuth, elevation):
    return FBS(1, BeamMode.AZ_EL, F0, az_el_deg=AzElAngle(azimuth, elevation))


@pytest.mark.parametrize(
    "name, value, make, message",
    [
        ("STRELLDUO_THETA_MAX_DEG", 10, lambda: theta_phi(20, 0), "Theta must be 0 to 10, got 20"),
        ("PHI_MAX_DEG", 180.5, lambda: theta_phi(0, 200), "Phi must be 0 to 180.5, got 200"),
        ("STRELLDUO_AZ_MAX_DEG", 45, lambda: az_el(-50, 0), "Azimuth must be -45 to 45, got -50"),
        ("STRELLDUO_EL_MAX_DEG", 20, lambda: az_el(0, 25), "Elevation must be -20 to 20, got 25"),
        ("STRELLDUO_RF_FREQ_MIN_KHZ", 27000000, lambda: theta_phi(0, 0, 26500000),
         "Frequency must be 27000000-29000000 kHz, got 26500000"),
        ("STRELLDUO_RF_FREQ_MAX_KHZ", 28000000.0, lambda: theta_phi(0, 0, 28500000),
         "Frequency must be 26000000-28000000.0 kHz, got 28500000"),
        ("STRELLDUO_COM_GAIN_MIN_MAX_DB", (1, 4), lambda: TDBS(1, com_gain_db=4.5),
         "Com gain must be 1-4, got 4.5"),
        ("STRELLDUO_ELE_GAIN_MIN_MAX_DB", [0, 3], lambda: TDBS(1, ele_gain_db=4),
         "Element gain must be 0-3, got 4"),
    ],
)  # fmt: skip
def test_a_limit_set_in_the_constants_module_applies_at_the_next_check(
    monkeypatch, name, value, make, message
):
    make()  # within the library's own limits
    monkeypatch.setattr(constants, name, value)
    with pytest.raises(ValueError) as e:
        make()
    assert str(e.value) == message
    monkeypatch.undo()
    make()


def test_assignment_and_update_read_the_limits_of_their_moment(monkeypatch):
    r, t = FBS.create(3), TDBS.create(3)
    monkeypatch.setattr(constants, "STRELLDUO_THETA_MAX_DEG", 10)
    monkeypatch.setattr(constants, "STRELLDUO_ELE_GAIN_MIN_MAX_DB", (0, 2))
    with pytest.raises(ValueError, match="Theta must be 0 to 10, got 11"):
        r.theta_phi_deg = ThetaPhiAngle(11, 0)
    with pytest.raises(ValueError, match="Theta must be 0 to 10, got 11"):
        r.update_element(F0, theta_phi_deg=ThetaPhiAngle(11, 0))
    with pytest.raises(ValueError, match="Element gain must be 0-2, got 3"):
        t.update_element(ele_gain_db=3)
    # A wider limit lets through what the library's own refuses.
    monkeypatch.setattr(constants, "STRELLDUO_AZ_MAX_DEG", 70)
    r.update_element(F0, az_el_deg=AzElAngle(65, 0))
    assert r.az_el_deg == AzElAngle(65, 0) and r.mode is BeamMode.AZ_EL


def test_the_stores_default_records_are_checked_against_the_limits_in_force(monkeypatch):
    monkeypatch.setattr(constants, "STRELLDUO_RF_FREQ_MIN_KHZ", 28500000)
    with pytest.raises(ValueError, match="Frequency must be 28500000-29000000 kHz, got 28000000.0"):
        StrellDuoSteerBank()
    monkeypatch.undo()
    monkeypatch.setattr(constants, "STRELLDUO_COM_GAIN_MIN_MAX_DB", (1, 5))
    with pytest.raises(ValueError, match="Com gain must be 1-5, got 0.0"):
        StrellDuoSteerBank()
    monkeypatch.undo()
    assert StrellDuoSteerBank().getFBSBeamPattern(511).RetData.freq == 28000000.0


def test_a_limit_that_is_no_number_fails_the_comparison(monkeypatch):
    monkeypatch.setattr(constants, "STRELLDUO_EL_MAX_DEG", "30")
    with pytest.raises(TypeError):
        az_el(0, 5)
    monkeypatch.setattr(constants, "STRELLDUO_COM_GAIN_MIN_MAX_DB", 5)
    with pytest.raises(TypeError):
        TDBS(1)
