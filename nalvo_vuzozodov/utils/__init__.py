from ._utils import compare_pandas_objects, pgrg_ordered
