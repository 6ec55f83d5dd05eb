import logging
import re

import pytest
from hashids import Hashids

import nalvo_shared._utilities as utilities
from nalvo_shared.types import LogLevel, get_new_id
from nalvo_shared.types import _types_shared

ALPHABET = "23456789ABCDEFGHIJKLMNPQRSTVWXYZ"
SALT = "QX2M9BLZNC4HDYEG W7RT3VKPXA6JNQHZ LB8CYMW2GTD4XRPN"


def test_ids_use_the_alphabet_and_length_and_do_not_repeat():
    ids = [get_new_id() for _ in range(5000)]
    for new_id in ids:
        assert re.fullmatch("[" + ALPHABET + "]{8,16}", new_id), new_id
    assert len(set(ids)) == len(ids)
    assert ids != sorted(ids)  # no order


@pytest.mark.parametrize("number", [0, 7, 2**40, 9223372036854775806])
def test_both_generators_encode_a_number_alike(monkeypatch, number):
    asked = []

    class FixedRandom:
        def randrange(self, start, stop):
            asked.append((start, stop))
            return number

    monkeypatch.setattr(_types_shared, "SystemRandom", FixedRandom)
    monkeypatch.setattr(utilities, "SystemRandom", FixedRandom)
    expected = Hashids(min_length=8, alphabet=ALPHABET, salt=SALT).encode(number)
    assert get_new_id() == utilities.get_new_id() == expected
    assert asked == [(0, 9223372036854775807)] * 2


def test_log_levels():
    assert [(m.name, m.value) for m in LogLevel] == [
        ("VERBOSE", 5), ("DEBUG", 10), ("INFO", 20), ("WARNING", 30), ("ERROR", 40),
        ("CRITICAL", 50),
    ]
    assert LogLevel.INFO == logging.INFO and LogLevel(20) is LogLevel.INFO
    assert LogLevel.VERBOSE < LogLevel.DEBUG
    assert LogLevel(30).name == "WARNING"
    assert str(LogLevel.CRITICAL) == "50"
    assert f"level {LogLevel.WARNING}" == "level 30"
    assert LogLevel.__doc__ == "Enum class denoting log level."


def test_unknown_log_level_is_refused():
    with pytest.raises(ValueError) as refused:
        LogLevel(15)
    assert str(refused.value) == "15 is not a valid LogLevel"
