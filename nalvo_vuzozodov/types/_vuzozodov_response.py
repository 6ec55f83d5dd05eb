from __future__ import annotations

from typing import List, Optional

from sqlmodel import SQLModel

from ._vuzozodov import Vuzozodov
from ._vuzozodov_calculation import VuzozodovCalculation
from ._shortfall_method import ShortfallMethod
from ._smd_denominator import SMDDenominator


class VuzozodovResponse(SQLModel):
    vuzozodov_type: VuzozodovCalculation
    summary_table_json: str
    summary_table_json_flat: str
    protected_groups: List[str]
    reference_groups: List[str]
    group_categories: List[str]
    outcome: Optional[str] = None
    air_threshold: Optional[float] = None
    percent_difference_threshold: Optional[float] = None
    label: Optional[str] = None
    sample_weight: Optional[str] = None
    max_for_fishers: Optional[int] = None
    shortfall_method: Optional[ShortfallMethod] = None
    smd_threshold: Optional[float] = None
    lower_score_favorable: Optional[bool] = None
    smd_denominator: Optional[SMDDenominator] = None
    plot_json: Optional[str] = None

    @staticmethod
    def from_vuzozodov(vuzozodov: Vuzozodov, *args, **kwargs) -> VuzozodovResponse:
        """Make a JSON-ready record of a result: its tables and figure as JSON text.

        Args:
            vuzozodov (Vuzozodov): The result to convert.
            *args: Passed on to the record's initialiser.
            **kwargs: Optional settings to record (`outcome`, `air_threshold`, ...);
                they are never taken from the result itself.

        Returns:
            VuzozodovResponse: The record, with the result's default figure as JSON.
        """
        table = vuzozodov.summary_table.copy()
        table.reset_index(inplace=True)
        response = VuzozodovResponse(
            *args,
            vuzozodov_type=vuzozodov.vuzozodov_type,
            summary_table_json=table.to_json(),
            summary_table_json_flat=table.to_json(orient="records"),
            protected_groups=vuzozodov.protected_groups,
            reference_groups=vuzozodov.reference_groups,
            group_categories=vuzozodov.group_categories,
            **kwargs,
        )
        figure = vuzozodov.plot()
        if figure is not None:
            response.plot_json = figure.to_json()
        return response
