"""Upgrade of beam tables written in the older list format: no beam lost, the original file
kept before the first rewrite, failures that leave the file alone."""

import json
import logging
import random

import pytest
from beamtable_support import COMDR, ELEDR, Checks, canonical, make_manager, table_path
from quelvor.QRNPublic import BeamType, RetCode

BEAM = BeamType.BEAM.value
CHANNEL = BeamType.CHANNEL.value


@pytest.fixture
def mgr(folder):
    return make_manager(Checks())


def channel_entries(n=16, seed=1, high=None):
    entries = [{"channel": c, "sw": c % 2, "db": 1.5, "deg": 11.25 * c} for c in range(1, n + 1)]
    if high:
        entries[0]["db"] = high
    random.Random(seed).shuffle(entries)
    return entries


def old_table(version, tx=(), rx=(), **extra):
    return {
        "SN": "S",
        "version": version,
        **extra,
        "TX_beam_list": list(tx),
        "RX_beam_list": list(rx),
    }


def write_old(folder, doc, kit=""):
    path = table_path(folder, kit=kit)
    path.parent.mkdir(parents=True, exist_ok=True)
    text = json.dumps(doc, indent=4).encode()
    path.write_bytes(text)
    return path, text


def test_v110_channel_and_steered_beams_convert(mgr, folder, caplog):
    doc = old_table(
        "v1.1.0",
        tx=[
            {"beamId": 3, "beam_type": CHANNEL, "channel_config": channel_entries(high=15)},
            {"beamId": 4, "beam_type": BEAM, "beam_config": {"db": -6, "theta": 5, "phi": 7}},
        ],
        rx=[{"beamId": 1, "beam_type": CHANNEL, "channel_config": channel_entries(seed=2)}],
        NOTE="kept",
    )
    path, original = write_old(folder, doc)
    with caplog.at_level(logging.INFO, logger="BeamTbl"):
        r = mgr._load(28)
    assert r.RetCode is RetCode.OK
    table = r.RetData
    assert list(table) == ["SN", "NOTE", "VERSION", "DEV_TYPE", "FREQ", "AAKIT_NAME", "TX", "RX"]
    assert table["VERSION"] == "v2.0.0" and table["FREQ"] == 28 and table["DEV_TYPE"] == 7
    tx3 = table["TX"]["3"]
    assert tx3["beam_description"] == "" and tx3["beam_type"] == CHANNEL
    groups = tx3["channel_config"]
    assert list(groups) == ["board_1", "board_2", "board_3", "board_4"]
    for n, group in enumerate(groups.values()):
        assert group["common_db"] is None
        for m in range(4):
            c = 4 * n + m + 1
            assert group[f"channel_{m + 1}"]["deg"] == 11.25 * c
            assert group[f"channel_{m + 1}"]["sw"] == c % 2
    # Channel 1 asked for 15 dB; its group allows 10.0 + 3.5.
    assert groups["board_1"]["channel_1"]["db"] == COMDR[0][0][1] + ELEDR[0][0] == 13.5
    assert any("lowered to the limit 13.5" in m for m in caplog.messages)
    assert table["TX"]["4"] == {
        "beam_description": "",
        "beam_type": BEAM,
        "beam_config": {"db": -6, "theta": 5, "phi": 7},
    }
    assert list(table["RX"]) == ["1"]
    assert "Upgrade Beam Table version to 2.0.0" in caplog.messages
    assert path.read_bytes() == canonical(table)
    # The original is kept beside the table, once.
    backup = path.with_name(path.name + ".orig")
    assert backup.read_bytes() == original
    assert mgr._load(28).RetCode is RetCode.OK
    assert sorted(p.name for p in folder.iterdir()) == sorted([path.name, backup.name])


