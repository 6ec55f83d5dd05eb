from random import SystemRandom

from hashids import Hashids

# Encoder settings of record identifiers. The persistent types make theirs with the same
# settings (nalvo_shared.types.get_new_id), so identifiers of both are of one form.
ID_MIN_LENGTH = 8
ID_ALPHABET = "23456789ABCDEFGHIJKLMNPQRSTVWXYZ"
ID_SALT = "QX2M9BLZNC4HDYEG W7RT3VKPXA6JNQHZ LB8CYMW2GTD4XRPN"
ID_UPPER_BOUND = 9223372036854775807  # exclusive: random numbers are 0 .. 2**63 - 2


def get_new_id() -> str:
    """Returns alphanumeric non-sequential unique ID avoiding commonly transposed characters."""
    hashids = Hashids(min_length=ID_MIN_LENGTH, alphabet=ID_ALPHABET, salt=ID_SALT)
    return hashids.encode(SystemRandom().randrange(0, ID_UPPER_BOUND))
