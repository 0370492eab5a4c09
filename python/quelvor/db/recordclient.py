"""Client of the table database: DBQueryer posts JSON documents to one table's endpoint."""

from quelvor._native.db.recordclient import DBQueryer

__all__ = ["DBQueryer"]
