"""DBQueryer against a table database on loopback: where requests go, what comes back, and
that every failure comes back as a text instead of an exception; hostile servers (silent,
endless, oversized, trickling) against the limits of every request, and Ctrl-C; what a reply
decodes to and the memory a large one takes, against json.loads."""

import json
import random
from urllib.parse import quote

import pytest
from quelvor.db.recordclient import DBQueryer
from sim.child import interrupt_child
from sim.hostile_http import HostileHttp
from sim.json_depth import json_loads_depth
from sim.received import received
from sim.table_db import closed_port_base, read_in_child, serve_bodies, small_value_bodies


@pytest.mark.parametrize(
    "env, table, url",
    [
        (
            "http://127.0.0.5:8000/api/db",
            "calibration",
            "http://127.0.0.5:8000/api/db/calibration/table/",
        ),
        (
            "http://127.0.0.5:8000/api/db/",
            "calibration",
            "http://127.0.0.5:8000/api/db//calibration/table/",
        ),
        ("", "calibration", "/calibration/table/"),
        ("http://h:1/x", 42, "http://h:1/x/42/table/"),
    ],
)
def test_url_from_environment(monkeypatch, capsys, env, table, url):
    monkeypatch.setenv("MONGO_DB_API_URL", env)
    q = DBQueryer(table)
    assert q._DBQueryer__url == url
    assert capsys.readouterr().out == f"quelvor.db.recordclient - URL: {url}\n"


def test_default_address_when_unset(monkeypatch, capsys):
    monkeypatch.delenv("MONGO_DB_API_URL", raising=False)
    q = DBQueryer("calibration")
    assert q._DBQueryer__url.startswith("http://")
    assert q._DBQueryer__url.endswith("/api/db/calibration/table/")
    assert capsys.readouterr().out.count("\n") == 1


def test_credentials_are_never_printed(monkeypatch, capsys):
    monkeypatch.setenv("MONGO_DB_API_URL", "http://alice:s3cret@127.0.0.5:8000/api/db")
    DBQueryer("calibration")
    out = capsys.readouterr().out
    assert "s3cret" not in out and "alice" not in out
    assert (
        out
        == "quelvor.db.recordclient - URL: http://***@127.0.0.5:8000/api/db/calibration/table/\n"
    )


@pytest.mark.parametrize(
    "env, shown",
    [
        (
            "http://alice:s3cret@127.0.0.5:8000/api/db?api_key=TOK123&v=2",
            "http://***@127.0.0.5:8000/api/db?api_key=***&v=***",
        ),
        ("http://127.0.0.5:8000/api/db?TOK123", "http://127.0.0.5:8000/api/db?***"),
        (
            "http://127.0.0.5:8000/api/db?k=TOK123#access_token=TOK456",
            "http://127.0.0.5:8000/api/db?k=***#access_token=***",
        ),
        ("https://h/x#TOK123", "https://h/x#***"),
        ("http://127.0.0.5:8000/api/db", "http://127.0.0.5:8000/api/db/calibration/table/"),
        ("127.0.0.5:8000/api/db", "127.0.0.5:8000/api/db/calibration/table/"),
        ("", "/calibration/table/"),
    ],
)
def test_the_shown_url_hides_every_secret_and_keeps_the_rest(monkeypatch, capsys, env, shown):
    monkeypatch.setenv("MONGO_DB_API_URL", env)
    q = DBQueryer("calibration")
    out = capsys.readouterr().out
    assert out == f"quelvor.db.recordclient - URL: {shown}\n"
    assert not [s for s in ("alice", "s3cret", "TOK") if s in out]
    assert q._DBQueryer__url == env + "/calibration/table/"  # requests go to the real address


# Forms of an address with user information that the HTTP library reads (a base around the
# server's host and port, its shown form, whether the library sends the request): the user
# name and password stand where the library finds them, never where they are shown.
CREDENTIAL_FORMS = {
    "one slash": ("http:/alice:PWSECRET@{hp}/api/db", "http:/***@{hp}/api/db/t/table/", True),
    "three slashes": (
        "http:///alice:PWSECRET@{hp}/api/db",
        "http:///***@{hp}/api/db/t/table/",
        True,
    ),
    "scheme in capitals": (
        "HTTP://alice:PWSECRET@{hp}/api/db",
        "HTTP://***@{hp}/api/db/t/table/",
        True,
    ),
    "no scheme": ("alice:PWSECRET@{hp}/api/db", "***@{hp}/api/db/t/table/", True),
    "no scheme, a later ://": (
        "alice:PWSECRET@{hp}/api/db?via=http://proxy",
        "***@{hp}/api/db?via=***",
        True,
    ),
    "a blank before": ("  http://alice:PWSECRET@{hp}/api/db", "  http://***@{hp}/api/db/t/table/",
                       False),
}  # fmt: skip


