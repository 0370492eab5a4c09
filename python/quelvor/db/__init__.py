"""Clients of the table database."""
