"""The result codes the user guide and the README name exist: every word of the form ERROR_...
or WARNING... in them is a member of RetCode (a misspelt code in a table is a code no script
can compare with)."""

import re
from pathlib import Path

import pytest
from quelvor.commonkit import RetCode

REPO = Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("doc", ["docs/guide.md", "README.md"])
def test_every_code_a_document_names_is_a_result_code(doc):
    words = set(re.findall(r"\b(?:ERROR|WARNING)[A-Z_]*\b", (REPO / doc).read_text()))
    assert words, doc
    assert sorted(w for w in words if w not in RetCode.__members__) == []
