"""The host firewall query: which tool runs on which system (by argument vector, never through
a shell), how its output is read, and the os-release record."""

import platform

import pytest
from quelvor import fwflash

NETSH = ("C:\\Windows\\System32\\netsh.exe", "advfirewall", "show")
CENTOS = 'NAME="CentOS Linux"\nID="centos"\nPRETTY_NAME="CentOS Linux 7 (Core)"\n'
FIREWALL_CMD = ("/usr/bin/firewall-cmd", "--state")
SOCKETFILTER = ("/usr/libexec/ApplicationFirewall/socketfilterfw", "--getglobalstate")

CASES = [
    # (system, os-release text or None, canned outputs, expected map, warnings)
    ("SunOS", None, {}, {"firewall": False}, []),
    (
        "Windows",
        None,
        {
            NETSH + ("private", "state"): b"State     ON\r\n",
            NETSH + ("public", "state"): b"State OFF\r\n",
        },
        {"private": True, "public": False},
        ["Your private firewall is ON"],
    ),
    (
        "Windows",
        None,
        {
            NETSH + ("private", "state"): b"State 1234\r\n",
            NETSH + ("public", "state"): b"State   ON",
        },
        {"private": False, "public": True},
        ["Your public firewall is ON"],
    ),
    (
        "Linux",
        CENTOS,
        {FIREWALL_CMD: b"running\n"},
        {"firewall": True},
        ["Your port connection is inActive"],
    ),
    ("Linux", CENTOS, {FIREWALL_CMD: b"inactive\n"}, {"firewall": False}, []),
    ("Linux", CENTOS, {FIREWALL_CMD: b"running, allowed 0.0.0.0:69\n"}, {"firewall": False}, []),
    ("Linux", 'ID=debian\nPRETTY_NAME="Debian GNU/Linux 12"\n', {}, {"firewall": False}, []),
    (
        "Darwin",
        None,
        {SOCKETFILTER: b"Firewall is enabled. (State = 1)\n"},
        {"firewall": True},
        ["Your firewall is Active"],
    ),
    (
        "Darwin",
        None,
        {SOCKETFILTER: b"Firewall is disabled. (State = 0)\n"},
        {"firewall": False},
        [],
    ),
]


@pytest.mark.parametrize("system,release,outputs,expected,warnings", CASES)
def test_firewall_map_per_system(firewall, dfu_log, system, release, outputs, expected, warnings):
    firewall.system(system)
    if release is not None:
        firewall.os_release(release)
    firewall.outputs = {k: (0, v) for k, v in outputs.items()}
    assert fwflash.getCurrentFirewall() == expected
    assert fwflash.getCurrentFirewall("10.1.2.3") == expected  # the address changes nothing
    assert dfu_log(30) == warnings * 2
    # Only the tools of the system were run, each by argument vector.
    assert set(firewall.calls) == set(outputs)


FAILING = [
    ("Windows", None, {NETSH + ("private", "state"): (0, b"no such word")}, AttributeError),
    ("Linux", CENTOS, {FIREWALL_CMD: (252, b"not running\n")}, Exception),
    ("Linux", CENTOS, {FIREWALL_CMD: (0, b"\xff\xfe")}, UnicodeDecodeError),
]


@pytest.mark.parametrize("system,release,outputs,error", FAILING)
def test_failing_tools_raise(firewall, system, release, outputs, error):
    firewall.system(system)
    if release is not None:
        firewall.os_release(release)
    firewall.outputs = outputs
    with pytest.raises(error):
        fwflash.getCurrentFirewall()


@pytest.mark.parametrize("enabled,expected", [("yes", True), ("no", False)])
def test_ubuntu_reads_ufw_settings_without_root(firewall, tmp_path, capsys, enabled, expected):
    from quelvor._native import _testing

    firewall.system("Linux")
    firewall.os_release('ID=ubuntu\nPRETTY_NAME="Ubuntu 22.04.4 LTS"\n')
    conf = tmp_path / "ufw.conf"
    conf.write_text(f"# comment\nENABLED={enabled}\nLOGLEVEL=low\n")
    _testing.set_ufw_conf_path(str(conf))
    assert fwflash.getCurrentFirewall() == {"firewall": expected}
    out = capsys.readouterr().out
    assert "ID: ubuntu\nPretty Name: Ubuntu 22.04.4 LTS\n" in out
    assert "Linux firewall result: Status: " in out
    assert firewall.calls == []


def test_os_release_record(firewall):
    path = firewall.os_release(
        '# a comment=with sign\nNAME="Some OS"\nID=some\nVERSION=\'1 "x"\'\n'
        'PRETTY_NAME="Some \\"OS\\" 1"\nEMPTY=\nnot a line\nHOME_URL="https://x/?a=b"\n'
    )
    rec = getattr(fwflash, "__get_linux_distribution")()
    import platform

    assert rec["ID"] == "some" and rec["NAME"] == "Some OS"
    assert rec["PRETTY_NAME"] == 'Some "OS" 1'
    assert rec["VERSION"] == '1 "x"'
    assert rec["HOME_URL"] == "https://x/?a=b" and rec["EMPTY"] == ""
    # The interpreter's own reader agrees on the same text.
    lines = path.read_text().splitlines()
    assert rec == platform._parse_os_release(lines)


# os-release texts whose reading depends on the details of the format: escapes outside quotes,
# line ends of other systems, quotes that do not pair, keys the format does not allow.
OS_RELEASE_TEXTS = [
    "ID=deb\\$ian\nPRETTY_NAME=A\\\\B\\`C\n",
    'ID="debian"\r\nPRETTY_NAME="Debian GNU/Linux"\r\nVERSION_ID="12"\r\n',
    "ID=old\rPRETTY_NAME=Old Mac line ends\r",
    'ID="half\'\nPRETTY_NAME=\'one"\nNAME=" padded "\n',
    "lower_key=1\nBAD-KEY=2\n ID=indented\nID = spaced\n",
]


@pytest.mark.parametrize("text", OS_RELEASE_TEXTS)
def test_os_release_read_as_the_interpreter_reads_it(firewall, text):
    path = firewall.os_release(text)
    with open(path, encoding="utf-8") as f:
        expected = platform._parse_os_release(f)
    assert getattr(fwflash, "__get_linux_distribution")() == expected


def test_missing_os_release_gives_an_unknown_linux(firewall, tmp_path):
    from quelvor._native import _testing

    _testing.set_os_release_paths([str(tmp_path / "none")])
    firewall.system("Linux")
    assert fwflash.getCurrentFirewall() == {"firewall": False}
    with pytest.raises(OSError):
        getattr(fwflash, "__get_linux_distribution")()


def test_real_host_query_answers():
    assert set(fwflash.getCurrentFirewall()) <= {"firewall", "private", "public"}
