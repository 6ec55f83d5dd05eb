from __future__ import annotations

from typing import Any, Callable, Dict, Optional, Union

import pandas as pd
from IPython import display

from nalvo_shared import Ui as _SharedUi
from nalvo_vuzozodov import const


def _formatter(number_format: str) -> Callable[..., str]:
    def format_value(value: Any, number_format: str = number_format) -> str:
        return format(value, number_format)

    return format_value


class Ui(_SharedUi):
    """`nalvo_shared` UI helper class extended with `nalvo-vuzozodov`-specific functionality."""

    # Number format of each result column, keyed by the name of its label in ``const``.
    AUTO_FORMATTERS: Dict[str, str] = {
        "AIR_VALUES": "0,.3f",
        "RR_VALUES": "0,.3f",
        "SMD_VALUES": "0,.3f",
        "P_VALUES": "0,.3f",
        "AVERAGE_LABEL": "0,.3f",
        "BH_CRITICAL_VALUE": "0,.3f",
        "QUANTILE_CUTOFF": "0,.3f",
        "AVERAGE_OUTCOME": "0,.3f",
        "DIFFERENCE_IN_AVERAGE_OUTCOME": "0,.3f",
        "TRUE_NEGATIVE_RATE": "0,.3f",
        "TRUE_POSITIVE_RATE": "0,.3f",
        "PRECISION": "0,.3f",
        "FALSE_POSITIVE_RATE": "0,.3f",
        "FALSE_NEGATIVE_RATE": "0,.3f",
        "FALSE_DISCOVERY_RATE": "0,.3f",
        "DIFFERENCE": "0,.3f",
        "RATIO": "0,.3f",
        "SCORING_RATE": "0,.3f",
        "SELECTION_RATE": "0,.3f",
        "SCORING_RATE_DIFFERENCE": "0,.3f",
        "SELECTION_RATE_DIFFERENCE": "0,.3f",
        "IMPACT_RATIO": "0,.3f",
        "ODDS": "0,.3f",
        "ODDS_RATIO": "0,.3f",
        "AVERAGE_PREDICTION": "0,.3f",
        "AVERAGE_RESIDUAL": "0,.3f",
        "DIFFERENCE_IN_AVERAGE_RESIDUAL": "0,.3f",
        "RESIDUAL_STD": "0,.3f",
        "RESIDUAL_SMD_VALUES": "0,.3f",
        "OUTCOME_STD": "0,.2f",
        "CHI_SQUARED": "0,.2f",
        "T_STATISTICS": "0,.2f",
        "COEFFICIENTS": "0,.2f",
        "AVERAGES": "0,.2f",
        "STANDARD_ERRORS": "0,.2f",
        "TOTAL": "0,.1f",
        "FAVORABLE": "0,.1f",
        "UNFAVORABLE": "0,.1f",
        "TOTAL_LABEL": "0,.1f",
        "SHORTFALL": "0,.1f",
        "DOF": "0,.0f",
        "NUMBER_OF_APPLICANTS": "0,.0f",
        "NUMBER_WITH_SCORE_ABOVE_MEDIAN": "0,.0f",
        "NUMBER_SELECTED": "0,.0f",
        "OBSERVATIONS": ",.0f",
        "PERCENT_FAVORABLE": "0,.2%",
        "PERCENT_UNFAVORABLE": "0,.2%",
        "PERCENT_MISSING": "0,.2%",
        "PERCENT_DIFFERENCE_FAVORABLE": "0,.2%",
        "PERCENT_DIFFERENCE_UNFAVORABLE": "0,.2%",
        "QUANTILE": "0,.1%",
    }

    def __init__(self) -> None:
        super().__init__()

    def autoformatter(self) -> Dict[str, Callable]:
        return {
            getattr(const, name): _formatter(number_format)
            for name, number_format in Ui.AUTO_FORMATTERS.items()
        }

    def df_to_html_defaults(
        self, table: pd.DataFrame, is_notebook: Optional[bool] = None
    ) -> Dict:
        """Default arguments to pass to ``df.to_html()`` for rendering if ``auto_format`` equals ``True``."""
        return {
            "notebook": is_notebook if is_notebook else self.is_in_ipynb,
            "border": False,
            "formatters": self.autoformatter(),
            "header": True,
            "index": False,
            "show_dimensions": False,
            "na_rep": self.NA_REP,
            "classes": "vuzozodov-table",
            "table_id": "disp-output",
            "sparsify": None,
        }

    def show(self, obj: Union[pd.DataFrame, Any], auto_format: bool = True) -> None:
        """Apply NalvoAI-defined formatting to applicable DataFrame and NalvoAI objects, and display.

        Formatting covers decimal places, percent values and NaN values of the common result
        columns, so it suits a subset of a result's summary table as well as the whole of it.
        An object with its own show method is shown by that method.

        Args:
            obj: Object or Dataframe to show.

        Example:
            >>> import nalvo_vuzozodov as sd
            >>> result = sd.adverse_impact_ratio(...)
            >>> sd.ui.show(result.summary_table[["Favorable", "Percent Favorable"]])
        """
        if isinstance(obj, pd.DataFrame) and self.is_in_ipynb:
            options = (
                self.df_to_html_defaults(table=obj, is_notebook=self.is_in_ipynb)
                if auto_format
                else {}
            )
            html = obj.reset_index(drop=False, inplace=False).to_html(**options)
            display.display(display.HTML(html))
        else:
            super().show(obj=obj)
