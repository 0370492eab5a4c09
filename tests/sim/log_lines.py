"""The messages one named logger recorded in pytest's caplog, for the tests of the tool
modules: ``lines(level=None)`` gives the messages (of one level, if given), ``lines.records()``
the records themselves (for exc_info)."""

import logging


def logger_lines(caplog, name):
    caplog.set_level(logging.DEBUG, logger=name)

    def lines(level=None):
        return [
            r.getMessage()
            for r in caplog.records
            if r.name == name and (level is None or r.levelno == level)
        ]

    lines.records = lambda: [r for r in caplog.records if r.name == name]
    return lines
