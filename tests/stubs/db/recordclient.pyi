from typing import Any


class DBQueryer:
    """
    HTTP client of one table of the table database: JSON documents posted to <base>/<table>/table/<command>, the table name and the command word percent-encoded as one path segment each.
    """

    def __init__(self, table_name: str) -> None: ...

    def queryDB(self, payload: Any, queryCmd: str = 'getData') -> Any:
        """
        Posts payload as JSON to the table's command queryCmd and gives the decoded JSON reply; a failed request gives its error text instead.
        """

    def uploadDB(self, payload: Any) -> None:
        """
        Posts payload as JSON to the table's "setData" command; the reply is not read. Raises TimeoutError or OSError when the request fails.
        """

    @property
    def _DBQueryer__url(self) -> str: ...
