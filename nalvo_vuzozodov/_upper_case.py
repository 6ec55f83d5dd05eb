"""The interpreter's full upper-case mapping, as the engine takes it: every code point
whose ``str.upper`` differs from itself, with the code points it becomes. Built once, on
first use, from the running interpreter, so the engine's upper case is ``str.upper``."""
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
