"""The pattern store through the Python API: the box's tables filled at construction, ids and
modes, the stored record handed out itself, sets through the record's own update, serialized and
deserialized records, the bare store without record classes, and its log lines."""

import logging

import pytest
from quelvor.commonkit import RetCode
from quelvor.qrndev.modules.steershapes import (
    BeamMode,
    StrellDuoFBSPattern,
    StrellDuoTDBSPattern,
)
from quelvor.qrndev.steerbank import SteerBank, StrellDuoSteerBank
from quelvor.QRNPublic import AzElAngle, RFMode, ThetaPhiAngle


@pytest.fixture
def bank():
    return StrellDuoSteerBank()


@pytest.mark.parametrize(
    "get, code, message",
    [
        (lambda b: b.getFBSBeamPattern(0), RetCode.OK, None),
        (lambda b: b.getFBSBeamPattern(511), RetCode.OK, None),
        (lambda b: b.getFBSBeamPattern(512), RetCode.ERROR_BF_BEAM, "Invalid FBS beam id: 512"),
        (lambda b: b.getFBSBeamPattern(-1), RetCode.ERROR_BF_BEAM, "Invalid FBS beam id: -1"),
        (lambda b: b.getTDBSBeamPattern(RFMode.TX, 63), RetCode.OK, None),
        (lambda b: b.getTDBSBeamPattern(RFMode.RX, 63), RetCode.OK, None),
        (lambda b: b.getTDBSBeamPattern(RFMode.RX, 64), RetCode.ERROR_BF_GAIN,
         "Invalid TDBS beam id: 64"),
        (lambda b: b.serializeFBS(2**70), RetCode.ERROR_BF_BEAM,
         f"Invalid FBS beam id: {2**70}"),
        (lambda b: b.setTDBSBeamPattern(RFMode.TX, 64, enable=True), RetCode.ERROR_BF_GAIN,
         "Invalid TDBS beam id: 64"),
    ],
)  # fmt: skip
def test_ids_of_the_tables(bank, get, code, message):
    r = get(bank)
    assert (r.RetCode, r.RetMsg) == (code, message)


def test_the_box_store_is_filled_and_logged_at_construction(caplog):
    caplog.set_level(logging.INFO, logger="BeamMgr.StrellDuo")
    bank = StrellDuoSteerBank(is_web_mode=1)
    assert [(r.name, r.getMessage()) for r in caplog.records if r.name.startswith("BeamMgr")] == [
        ("BeamMgr.StrellDuo", "Initialized FBS beam table with StrellDuoFBSPattern"),
        ("BeamMgr.StrellDuo", "Initialized TDBS beam table with StrellDuoTDBSPattern"),
    ]
    assert (bank._max_fbs_beam_cnt, bank._max_tdbs_beam_cnt) == (512, 64)
    assert bank._MODE_LIST == [RFMode.TX, RFMode.RX] and bank._is_web_mode is True
    assert (bank._fbs_pattern, bank._tdbs_pattern) == (StrellDuoFBSPattern, StrellDuoTDBSPattern)
    assert bank._logger is logging.getLogger("BeamMgr.StrellDuo")
    assert sorted(bank._fbs_beam_table) == list(range(512))
    assert [len(t) for t in bank._tdbs_beam_table.values()] == [64, 64]
    assert bank._fbs_beam_table[9] == StrellDuoFBSPattern.create(9)


def test_a_get_hands_out_the_stored_record(bank):
    a = bank.getFBSBeamPattern(5).RetData
    assert bank.getFBSBeamPattern(5.9).RetData is a
    a.update_element(freq=27000000, az_el_deg=AzElAngle(4, 5))
    assert bank.serializeFBS(5).RetData == {"config_id": 5, "freq": 27000000.0, "az": 4, "el": 5}
    tx = bank.getTDBSBeamPattern(int(RFMode.TX.value), 1).RetData
    assert bank.setTDBSBeamPattern(RFMode.TX, 1, enable=True, com_gain_db=3).RetCode is RetCode.OK
    assert (tx.enable, tx.com_gain_db) == (True, 3.0)
    assert bank.getTDBSBeamPattern(RFMode.RX, 1).RetData.enable is False
    r1, r2 = bank.getFBSBeamPattern(5), bank.getFBSBeamPattern(5)
    assert r1 is not r2  # every call a new result: its data may be replaced freely
    r1.RetData = None
    assert bank.getFBSBeamPattern(5).RetData is a


