"""The regulation document record and its rebuild from element metadata."""

from __future__ import annotations

import dataclasses
import datetime
import json
import warnings

import pytest

from vorn_tavrine.parser.id_regulation import models
from vorn_tavrine.parser.id_regulation.models import (
    UNKNOWN_REGULATION_NUMBER,
    LegislationType,
    RODevizizozaVizezoMetadata,
    port_legacy_legislation_type,
    port_legacy_regulation_id,
)
from vorn_tavrine.utils import id_regulation_legacy_metadata

read = RODevizizozaVizezoMetadata.from_element_metadata


def test_legislation_types_and_default_record() -> None:
    assert [t.value for t in LegislationType][:5] == ["UNKNOWN", "SE", "POJK", "PBI", "Permen"]
    assert len(LegislationType) == 14 and LegislationType.PERMEN == "Permen" and str(LegislationType.PERBPJS) == "PerBPJS"
    assert UNKNOWN_REGULATION_NUMBER == "UNKNOWN"
    record = read({})
    assert record == RODevizizozaVizezoMetadata()
    assert (record.title, record.regulation_number, record.year, record.is_amendment, record.legislation_type) == (
        "", "UNKNOWN", 0, False, LegislationType.UNKNOWN)
    assert record.amends_regulations == [] and record.regulation_id is None and record.version_tag is None
    a, b = RODevizizozaVizezoMetadata(), RODevizizozaVizezoMetadata()
    a.legal_bases.append("UU 1/2020")
    assert b.legal_bases == []
    assert [f.name for f in dataclasses.fields(a)][:3] == ["title", "regulation_number", "year"]


def test_present_keys_are_taken_as_stored() -> None:
    record = read({"regulation_year": None, "regulation_title": None, "regulation_is_amendment": 1})
    assert (record.year, record.title, record.is_amendment) == (None, None, 1)
    assert read({"regulation_year": "2021"}).year == "2021"


@pytest.mark.parametrize(
    ("code", "sub", "expected"),
    [("PMK", None, ("Permen", "KEUANGAN")), ("PMK", "X", ("Permen", "KEUANGAN")),
     ("Permenaker", None, ("Permen", "KETENAGAKERJAAN")), ("pmk", None, ("pmk", None)),
     ("PERMENAKER", None, ("PERMENAKER", None)), ("Permen", "KEUANGAN", ("Permen", "KEUANGAN")), ("Foo", None, ("Foo", None))],
)
def test_port_legacy_legislation_type(code, sub, expected) -> None:
    assert port_legacy_legislation_type(code, sub) == expected


@pytest.mark.parametrize(
    ("rid", "expected"),
    [("PMK 136/2023", "Permen KEUANGAN 136/2023"), ("Permenaker 5/2020", "Permen KETENAGAKERJAAN 5/2020"),
     ("PMK136/2023", "PMK136/2023"), ("UU 11/2020", "UU 11/2020"), ("PP 5/2020 PMK 1/2020", "PP 5/2020 PMK 1/2020"),
     ("", ""), (None, None), ("PMK  1/2020", "Permen KEUANGAN  1/2020"), ("Permen KEUANGAN 1/2020", "Permen KEUANGAN 1/2020")],
)
def test_port_legacy_regulation_id(rid, expected) -> None:
    assert port_legacy_regulation_id(rid) == expected


def test_lists_are_ported_and_retired_key_read() -> None:
    record = read({"regulation_legal_bases": ["PMK 1/2020", "UU 11/2020", "UU 11/2020", ""]})
    assert record.legal_bases == ["Permen KEUANGAN 1/2020", "UU 11/2020", "UU 11/2020", ""]
    id_regulation_legacy_metadata._REPORTED_LEGACY_KEYS.discard("regulation_amends_regulation")
    with pytest.warns(DeprecationWarning):
        assert read({"regulation_amends_regulation": "PMK 2/2021"}).amends_regulations == ["Permen KEUANGAN 2/2021"]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert read({"regulation_amends_regulations": [], "regulation_amends_regulation": "X"}).amends_regulations == []


@pytest.mark.parametrize(
    ("value", "expected"),
    [("2023-01-05", datetime.date(2023, 1, 5)), ("20230105", datetime.date(2023, 1, 5)),
     ("2023-W01", datetime.date(2023, 1, 2)), ("2023-02-30", None), (" 2023-01-05", None), ("2023-01-05T00:00", None),
     ("2023/01/05", None), ("", None), (b"2023-01-05", datetime.date(2023, 1, 5)), (20230105, datetime.date(2023, 1, 5)),
     (datetime.date(2020, 2, 2), datetime.date(2020, 2, 2)),
     # bytes that are not UTF-8 are an unreadable date, not an error
     (b"2023-01-0\xff", None)],
)
def test_dates(value, expected) -> None:
    assert models._parse_iso_date(value) == expected
    assert read({"regulation_date": value}).date == expected


def test_round_trip_through_json() -> None:
    record = RODevizizozaVizezoMetadata(
        title="PERATURAN PEMERINTAH", regulation_number="26/2002", year=2002, legislation_type=LegislationType.PP,
        date=datetime.date(2002, 4, 12), legal_bases=["UUD 1945"], regulation_id="PP 26/2002", version_tag="2002-04-12")
    stamped = {
        "regulation_title": record.title, "regulation_number": record.regulation_number, "regulation_year": record.year,
        "regulation_is_amendment": record.is_amendment, "regulation_legislation_type": record.legislation_type,
        "regulation_legislation_sub_type": None, "regulation_about": "", "regulation_date": "2002-04-12",
        "regulation_enacted_on": None, "regulation_effective_date": None, "regulation_amends_regulations": [],
        "regulation_revokes_regulations": [], "regulation_legal_bases": ["UUD 1945"], "regulation_id": "PP 26/2002",
        "version_tag": "2002-04-12"}
    assert read(stamped) == record
    assert read(json.loads(json.dumps(stamped))) == record
