"""The shown form of a message that may quote URLs (the HTTP library's errors) and of a URL, on
texts of 16, 64 and 256 KiB shaped to make a scan go back over what it read: words that each
might begin a URL, at-signs far from where their URL began, quotes and blanks in a password,
many quoted URLs. Side by side with the floor of one pass that reads each byte and writes it
(bytes.translate with a table that changes one byte).

Each line prints the time per KiB of both sides and their ratio. A cost that grows with the
square of the text shows as a time per KiB that grows four times from one size to the next; a
linear one keeps it flat. Best of the rounds.

    .venv/bin/python bench/shown_text.py [--rounds 5] [--sizes 16,64,256]
"""

import argparse
import time

from quelvor._native._testing import redact_url, redact_urls_in

TABLE = bytes.maketrans(b"@", b"*")


def repeated(unit, size, tail=b""):
    return (unit * (size // len(unit) + 1))[:size] + tail


# name: (the function, the text of about size bytes)
SHAPES = {
    "words split by tabs, one at-sign": (redact_urls_in, lambda n: repeated(b"a\t", n, b"@h")),
    "a quote, letters, at-signs": (
        redact_urls_in,
        lambda n: b"'" + b"a" * (n // 2) + b"@" * (n // 2),
    ),
    "a quote, slashes, at-signs": (
        redact_urls_in,
        lambda n: b"'" + b"/" * (n // 2) + b"@" * (n // 2),
    ),
    "a quote, blanks, at-signs": (
        redact_urls_in,
        lambda n: b"'" + b" " * (n // 2) + b"@" * (n // 2),
    ),
    "scheme words, then at-signs": (
        redact_urls_in,
        lambda n: repeated(b"ab:/ ", n // 2) + b"@" * (n // 2),
    ),
    "quotes and blanks in a password": (
        redact_urls_in,
        lambda n: b"in 'http://u:" + repeated(b"p 'q ", n) + b"@h:1'",
    ),
    "many quoted URLs": (redact_urls_in, lambda n: repeated(b"'http://u:p@h' ", n)),
    "a URL, slashes in its password": (
        redact_url,
        lambda n: b"http://u:p/" + repeated(b"p/", n // 2) + b"@h/" + repeated(b"x", n // 2),
    ),
    "a URL, at-signs in its path": (redact_url, lambda n: b"http://h/" + repeated(b"a@", n)),
}


def best(fn, text, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn(text)
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sizes", default="16,64,256", help="text sizes in KiB")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    print(f"{'shape':<36} {'KiB':>4} {'shown us/KiB':>13} {'floor us/KiB':>13} {'ratio':>7}")
    for name, (fn, make) in SHAPES.items():
        for kib in sizes:
            text = make(kib * 1024)
            shown = best(fn, text, args.rounds) / kib * 1e6
            floor = best(lambda t: t.translate(TABLE), text, args.rounds) / kib * 1e6
            print(f"{name:<36} {kib:>4} {shown:>13.2f} {floor:>13.2f} {shown / floor:>7.1f}")


if __name__ == "__main__":
    main()
