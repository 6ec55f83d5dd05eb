import re

import pytest
from hashids import Hashids

from nalvo_shared._utilities import get_new_id

ALPHABET = "23456789ABCDEFGHIJKLMNPQRSTVWXYZ"
SALT = "QX2M9BLZNC4HDYEG W7RT3VKPXA6JNQHZ LB8CYMW2GTD4XRPN"


def test_ids_use_the_alphabet_and_length():
    ids = [get_new_id() for _ in range(2000)]
    for new_id in ids:
        assert isinstance(new_id, str)
        assert re.fullmatch("[" + ALPHABET + "]{8,16}", new_id), new_id
    # no confusable characters, no repeats
    assert not set("".join(ids)) & set("01OUabcdefghijklmnopqrstuvwxyz ")
    assert len(set(ids)) == len(ids)


@pytest.mark.parametrize("number", [0, 1, 2**32, 9223372036854775806])
def test_ids_are_the_encoding_of_a_random_number(monkeypatch, number):
    import nalvo_shared._utilities as utilities

    class FixedRandom:
        def randrange(self, start, stop):
            assert (start, stop) == (0, 9223372036854775807)
            return number

    monkeypatch.setattr(utilities, "SystemRandom", FixedRandom)
    encoder = Hashids(min_length=8, alphabet=ALPHABET, salt=SALT)
    new_id = get_new_id()
    assert new_id == encoder.encode(number)
    assert encoder.decode(new_id) == (number,)
    assert 8 <= len(new_id) <= 16
