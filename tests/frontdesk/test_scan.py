"""Scanning and scan information: records normalised in place, the scan map and its filters,
device removal before a scan, scan failures."""

import logging

import pytest
from fd_support import ECHO_TYPE, scan_callback
from quelvor.commonkit import RetCode, RetType, ScanMode
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import DevInterface, QRNDevType, ScanFilter

PD = QRNDevType.DEV_PD_COMPORT.value


@pytest.fixture
def fd(workdir, fake_hub, web):
    return FrontDesk(web, "cid")


@pytest.mark.parametrize(
    "record, normalised, entry",
    [
        ("S1,a1,9", "S1,a1,9", ("a1", 9, False)),
        ("S2 , a2 , 12 , DFU", "S2,a2,12,DFU", ("a2", 12, True)),
        ("S3,a3,9,dfu", "S3,a3,9", ("a3", 9, False)),
        ("S3,a3,9,", "S3,a3,9", ("a3", 9, False)),
        ("S4,a4", "S4,a4,0", ("a4", 0, False)),
        ("S5,a5,9,DFU,x", "S5,a5,0", ("a5", 0, False)),
        ("S6,a6,+7,DFU\r\n", "S6,a6,7,DFU", ("a6", 7, True)),
        (f"S7,10.0.0.1,{PD},DFU", f"S7,10.0.0.1,{PD},DFU", ("10.0.0.1", PD, False)),
        # a device of another type whose record merely contains ",<PD type>" keeps its flag
        (f"S8,a8,{PD}1,DFU", f"S8,a8,{PD}1,DFU", ("a8", PD * 10 + 1, True)),
    ],
)
def test_records_through_a_web_scan(fd, record, normalised, entry):
    scan = scan_callback([record])
    ret = fd.scanDevices(callback=scan)
    assert ret.RetCode is RetCode.OK and ret.RetData == [normalised]
    sn = normalised.split(",")[0]
    assert fd.getScanInfo().RetData == {sn: entry}
    assert scan.seen == [(ScanMode.SCAN_NORMAL, DevInterface.LAN)]


def test_duplicate_serial_numbers_and_debug_lines(fd, fd_log):
    ret = fd.scanDevices(callback=scan_callback(["S1,a,1", "S1,b,2,DFU"]))
    assert ret.RetData == ["S1,a,1", "S1,b,2,DFU"]
    assert fd.getScanInfo().RetData == {"S1": ("b", 2, True)}
    assert fd_log(logging.DEBUG)[-4:] == [
        "[_parseScanedResult] SN          : S1",
        "[_parseScanedResult] ADDRESS     : b",
        "[_parseScanedResult] DEVICE_TYPE : 2",
        "[_parseScanedResult] DFU_STATUS  : True",
    ]


@pytest.mark.parametrize("bad, error", [("S9", IndexError), ("S9,a,x", ValueError)])
def test_malformed_records_raise_and_keep_the_scan_map(fd, bad, error):
    fd.scanDevices(callback=scan_callback(["S1,a,1"]))
    with pytest.raises(error):
        fd.scanDevices(callback=scan_callback([bad]))
    assert fd.getScanInfo().RetData == {"S1": ("a", 1, False)}


def test_failed_scans(fd, fd_log):
    fd.scanDevices(callback=scan_callback(["S1,a,1"]))
    failed = fd.scanDevices(callback=scan_callback([], RetCode.ERROR_SCAN, "nothing"))
    assert failed.RetCode is RetCode.ERROR_SCAN and failed.RetMsg == "nothing"
    assert fd.getScanInfo().RetData == {"S1": ("a", 1, False)}
    partial = fd.scanDevices(callback=scan_callback(["S2,b,1"], RetCode.ERROR_COMPORT, "x"))
    assert partial.RetCode is RetCode.ERROR_COMPORT
    assert fd.getScanInfo().RetData == {"S2": ("b", 1, False)}
    assert (
        "There is some errors while scanning but still found devices in another interface"
        in fd_log(logging.WARNING)
    )
    fd.scanDevices(callback=scan_callback([]))
    assert fd.getScanInfo().RetData == {}


@pytest.fixture
def scanned(fd):
    fd.scanDevices(callback=scan_callback(["N1,a,1", "D1,b,2,DFU"]))
    return fd


@pytest.mark.parametrize(
    "sn, flt, expected",
    [
        (None, ScanFilter.ALL, {"N1": ("a", 1, False), "D1": ("b", 2, True)}),
        (None, ScanFilter.NONE, {}),
        (None, ScanFilter.NORMAL, {"N1": ("a", 1, False)}),
        (None, ScanFilter.DFU, {"D1": ("b", 2, True)}),
        (None, 1, {"N1": ("a", 1, False), "D1": ("b", 2, True)}),
        ("N1", ScanFilter.DFU, {}),
        ("D1", ScanFilter.DFU, {"D1": ("b", 2, True)}),
        ("N1", ScanFilter.ALL, {"N1": ("a", 1, False)}),
    ],
)
def test_scan_info_filters(scanned, sn, flt, expected):
    r = scanned.getScanInfo(sn, flt)
    assert r.RetCode is RetCode.OK and r.RetMsg is None and r.RetData == expected
    assert len(scanned.getScanInfo().RetData) == 2