def test_set_through_the_records_own_update(bank):
    r = bank.setFBSBeamPattern(3, freq=28000000, theta_phi_deg=ThetaPhiAngle(100, 5))
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "Theta must be 0 to 90, got 100")
    r = bank.setTDBSBeamPattern(RFMode.RX, 3, ele_gain_db=9)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_GAIN, "Element gain must be 0-5, got 9")
    with pytest.raises(TypeError):
        bank.setFBSBeamPattern(3, frequency=28000000)
    with pytest.raises(TypeError):
        bank.setTDBSBeamPattern(RFMode.TX, 3, enable=1)
    assert bank.serializeFBS(3).RetData == StrellDuoFBSPattern.create(3).serialize()


@pytest.mark.parametrize(
    "mode, table",
    [
        (RFMode.RX, RFMode.RX),
        (1, RFMode.RX),
        (True, RFMode.RX),
        (1.0, RFMode.RX),  # equal to RX as a map key
        (0, RFMode.TX),
        ("TX", "TX"),  # a text is not converted: a table of its own
        (None, None),
        (2.5, 2.5),
        ((1, 2), (1, 2)),
    ],
)
def test_modes_of_the_gain_tables(bank, mode, table):
    rec = bank.getTDBSBeamPattern(mode, 1).RetData
    assert bank.getTDBSBeamPattern(table, 1).RetData is rec
    assert bank._tdbs_beam_table[table][1] is rec
    assert bank.setTDBSBeamPattern(mode, 1, enable=True).RetCode is RetCode.OK
    assert rec.enable is True
    assert bank.serializeTDBS(mode, 1).RetData["enable"] is True
    others = [m for m in (RFMode.TX, RFMode.RX) if m != table]
    assert all(bank.getTDBSBeamPattern(m, 1).RetData.enable is False for m in others)


@pytest.mark.parametrize(
    "mode, error",
    [(7, ValueError), (-1, ValueError), (2**70, ValueError), ([1], TypeError), ({}, TypeError)],
)
def test_modes_the_gain_tables_refuse(bank, mode, error):
    with pytest.raises(error):
        bank.getTDBSBeamPattern(mode, 1)
    with pytest.raises(error):
        bank.setTDBSBeamPattern(mode, 1, enable=True)


def test_ids_are_numbers(bank):
    for bad in ("3", None, [3]):
        with pytest.raises(TypeError, match="fbs_id"):
            bank.getFBSBeamPattern(bad)