@pytest.mark.parametrize("form", list(CREDENTIAL_FORMS))
def test_no_form_of_an_address_shows_its_password(table_db, monkeypatch, capsys, form):
    written, shown, sent = CREDENTIAL_FORMS[form]
    hp = table_db.base.removeprefix("http://").removesuffix("/api/db")
    monkeypatch.setenv("MONGO_DB_API_URL", written.format(hp=hp))
    table_db.reply(json={"code": 0, "data": "reply"})
    q = DBQueryer("t")
    assert capsys.readouterr().out == f"quelvor.db.recordclient - URL: {shown.format(hp=hp)}\n"
    answer = q.queryDB({"a": 1})
    assert len(received(table_db.requests, 1 if sent else 0, device=table_db)) == (1 if sent else 0)
    if sent:
        assert answer == {"code": 0, "data": "reply"}
    else:
        # The failure's text, and the upload's error, without the secret.
        assert isinstance(answer, str) and "PWSECRET" not in answer
        with pytest.raises(OSError) as e:
            q.uploadDB({"a": 1})
        assert "PWSECRET" not in str(e.value)
    assert "PWSECRET" not in capsys.readouterr().out


# (table name, command word, the path the server sees after the base's "/api/db/")
PATHS = [
    ("calibration", "getMultiData", "calibration/table/getMultiData"),  # as it always was
    ("x/../../../admin", "getData", "x%2F..%2F..%2F..%2Fadmin/table/getData"),
    ("calibration", "../../setData", "calibration/table/..%2F..%2FsetData"),
    ("..", "..", "%2E%2E/table/%2E%2E"),
    (".", ".", "%2E/table/%2E"),
    ("...", "a.b", ".../table/a.b"),  # not a dot segment
    ("t?api_key=1", "getData?x=1", "t%3Fapi_key%3D1/table/getData%3Fx%3D1"),
    ("t#frag", "get#Data", "t%23frag/table/get%23Data"),
    ("a b%2F", "get\r\nData", "a%20b%252F/table/get%0D%0AData"),
    ("Kalibrierung-\u00e4_~", "\U0001f600", "Kalibrierung-%C3%A4_~/table/%F0%9F%98%80"),
    (42, "", "42/table/"),
]


@pytest.mark.parametrize("table, cmd, path", PATHS)
def test_table_name_and_command_word_are_one_path_segment_each(table_db, table, cmd, path):
    table_db.ok(1)
    assert DBQueryer(table).queryDB({"a": [1]}, cmd) == {"code": 0, "data": 1}
    assert received(table_db.requests, 1, device=table_db) == [("/api/db/" + path, {"a": [1]})]


def test_an_upload_goes_to_the_table_named(table_db):
    table_db.reply(json={})
    DBQueryer("../t").uploadDB({"a": 1})
    assert received(table_db.requests, 1, device=table_db) == [
        ("/api/db/..%2Ft/table/setData", {"a": 1})
    ]


def test_names_are_encoded_as_urllib_quotes_a_path_segment(table_db):
    # Every character class, ASCII and beyond; "." and ".." alone are the one difference.
    rng = random.Random(7)
    alphabet = [chr(c) for c in range(1, 128)] + ["\u00e9", "\u20ac", "\U0001f600", "\ufffd"]
    names = ["".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 12))) for _ in range(40)]
    table_db.default = {"json": 0}
    for name in names:
        DBQueryer(name).queryDB({}, name)
    expected = [f"/api/db/{quote(n, safe='')}/table/{quote(n, safe='')}" for n in names]
    assert table_db.paths() == expected


def test_construction_arguments():
    with pytest.raises(TypeError):
        DBQueryer()
    with pytest.raises(TypeError):
        DBQueryer("a", "b")


def test_query_posts_json_and_decodes_reply(table_db):
    q = DBQueryer("calibration")
    table_db.ok({"VER": "2.0.0"})
    table_db.ok([1, 2])
    payload = {"sn": "S1", "frequency": 28, "query": ["VER"], "x": [1.5, None, True]}
    assert q.queryDB(payload) == {"code": 0, "data": {"VER": "2.0.0"}}
    assert q.queryDB(payload, "getMultiData") == {"code": 0, "data": [1, 2]}
    assert table_db.paths() == [
        "/api/db/calibration/table/getData",
        "/api/db/calibration/table/getMultiData",
    ]
    assert table_db.bodies() == [payload, payload]


@pytest.mark.parametrize(
    "reply, expected",
    [
        ({"json": [1, "a"]}, [1, "a"]),
        ({"json": 7}, 7),
        ({"json": {"code": 3, "message": "m"}, "status": 500}, {"code": 3, "message": "m"}),
    ],
)
def test_any_json_reply_is_returned_whatever_the_status(table_db, reply, expected):
    table_db.reply(**reply)
    assert DBQueryer("t").queryDB({}) == expected


