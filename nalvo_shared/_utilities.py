from random import SystemRandom

from hashids import Hashids


def get_new_id() -> str:
    """Returns alphanumeric non-sequential unique ID avoiding commonly transposed characters."""
    hashids = Hashids(
        min_length=8,
        alphabet="23456789ABCDEFGHIJKLMNPQRSTVWXYZ",
        salt="QX2M9BLZNC4HDYEG W7RT3VKPXA6JNQHZ LB8CYMW2GTD4XRPN",
    )
    return hashids.encode(SystemRandom().randrange(0, 9223372036854775807))