@pytest.mark.parametrize("kit", ["K1", ""])
def test_v100_steered_beams_are_kept_with_or_without_kit(mgr, folder, kit):
    rec = {"beamId": 2, "db": -7, "theta": 15, "phi": 30, "channel_switch": 0}
    write_old(folder, old_table("v1.0.0", tx=[rec], rx=[dict(rec, beamId=5)]), kit=kit)
    r = mgr._load(28, kit)
    assert r.RetCode is RetCode.OK
    want = {
        "beam_description": "",
        "beam_type": BEAM,
        "beam_config": {"db": -7, "theta": 15, "phi": 30},
    }
    assert r.RetData["TX"] == {"2": want}
    assert r.RetData["RX"] == {"5": want}
    assert r.RetData["AAKIT_NAME"] == kit


@pytest.mark.parametrize(
    "version, stage_one",
    [("v1.0.5", True), ("V1.0.0", True), ("v1.1", False), ("v1.1.0", False), ("v1.10.0", False)],
)
def test_versions_are_compared_by_number(mgr, folder, version, stage_one):
    rec = {"beamId": 1, "beam_type": BEAM, "beam_config": {"db": -6, "theta": 0, "phi": 0}}
    if stage_one:
        rec = {"beamId": 1, "db": -6, "theta": 0, "phi": 0, "channel_switch": 0}
    write_old(folder, old_table(version, tx=[rec]))
    r = mgr._load(28)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert r.RetData["TX"]["1"]["beam_config"] == {"db": -6, "theta": 0, "phi": 0}


@pytest.mark.parametrize(
    "entries, message",
    [
        (
            channel_entries(15),
            "TX BeamID:3: count of channel_config(15) not match with channel count(16)",
        ),
        (
            [dict(e, channel=4) if e["channel"] == 5 else e for e in channel_entries()],
            "Can not find channel seq: 5",
        ),
    ],
)
def test_bad_channel_lists_fail_and_leave_the_file(mgr, folder, entries, message):
    doc = old_table("v1.1.0", tx=[{"beamId": 3, "beam_type": CHANNEL, "channel_config": entries}])
    path, original = write_old(folder, doc)
    r = mgr._load(28)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM_FILE, message)
    assert path.read_bytes() == original
    assert [p.name for p in folder.iterdir()] == [path.name]


@pytest.mark.parametrize(
    "doc",
    [
        {"SN": "S", "TX_beam_list": [], "RX_beam_list": []},  # no version at all
        old_table("v1.1.0", rx=[{"beam_type": BEAM, "beam_config": {}}]),  # no beamId
        {"SN": "S", "version": "v1.1.0", "TX_beam_list": []},  # no RX list
        old_table("v1.0.0", tx=[{"beamId": 1, "db": 1}]),  # old record without angles
    ],
)
def test_malformed_old_tables_fail_as_loading_exceptions(mgr, folder, doc):
    path, original = write_old(folder, doc)
    r = mgr._load(28)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "BeamTable loading exception")
    assert path.read_bytes() == original


def test_record_without_type_is_dropped_with_a_warning(mgr, folder, caplog):
    doc = old_table("v1.1.0", tx=[{"beamId": 8, "beam_type": None}, {"beamId": 9}])
    write_old(folder, doc)
    with caplog.at_level(logging.WARNING, logger="BeamTbl"):
        r = mgr._load(28)
    assert r.RetData["TX"] == {}
    assert len([m for m in caplog.messages if m.startswith("Dropped beam")]) == 2


def test_a_later_old_file_of_the_same_name_gets_its_own_copy(mgr, folder):
    first = old_table("v1.1.0", tx=[{"beamId": 1, "beam_type": BEAM, "beam_config": {"db": 1}}])
    path, text1 = write_old(folder, first)
    mgr._load(28)
    second = old_table("v1.1.0", tx=[{"beamId": 2, "beam_type": BEAM, "beam_config": {"db": 2}}])
    _, text2 = write_old(folder, second)
    assert mgr._load(28).RetData["TX"] == {
        "2": {"beam_description": "", "beam_type": BEAM, "beam_config": {"db": 2}}
    }
    assert path.with_name(path.name + ".orig").read_bytes() == text1
    assert path.with_name(path.name + ".orig1").read_bytes() == text2