def test_failures_come_back_as_text(table_db, monkeypatch, fast_clock):
    q = DBQueryer("t")
    table_db.reply(raw=b"<html>oops</html>")
    assert isinstance(q.queryDB({}), str)
    table_db.reply(hang=True)
    assert isinstance(q.queryDB({}), str)  # the (scaled) time-out
    assert isinstance(q.queryDB({}, 5), str)  # a command word that is not a text
    assert isinstance(q.queryDB({"x": object()}), str)  # a payload without a JSON form
    # neither of the last two was sent
    assert len(received(table_db.requests, 2, device=table_db)) == 2
    monkeypatch.setenv("MONGO_DB_API_URL", closed_port_base())
    assert isinstance(DBQueryer("t").queryDB({}), str)


def test_upload_posts_set_data(table_db):
    table_db.reply(json={"whatever": 1})
    assert DBQueryer("t").uploadDB({"a": 1}) is None
    assert received(table_db.requests, 1, device=table_db) == [
        ("/api/db/t/table/setData", {"a": 1})
    ]


def test_upload_failure_raises(monkeypatch):
    monkeypatch.setenv("MONGO_DB_API_URL", closed_port_base())
    with pytest.raises(OSError):
        DBQueryer("t").uploadDB({})


# ---- hostile servers: every request is bounded, and Ctrl-C ends it ---------------------------


@pytest.fixture
def hostile(monkeypatch):
    made = []

    def make(mode, **options):
        server = HostileHttp(mode, **options).start()
        made.append(server)
        monkeypatch.setenv("MONGO_DB_API_URL", server.url("/api/db"))
        return server

    yield make
    for server in made:
        server.stop()


@pytest.mark.parametrize(
    "mode, options, settings, failure",
    [
        (
            "endless",
            {},
            {"QUELVOR_DB_MAX_BODY_BYTES": "100000"},
            "Reply body larger than 100000 bytes",
        ),
        (
            "declared",
            {"size": 300000},
            {"QUELVOR_DB_MAX_BODY_BYTES": "100000"},
            "Reply body larger than 100000 bytes",
        ),
        (
            "trickle",
            {"size": 1000, "pause": 0.02},
            {"QUELVOR_DB_DEADLINE": "0.5"},
            "Request took longer than its deadline of 0.5 s",
        ),
    ],
    ids=["endless-body", "declared-too-large", "one-byte-at-a-time"],
)
def test_query_is_bounded_in_size_and_time(hostile, monkeypatch, mode, options, settings, failure):
    for name, value in settings.items():
        monkeypatch.setenv(name, value)
    server = hostile(mode, **options)
    assert DBQueryer("t").queryDB({"q": 1}) == failure
    assert received(lambda: server.requests, 1, device=server) == 1


@pytest.mark.parametrize(
    "mode, options, settings",
    [
        ("silent", {}, {}),  # no reply within the (scaled) 10 s read time-out
        ("endless", {}, {"QUELVOR_DB_DEADLINE": "0.5"}),  # the reply never ends
    ],
    ids=["silent", "endless"],
)
def test_upload_has_the_limits_of_a_query(
    hostile, monkeypatch, fast_clock, mode, options, settings
):
    for name, value in settings.items():
        monkeypatch.setenv(name, value)
    hostile(mode, **options)
    with pytest.raises(TimeoutError):
        DBQueryer("t").uploadDB({"a": 1})


CHILD = """
    from quelvor.db.recordclient import DBQueryer
    q = DBQueryer("t")
    sys.exit(0 if blocked(lambda: q.{call}) else 3)
"""


@pytest.mark.parametrize("call", ["queryDB({'q': 1})", "uploadDB({'a': 1})"])
@pytest.mark.parametrize("mode", ["silent", "trickle"])
def test_ctrl_c_ends_a_request_at_once(call, mode):
    with HostileHttp(mode, size=10000, pause=0.5) as server:
        run = interrupt_child(
            CHILD.format(call=call), settle=0.3, env={"MONGO_DB_API_URL": server.url("/api/db")}
        )
    assert run.code == 0 and run.interrupted, (run.out, run.err)
    # Before any limit (10 s without data, 60 s in all) would have ended it.
    assert run.took < 9, run.took


# ---- the decoded reply: json.loads's objects, and no more than twice its memory -------------


