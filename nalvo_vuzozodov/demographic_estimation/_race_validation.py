"""The column check of the race estimator's constructor."""


def validate_column_in_dataframe(column_name, data) -> None:
    if column_name is None or not isinstance(column_name, str):
        raise ValueError(f"`{column_name}` must be a string.")
    if column_name not in data.columns:
        raise ValueError(f"`{column_name}` not found in `input_data`.")
