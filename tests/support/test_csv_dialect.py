"""The core's CSV reader and writer against Python's own csv module (default dialect), on
generated rows and on hostile text: quotes in odd places, line breaks inside and outside
quotes, lone carriage returns, NUL characters, unterminated quoted fields, empty lines."""

import csv
import io
import random

import pytest
from quelvor._native import _testing

ALPHABET = ["a", "b", " ", ",", '"', "\n", "\r", "\x00", "é", "€", "\t", "'", "#", "1", "."]


def python_rows(text):
    # A text-mode file iterates its lines with universal newlines: the core reads files so.
    return list(csv.reader(io.StringIO(text, newline=None)))


def python_row_text(cells):
    out = io.StringIO(newline="")
    csv.writer(out).writerow(cells)
    return out.getvalue()


def core_rows(text):
    try:
        return _testing.csv_read_all(text)
    except Exception as e:  # noqa: BLE001 -- compared with the csv module's own failure
        return type(e), str(e)


def reference(text):
    try:
        return python_rows(text)
    except csv.Error as e:
        return type(e), str(e)


@pytest.mark.parametrize(
    "text",
    [
        "",
        "\n\n",
        "a,b\r\nc,d\r\n",
        'a,"b,c",d\n',
        '"a""b",c\n',
        '"multi\nline",x\n',
        '"unterminated\n',
        'a"b,c\n',
        '"a"b,c\n',
        '"a" ,b\n',
        "a,\rb\r",
        "x\x00y,z\n",
        ",\n,,\n",
        '""\n',
        '"",""\n',
        'a,"\r\n"\r\n',
        "no newline at end",
        '"quoted at end"',
    ],
)
def test_reader_examples(text):
    assert core_rows(text) == reference(text)


def test_reader_random_texts():
    rng = random.Random(20261214)
    for _ in range(3000):
        text = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 40)))
        assert core_rows(text) == reference(text), repr(text)


def test_field_size_limit():
    limit = csv.field_size_limit()
    for big in ("x" * (limit + 1), '"' + "x" * (limit + 1) + '"', "a," + "x" * (limit + 1),
                "\u00e9" * (limit + 1)):  # fmt: skip
        assert core_rows(big) == (csv.Error, f"field larger than field limit ({limit})")
        assert core_rows(big) == reference(big)
    # The limit counts characters: two-byte and four-byte ones fill it no sooner.
    for full in ("x" * limit, "\u00e9" * limit, '"' + "\U0001f600" * limit + '"'):
        assert core_rows(full) == reference(full) == [[full.strip('"')]]


@pytest.mark.parametrize(
    "cells",
    [[], [""], ["", ""], ["a"], ["a,b", 'q"q', "l\nf", "c\rr", " sp ", "é"], ["x", ""]],
)
def test_writer_examples(cells):
    assert _testing.csv_format_row(cells) == python_row_text(cells)


def test_writer_random_rows_round_trip():
    rng = random.Random(7)
    for _ in range(2000):
        cells = [
            "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 8)))
            for _ in range(rng.randint(0, 5))
        ]
        written = _testing.csv_format_row(cells)
        assert written == python_row_text(cells), repr(cells)
        if "\x00" not in "".join(cells):
            assert list(csv.reader(io.StringIO(written, newline=""))) == (
                [cells] if cells else [[]]
            )


def test_unquoted_split_random_lines():
    rng = random.Random(11)
    alphabet = ["a", ",", "-", "1", ".", "x", "é", "\x00", ",,"]
    for _ in range(5000):
        line = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 30)))
        expected = next(csv.reader([line])) if line else [""]
        assert _testing.csv_split_unquoted(line) == expected, repr(line)