@pytest.mark.parametrize(
    "body",
    [
        b'{"code": 0, "data": {"VER": "2.0.0", "TX.COMDR": [1, 2.5]}}',
        b"[123456789012345678901234567890, -9223372036854775809, 1.5, -0.0, 0.1, -0, 5e-324]",
        b"[1e400, -1e400, 1e-400, NaN, Infinity, -Infinity]",
        b'{"a": 1, "b": 2, "a": {"x": [true, false, null]}, "": {}}',
        b'["\\ud800", "\\udc00\\ud800", "\\ud83d\\ude00", "\\u00e9\\n\\/", "\xc3\xa9\xf0\x9f\x98\x80", ""]',
        b'\t [ [ ] , { } , "" , [ { "k" : [ ] } ] ]\r\n',
        b"[" + b",".join(b'{"sn": "S%d", "freq": 28.5}' % i for i in range(1000)) + b"]",
    ],
    ids=[
        "reply",
        "numbers",
        "beyond-double-range",
        "repeated-keys",
        "strings",
        "white-space",
        "records",
    ],
)
def test_a_reply_decodes_to_what_json_loads_gives(table_db, body):
    table_db.reply(raw=body)
    got = DBQueryer("t").queryDB({})
    # repr shows the types, the key order, lone surrogates and the sign of a zero.
    assert repr(got) == repr(json.loads(body))


def test_the_keys_of_a_reply_are_shared_as_json_loads_shares_them(table_db):
    table_db.reply(raw=b'[{"sn": 1}, {"sn": 2}, {"sn": 3, "sn": 4}]')
    got = DBQueryer("t").queryDB({})
    assert got == [{"sn": 1}, {"sn": 2}, {"sn": 4}]
    first, second, third = (next(iter(d)) for d in got)
    assert first is second is third


@pytest.mark.parametrize(
    "body",
    [
        b"",
        b"[1,]",
        b'{"a": 1',
        b"<html>oops</html>",
        b'["\\ud800\\u12"]',
        b"[1] [2]",
        b"[1]\x00[2]",
        b"[" + b"9" * 5000 + b"]",  # beyond the interpreter's digit limit for int()
        b'{"\xc3\xa9": 1,}',
        b'{"\xc3\xa9" 1}',
        b'["\xc3\xa9\\q"]',
        b'["\\u00e9',
        b'"\xc3\xa9\x01"',
        b"[1.]",
        b"1e",
        b'{\n  "a": 1,\n  "b": [\xc3\xa9\n]}',  # the line and column after line breaks
        b"\n\n   \xe2\x82\xac",
    ],
)
def test_a_reply_json_loads_refuses_gives_its_message(table_db, body):
    with pytest.raises(ValueError) as refused:
        json.loads(body)
    table_db.reply(raw=body)
    # The error's own text, as str() gives it: a decoding error's message with its line, column
    # and character position.
    assert DBQueryer("t").queryDB({}) == str(refused.value)


def nested_containers(value):
    """How many containers are nested in value, the first item of each holding the next."""
    count = 0
    while isinstance(value, (list, dict)):
        count += 1
        if not value:
            break
        value = value[0] if isinstance(value, list) else value["a"]
    return count


# How deep json.loads reads nested containers when a script calls it (1497 on CPython 3.12).
DEPTH = json_loads_depth()


@pytest.mark.parametrize(
    "body, depth",
    [
        (b"[" * DEPTH + b"]" * DEPTH, DEPTH),
        (b'{"a": ' * (DEPTH - 1) + b"[]" + b"}" * (DEPTH - 1), DEPTH),
        (b"[" * (DEPTH + 1) + b"]" * (DEPTH + 1), "array"),
        (b'{"a": ' * (DEPTH + 1) + b"0" + b"}" * (DEPTH + 1), "object"),
        (b"[" * (8 << 20), "array"),  # an 8 MiB hostile nesting that never closes
    ],
    ids=["list-at-the-limit", "object-at-the-limit", "list-beyond", "object-beyond", "hostile"],
)
def test_nesting_is_read_as_deep_as_json_loads_reads_it(table_db, body, depth):
    table_db.reply(raw=body)
    got = DBQueryer("t").queryDB({})
    if isinstance(depth, str):
        assert got == (
            f"maximum recursion depth exceeded while decoding a JSON {depth} from a unicode string"
        )
    else:
        assert nested_containers(got) == depth


@pytest.fixture(scope="module")
def small_values():
    """A table database whose tables "zeros", "empty-lists" and "short-strings" answer 8 MiB of
    those values."""
    bodies = small_value_bodies(8 << 20)
    server = serve_bodies(bodies)
    yield server, bodies
    server.stop()


@pytest.mark.parametrize("kind", ["zeros", "empty-lists", "short-strings"])
def test_a_reply_of_small_values_takes_at_most_twice_the_memory_of_json_loads(small_values, kind):
    # Each side in a fresh interpreter: the growth of its peak RSS over one read of the reply,
    # the library's allocations in C++ included.
    server, bodies = small_values
    library = read_in_child(server.base, kind, "library")
    plain = read_in_child(server.base, kind, "json")
    assert library["items"] == plain["items"] == len(json.loads(bodies[kind]))
    assert library["grown_kib"] <= 2 * plain["grown_kib"], (library, plain)