def test_deserialize_replaces_the_record_within_the_table(bank):
    old = bank.getFBSBeamPattern(2).RetData
    data = {"config_id": 2, "freq": 27000000, "theta_phi_deg": ThetaPhiAngle(3, 4)}
    assert bank.deserializeFBS(2, data).RetCode is RetCode.OK
    new = bank.getFBSBeamPattern(2).RetData
    assert new is not old and (new.mode, new.theta_phi_deg) == (BeamMode.THETA_PHI, (3, 4))
    old.update_element(freq=28000000, theta_phi_deg=(9, 9))  # detached: the table keeps its own
    assert bank.serializeFBS(2).RetData["theta"] == 3
    # The flat keys serialize writes are not what from_dict reads: no direction in AZ_EL, which
    # the store's serialize then cannot take apart.
    flat = {"config_id": 3, "freq": 27000000, "theta": 3, "phi": 4}
    assert bank.deserializeFBS(3, flat).RetCode is RetCode.OK
    rec = bank.getFBSBeamPattern(3).RetData
    assert (rec.mode, rec.theta_phi_deg, rec.az_el_deg) == (BeamMode.AZ_EL, (0, 0), None)
    with pytest.raises(TypeError):
        bank.serializeFBS(3)
    # Any id is filed, even beyond the table, where no get reaches it.
    assert bank.deserializeFBS(600, data).RetCode is RetCode.OK
    assert bank._fbs_beam_table[600].config_id == 2
    r = bank.getFBSBeamPattern(600)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "Invalid FBS beam id: 600")
    assert bank.deserializeFBS(2**70, data).RetCode is RetCode.OK
    assert 2**70 in bank._fbs_beam_table
    r = bank.deserializeFBS(2, {"freq": 27000000})
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_BF_PHASE,
        "Failed to deserialize beam: 'config_id'",
    )
    assert bank.getFBSBeamPattern(2).RetData is new
    r = bank.deserializeTDBS(RFMode.RX, 4, {"config_id": 4, "com_gain_db": 9})
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_BF_GAIN,
        "Failed to deserialize beam: Com gain must be 0-5, got 9",
    )
    assert bank.deserializeTDBS(1, 4, {"config_id": 4, "enable": False}).RetCode is RetCode.OK
    assert bank.getTDBSBeamPattern(RFMode.RX, 4).RetData == StrellDuoTDBSPattern(4, 0.0, False, 5)
    # The mode exactly as given: an integer of no member keys a table that no get reaches.
    assert bank.deserializeTDBS(7, 4, {"config_id": 4}).RetCode is RetCode.OK
    assert bank._tdbs_beam_table[7][4].ele_gain_db == 5
    with pytest.raises(TypeError):
        bank.deserializeFBS(2, [("config_id", 2)])


def test_a_bare_store_fails_every_operation_of_a_table_without_records():
    bare = SteerBank(4, 2)
    data = {"config_id": 0}
    calls = [
        (bare.getFBSBeamPattern(0), RetCode.ERROR_BF_BEAM),
        (bare.setFBSBeamPattern(0, freq=1), RetCode.ERROR_BF_BEAM),
        (bare.serializeFBS(0), RetCode.ERROR_BF_BEAM),
        (bare.deserializeFBS(0, data), RetCode.ERROR_BF_PHASE),
        (bare.getTDBSBeamPattern(RFMode.TX, 0), RetCode.ERROR_BF_BEAM),
        (bare.setTDBSBeamPattern(RFMode.TX, 0), RetCode.ERROR_BF_BEAM),
        (bare.serializeTDBS(RFMode.TX, 0), RetCode.ERROR_BF_BEAM),
        (bare.deserializeTDBS(RFMode.TX, 0, data), RetCode.ERROR_BF_GAIN),
    ]
    for r, code in calls:
        assert r.RetCode is code
    assert calls[0][0].RetMsg == "FBS layout is not configured for this device"
    assert calls[4][0].RetMsg == "TDBS layout is not configured for this device"
    assert bare._fbs_beam_table == {} and bare._fbs_pattern is None


def test_records_are_made_on_first_use_without_initialisation(caplog):
    caplog.set_level(logging.INFO)
    bank = SteerBank(4, 2, StrellDuoFBSPattern, StrellDuoTDBSPattern)
    assert bank._fbs_beam_table == {} and bank._tdbs_beam_table == {}
    assert bank.getTDBSBeamPattern(RFMode.RX, 1).RetData == StrellDuoTDBSPattern.create(1)
    assert list(bank._tdbs_beam_table) == [RFMode.RX]
    assert bank.serializeFBS(3).RetData["config_id"] == 3
    assert bank.getFBSBeamPattern(4).RetCode is RetCode.ERROR_BF_BEAM
    assert not [r for r in caplog.records if r.name.startswith("BeamMgr")]
    bank._initialize_beam_table([])
    assert sorted(bank._fbs_beam_table) == [0, 1, 2, 3]
    assert list(bank._tdbs_beam_table) == [RFMode.RX]
    assert [r.getMessage() for r in caplog.records if r.name == "BeamMgr"] == [
        "Initialized FBS beam table with StrellDuoFBSPattern",
        "Initialized TDBS beam table with StrellDuoTDBSPattern",
    ]
    with pytest.raises(TypeError):
        bank._initialize_beam_table((RFMode.TX,))
    bank._initialize_beam_table(["LOOP", 1])  # each mode as it is: 1 is RX's table
    assert list(bank._tdbs_beam_table) == [RFMode.RX, "LOOP"]
    assert len(bank._tdbs_beam_table["LOOP"]) == 2