@pytest.mark.parametrize("sn", ["", "S9"])
def test_scan_info_unknown_serial_number(scanned, fd_log, sn):
    r = scanned.getScanInfo(sn)
    msg = f"CAN NOT find key:'{sn}' from scan result"
    assert r.RetCode is RetCode.ERROR_SCAN and r.RetMsg == msg
    assert fd_log(logging.ERROR) == [msg]


def test_scans_remove_devices(fd, web):
    fd.scanDevices(callback=scan_callback([f"S1,a,{ECHO_TYPE}", f"S2,b,{ECHO_TYPE}"]))
    assert fd.initDev("S1").RetCode is RetCode.OK
    assert fd.initDev("S2").RetCode is RetCode.OK
    keep = ["S1"]
    fd.scanDevices(callback=scan_callback([]), keepDevs=keep)
    assert list(fd._FrontDesk__deviceList) == ["S1"]
    with pytest.raises(TypeError):
        fd.scanDevices(callback=scan_callback([]), keepDevs=("S1",))
    with pytest.raises(AttributeError):  # the web link service does not scan
        fd.scanDevices(keepDevs=keep)
    assert fd._FrontDesk__deviceList == {}  # removed before the scan, whatever keepDevs holds
    assert ("S2", "disconnect", 0) in [(c[0], c[1], int(c[2].value)) for c in web.calls]


def test_interface_argument_and_the_link_service(workdir, fake_hub):
    fd = FrontDesk()
    hub = fake_hub.instances[0]
    hub.scan_result = RetType(data=["S1,a,1"])
    fd.scanDevices(4)
    fd.scanDevices(DevInterface.LAN | DevInterface.COMPORT)
    assert [c[2] for c in hub.calls] == [
        DevInterface.USB,
        DevInterface.LAN | DevInterface.COMPORT,
    ]
    assert all(c[1] is ScanMode.SCAN_NORMAL for c in hub.calls)


def scan_model(records):
    """The normalised records and the scan information, built the plain way: a dict assignment
    per record, then the power detectors' entries set again without their boot-loader flag."""
    normalised, info, parsed = [], {}, []
    for record in records:
        fields = record.split(",")
        sn, address, dev_type, dfu = fields[0].strip(), fields[1].strip(), 0, False
        if len(fields) in (3, 4):
            dev_type = int(fields[2].strip())
        if len(fields) == 4:
            dfu = fields[3].strip() == "DFU"
        normalised.append(f"{sn},{address},{dev_type}" + (",DFU" if dfu else ""))
        info[sn] = (address, dev_type, dfu)
        parsed.append((sn, address, dev_type))
    for sn, address, dev_type in parsed:
        if dev_type == PD:
            info[sn] = (address, dev_type, False)
    return normalised, info


def test_many_records_give_the_plain_lists_order_and_look_ups(fd):
    """Thousands of records, serial numbers repeated near and far (also a power detector's,
    before and after another type's record of its number): the same records, map order and
    look-ups as the plain dict gives."""
    records = []
    for i in range(3000):
        sn = f"S{i % 1700}" if i % 5 else f"S{i // 7}"
        dev_type = PD if i % 11 == 0 else i % 40
        records.append(f" {sn} ,10.0.{i // 250}.{i % 250},{dev_type}" + (",DFU" if i % 3 else ""))
    normalised, info = scan_model(records)
    ret = fd.scanDevices(callback=scan_callback(records))
    assert ret.RetData == normalised
    got = fd.getScanInfo().RetData
    assert list(got.items()) == list(info.items())
    for sn, entry in info.items():
        assert fd.getScanInfo(sn).RetData == {sn: entry}
    assert fd.getScanInfo("S1700").RetCode is RetCode.ERROR_SCAN
    assert fd.getScanInfo(" S1").RetCode is RetCode.ERROR_SCAN


class SameAsText:
    """A key equal to a text, as a script's key object may be."""

    def __init__(self, text):
        self.text = text

    def __eq__(self, other):
        return other == self.text

    def __hash__(self):
        return hash(self.text)


@pytest.mark.parametrize(
    "key, found",
    [
        (1, 1),
        (1.0, 1),
        (True, 1),
        ("1", "1"),
        (2.5, 2.5),
        (SameAsText("x"), "x"),
        ("y", None),
        (0, None),
    ],
)
def test_a_look_up_in_a_scan_information_a_script_set(fd, key, found):
    """Keys of other kinds than texts find the entry a dict look-up finds; the result's key is
    the one asked for."""
    info = {1: ("a", 1, False), "1": ("b", 2, True), 2.5: ("c", 3, False), "x": ("d", 4, True)}
    fd._FrontDesk__scan_info = info
    r = fd.getScanInfo(key)
    if found is None:
        assert r.RetCode is RetCode.ERROR_SCAN
    else:
        assert r.RetCode is RetCode.OK and list(r.RetData.items()) == [(key, info[found])]
        assert type(next(iter(r.RetData))) is type(key)


@pytest.mark.parametrize("sn", [None, "S1"])
def test_a_scan_information_that_is_no_dict_is_refused(fd, sn):
    fd._FrontDesk__scan_info = [("S1", ("a", 1, False))]
    with pytest.raises(TypeError, match="^the scan information is a dict, not list$"):
        fd.getScanInfo(sn)
