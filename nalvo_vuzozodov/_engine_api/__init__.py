"""The Python face of the C++ engine (``nalvo_vuzozodov._engine``), shaped like the
engine's bindings: one module per area. The rest of the package reaches the engine only
through these modules.

- ``columns``: pandas columns as the engine reads them, category codes, value scans
- ``tally``: the group tallies; ``moments``: weighted means and spreads per group
- ``keyed``: tallies per (key, group) pair, the key column factorised once
- ``confusion``: the weighted confusion cells per group
- ``quantiles``: order statistics and the tallies at several cut-offs
- ``intersections``: intersection columns of two group families
- ``text``: text columns, the interpreter's upper case and white space
- ``race``: the race estimate's passes
- ``parts``: the one runner of row parts on the shared threads
"""
