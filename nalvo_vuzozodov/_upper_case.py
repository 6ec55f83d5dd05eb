"""The interpreter's full upper-case mapping and its white space, as the engine takes
them: every code point whose ``str.upper`` differs from itself, with the code points it
becomes, and every code point that ``str.strip`` removes. Built once, on first use, from
the running interpreter, so the engine's upper case is ``str.upper`` and its stripping
``str.strip``."""
import functools

import numpy as np

_BLOCK = 256
_CODE_POINTS = 0x110000


@functools.lru_cache(maxsize=None)
def upper_case_map():
    """(from, offsets, to): code point from[k] becomes to[offsets[k]:offsets[k + 1]]."""
    sources, offsets, targets = [], [0], []
    for start in range(0, _CODE_POINTS, _BLOCK):
        block = "".join(map(chr, range(start, start + _BLOCK)))
        # str.upper maps each character on its own, so an unchanged block has nothing.
        if block.upper() == block:
            continue
        for character in block:
            upper = character.upper()
            if upper != character:
                sources.append(ord(character))
                targets.extend(map(ord, upper))
                offsets.append(len(targets))
    return (
        np.array(sources, dtype=np.uint32),
        np.array(offsets, dtype=np.int64),
        np.array(targets, dtype=np.uint32),
    )


@functools.lru_cache(maxsize=None)
def white_space():
    """The code points of white space (``str.isspace``), ascending, as uint32."""
    spaces = []
    for start in range(0, _CODE_POINTS, _BLOCK):
        block = "".join(map(chr, range(start, start + _BLOCK)))
        # A block without white space splits into itself alone.
        if block.split() != [block]:
            spaces.extend(c for c in range(start, start + _BLOCK) if chr(c).isspace())
    return np.array(spaces, dtype=np.uint32)


def case_tables():
    """(from, offsets, to, white space): the upper-case mapping and the white space."""
    return (*upper_case_map(), white_space())