class Beam:
    """A record class of a script, with what the store needs of one."""

    def __init__(self, config_id, value=0):
        self.config_id, self.value = config_id, value

    @classmethod
    def create(cls, config_id):
        return cls(config_id)

    @classmethod
    def from_dict(cls, data):
        if data.get("value", 0) < 0:
            raise ValueError("value below 0")
        return cls(data["config_id"], data.get("value", 0))

    def update_element(self, value=None):
        if value is not None and value > 9:
            raise ValueError(f"value above 9, got {value}")
        if value == 7:
            raise RuntimeError("not a refusal")
        if value is not None:
            self.value = value

    def serialize(self):
        return {"config_id": self.config_id, "value": self.value}


def test_a_store_of_a_scripts_record_classes(caplog):
    caplog.set_level(logging.INFO, logger="BeamMgr")
    bank = SteerBank(4, 2, Beam, Beam)
    assert (bank._fbs_pattern, bank._tdbs_pattern) == (Beam, Beam)
    rec = bank.getFBSBeamPattern(1).RetData
    assert type(rec) is Beam and bank.getFBSBeamPattern(1).RetData is rec
    assert bank.setFBSBeamPattern(1, value=3).RetCode is RetCode.OK and rec.value == 3
    r = bank.setFBSBeamPattern(1, value=10)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "value above 9, got 10")
    with pytest.raises(RuntimeError):
        bank.setFBSBeamPattern(1, value=7)
    assert bank.serializeFBS(1).RetData == {"config_id": 1, "value": 3}
    gain = bank.getTDBSBeamPattern(RFMode.RX, 0).RetData
    assert bank.setTDBSBeamPattern(1, 0, value=2).RetCode is RetCode.OK and gain.value == 2
    assert bank.deserializeFBS(2, {"config_id": 2, "value": 5}).RetCode is RetCode.OK
    assert bank._fbs_beam_table[2].value == 5
    for data, message in (
        ({}, "Failed to deserialize beam: 'config_id'"),
        ({"config_id": 2, "value": -1}, "Failed to deserialize beam: value below 0"),
    ):
        r = bank.deserializeFBS(2, data)
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_PHASE, message)
    bank._initialize_beam_table([RFMode.TX])
    assert [type(b) for b in bank._fbs_beam_table.values()] == [Beam] * 4
    assert [r.getMessage() for r in caplog.records if r.name == "BeamMgr"] == [
        "Initialized FBS beam table with Beam",
        "Initialized TDBS beam table with Beam",
    ]


def test_record_classes_and_counts_as_arguments():
    class Broken:
        @staticmethod
        def create(config_id):
            raise OSError("no record")

    with pytest.raises(OSError, match="no record"):
        SteerBank(4, 2, Broken).getFBSBeamPattern(0)
    with pytest.raises(AttributeError):
        SteerBank(4, 2, dict).getFBSBeamPattern(0)  # a class without create
    with pytest.raises(TypeError, match="max_fbs_beam_cnt"):
        SteerBank("4", 2)
    assert SteerBank(4.7, 2)._max_fbs_beam_cnt == 4


def test_a_gain_beam_of_the_default_table_is_disabled(bank):
    t = bank.getTDBSBeamPattern(RFMode.TX, 0).RetData
    assert (t.enable, t.com_gain_db, t.ele_gain_db) == (False, 0.0, 0)
    assert bank.getFBSBeamPattern(0).RetData.mode is BeamMode.THETA_PHI


def test_a_cycle_through_a_scripts_record_is_collected():
    import gc
    import weakref

    class Linked(Beam):
        pass

    bank = SteerBank(2, 1, Linked)
    rec = bank.getFBSBeamPattern(0).RetData
    rec.bank = bank  # the record refers to the store that holds it
    gone = weakref.ref(rec)
    del bank, rec
    gc.collect()
    assert gone() is None
