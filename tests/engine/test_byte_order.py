import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.columns import engine_array


BIG = np.arange(6, dtype=">f8")
NATIVE = np.arange(6, dtype="f8")


@pytest.mark.parametrize(
    "call",
    [
        lambda: _engine.group_tally([BIG], 6, 0, 6, None, None, None),
        lambda: _engine.group_tally([NATIVE], 6, 0, 6, NATIVE, BIG, None),
        lambda: _engine.checked_group_tally([NATIVE], [0], 1, 6, 0, 6, None, None, BIG),
        lambda: _engine.confusion_tally([NATIVE], [0], 1, 6, 0, 6, None, NATIVE, BIG),
        lambda: _engine.scan_groups([NATIVE, BIG], [0, 0], 1, 6, 0, 6),
        lambda: _engine.scan_values(BIG, 0, 6),
        lambda: _engine.moment_shifts([NATIVE], 6, 0, 6, BIG),
        lambda: _engine.moment_sums([NATIVE], 6, 0, 6, BIG, [0.0]),
        lambda: _engine.moment_sums([NATIVE], 6, 0, 6, NATIVE, [0.0], None, None, [BIG]),
        lambda: _engine.stacked_sums([BIG], 6, 0, 6, NATIVE, [0.0]),
        lambda: _engine.any_missing_difference(NATIVE, BIG, 0, 6),
    ],
)
def test_engine_refuses_the_other_byte_order(call):
    with pytest.raises(ValueError) as error:
        call()
    assert str(error.value) == "expected an array in the machine's byte order, got dtype('>f8')"


@pytest.mark.parametrize("dtype", [">f8", ">f4", ">i8", ">i4", ">i2", ">u8"])
def test_columns_in_the_other_byte_order_cross_as_native_copies(dtype):
    values = np.array([0, 1, 1, 0, 3], dtype=dtype)
    for column in (values, pd.Series(values, index=[5, 3, 3, 1, 0])):
        array = engine_array(column)
        assert array.dtype.isnative and array.dtype.kind == values.dtype.kind
        assert array.dtype.itemsize == values.dtype.itemsize
        assert list(array) == [0, 1, 1, 0, 3]
    native = values.astype(values.dtype.newbyteorder("="))
    assert engine_array(native) is native
