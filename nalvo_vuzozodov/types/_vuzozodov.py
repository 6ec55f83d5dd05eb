from __future__ import annotations

from functools import update_wrapper
from pathlib import Path
from typing import Any, Callable, List, Optional, Tuple, Union

import attr
import IPython.display as ds
from IPython.display import Markdown, display
from pandas import DataFrame, ExcelWriter, MultiIndex
from rich import box
from rich.console import Console, Group
from rich.markdown import Markdown as rich_md
from rich.table import Table
from rich.text import Text
from stringcase import titlecase
from tabulate import tabulate

from nalvo_vuzozodov import const
from nalvo_vuzozodov.utils import compare_pandas_objects

from ._difference_calculation import DifferenceCalculation
from ._vuzozodov_calculation import VuzozodovCalculation
from ._ratio_calculation import RatioCalculation
from ._residual_smd_denominator import ResidualSMDDenominator
from ._shortfall_method import ShortfallMethod
from ._smd_denominator import SMDDenominator
from ._stat_sig import StatSig
from ._stat_sig_test import StatSigTest

# Excel refuses sheet names longer than this.
_MAX_SHEET_NAME = 31

_RATE_KINDS = (
    VuzozodovCalculation.FALSE_DISCOVERY_RATE,
    VuzozodovCalculation.FALSE_NEGATIVE_RATE,
    VuzozodovCalculation.FALSE_POSITIVE_RATE,
    VuzozodovCalculation.PRECISION,
    VuzozodovCalculation.TRUE_NEGATIVE_RATE,
    VuzozodovCalculation.TRUE_POSITIVE_RATE,
)
_IMPACT_RATIO_KINDS = (
    VuzozodovCalculation.SCORING_IMPACT_RATIO,
    VuzozodovCalculation.SELECTION_IMPACT_RATIO,
)


def _empty_frame():
    return DataFrame()


def _empty_list():
    return []


_table_eq = attr.cmp_using(eq=compare_pandas_objects)


def _kind_title(kind) -> str:
    return titlecase(format(kind, ""))


@attr.s
class Vuzozodov:
    _plot = None

    @property
    def plot(self):
        if not self._plot:
            from nalvo_vuzozodov import plots

            function = getattr(plots, "plot_" + format(self.vuzozodov_type, ""))

            def plot_wrapper(*args, **kwargs):
                return function(*args, vuzozodov=self, **kwargs)

            update_wrapper(wrapper=plot_wrapper, wrapped=function)
            self._plot = plot_wrapper
        return self._plot

    @plot.setter
    def plot(self, value):
        self._plot = value

    vuzozodov_type: VuzozodovCalculation = attr.ib(init=True)
    summary_table: DataFrame = attr.ib(init=True, default=attr.Factory(_empty_frame), eq=_table_eq)
    protected_groups: List[str] = attr.ib(init=True, default=attr.Factory(_empty_list))
    reference_groups: List[str] = attr.ib(init=True, default=attr.Factory(_empty_list))
    group_categories: List[str] = attr.ib(init=True, default=attr.Factory(_empty_list))
    statistical_significance: Optional[StatSig] = attr.ib(init=True, default=None)
    smd_threshold: Optional[float] = attr.ib(init=True, default=None)
    residual_smd_threshold: Optional[float] = attr.ib(init=True, default=None)
    smd_denominator: Optional[str] = attr.ib(init=True, default=SMDDenominator.POPULATION)
    residual_smd_denominator: Optional[str] = attr.ib(
        init=True, default=ResidualSMDDenominator.POPULATION
    )
    lower_score_favorable: Optional[bool] = attr.ib(init=True, default=True)
    odds_ratio_threshold: Optional[float] = attr.ib(init=True, default=None)
    air_threshold: Optional[float] = attr.ib(init=True, default=None)
    percent_difference_threshold: Optional[float] = attr.ib(init=True, default=None)
    max_for_fishers: Optional[int] = attr.ib(init=True, default=const.MAX_FOR_FISHERS)
    shortfall_method: Optional[ShortfallMethod] = attr.ib(
        init=True, default=ShortfallMethod.TO_REFERENCE_MEAN
    )
    fdr_threshold: Optional[float] = attr.ib(init=True, default=None)
    metric: Callable[..., Union[int, float]] = attr.ib(init=True, default=None)
    difference_calculation: Optional[DifferenceCalculation] = attr.ib(init=True, default=None)
    difference_threshold: Optional[float] = attr.ib(init=True, default=None)
    ratio_calculation: Optional[RatioCalculation] = attr.ib(init=True, default=None)
    ratio_threshold: Optional[float] = attr.ib(init=True, default=None)
    statistical_significance_test: Optional[StatSigTest] = attr.ib(init=True, default=None)
    p_value_threshold: float = attr.ib(init=True, default=0.05)
    shift_zeros: bool = attr.ib(init=True, default=True)
    drop_small_groups: bool = attr.ib(init=True, default=True)
    small_group_table: DataFrame = attr.ib(
        init=True, default=attr.Factory(_empty_frame), eq=_table_eq
    )
    unknown_table: DataFrame = attr.ib(init=True, default=attr.Factory(_empty_frame), eq=_table_eq)

    # ----------------------------------------------------------------- affected groups and report

    @property
    def affected_groups(self) -> List[str]:
        table = self.summary_table
        if table.empty:
            return []
        flagged = table[table[const.PRACTICALLY_SIGNIFICANT] == "Yes"]
        groups = flagged.index.get_level_values(const.GROUP_NAMES)
        return list(dict.fromkeys(groups))

    @property
    def affected_reference(self) -> List[str]:
        return [
            self.reference_groups[self.protected_groups.index(group)]
            for group in self.affected_groups
        ]

    @property
    def affected_categories(self) -> Optional[List[str]]:
        if self.group_categories is None:
            return None
        return [
            self.group_categories[self.protected_groups.index(group)]
            for group in self.affected_groups
        ]

    @property
    def report(self) -> Tuple[DataFrame, DataFrame, DataFrame]:
        supported = _IMPACT_RATIO_KINDS
        if self.vuzozodov_type not in supported:
            raise ValueError(
                "This property is not available for any vuzozodov calculations other than "
                + str(supported)
                + "."
            )
        if self.vuzozodov_type == VuzozodovCalculation.SCORING_IMPACT_RATIO:
            favorable = const.NUMBER_WITH_SCORE_ABOVE_MEDIAN
            rate = const.SCORING_RATE
        else:
            favorable = const.NUMBER_SELECTED
            rate = const.SELECTION_RATE
        categories = self.summary_table[const.GROUP_CATEGORY]
        table = self.summary_table[[const.NUMBER_OF_APPLICANTS, favorable, rate, const.IMPACT_RATIO]]
        return (
            table[categories == const.GENDER],
            table[categories == const.RACE_ETHNICITY],
            table[categories == const.INTERSECTIONAL],
        )

    # ------------------------------------------------------------------------- workbook export

    def to_excel(self, file_path: Union[str, Path]):
        path = Path(file_path)
        path.parent.mkdir(parents=True, exist_ok=True)
        # Excel limits sheet names to 31 characters; the longer kinds are cut to fit.
        sheet_name = (format(self.vuzozodov_type, "") + " Summary")[:_MAX_SHEET_NAME]
        # The group index (one or two levels) becomes the leading column(s), so rows can be told apart.
        table = self.summary_table.reset_index()
        with ExcelWriter(str(path.absolute()), engine="xlsxwriter") as writer:
            table.to_excel(writer, sheet_name=sheet_name, startrow=1, header=False, index=False)
            worksheet = writer.sheets[sheet_name]
            rows, columns = table.shape
            worksheet.add_table(
                0, 0, rows, columns - 1, {"columns": [{"header": str(c)} for c in table.columns]}
            )
            worksheet.set_column(0, columns - 1, 12)

    # ------------------------------------------------------------------------------- display

    def show(self):
        from nalvo_vuzozodov import ui

        if ui.is_in_ipynb:
            self._ipython_display()
        else:
            console = Console()
            for part in self._console_parts():
                console.print(part)

    def _detail_rows(self) -> List[Tuple[str, Any]]:
        rows = [
            ("Protected Groups", ", ".join(self.protected_groups)),
            ("Reference Groups", ", ".join(self.reference_groups)),
            ("Group Categories", ", ".join(self.group_categories)),
        ]
        kind = self.vuzozodov_type
        if VuzozodovCalculation.ADVERSE_IMPACT_RATIO.value in kind:
            rows.append(("AIR Threshold", self.air_threshold))
            rows.append(("Percent Difference Threshold", self.percent_difference_threshold))

        def optional(label, value):
            if value is not None:
                rows.append((label, value))

        if kind == VuzozodovCalculation.ADVERSE_IMPACT_RATIO_BY_QUANTILE:
            rows.append(("Lower Score Favorable", self.lower_score_favorable))
        elif kind == VuzozodovCalculation.ADVERSE_IMPACT_RATIO:
            optional("Shortfall Method", self.shortfall_method)
        elif kind == VuzozodovCalculation.CATEGORICAL_ADVERSE_IMPACT_RATIO:
            pass
        elif kind == VuzozodovCalculation.CUSTOM_VUZOZODOV_METRIC:
            rows.append(("Metric", self.metric.__name__))
            optional("Difference Calculation", self.difference_calculation)
            optional("Ratio Calculation", self.ratio_calculation)
        elif kind in _RATE_KINDS:
            rows.append(("Metric", self.metric.__name__))
            rows.append(("Difference Calculation", self.difference_calculation))
            rows.append(("Difference Threshold", self.difference_threshold))
            rows.append(("Ratio Calculation", self.ratio_calculation))
            rows.append(("Ratio Threshold", self.ratio_threshold))
        elif kind == VuzozodovCalculation.ODDS_RATIO:
            rows.append(("Odds Ratio Threshold", self.odds_ratio_threshold))
            rows.append(("Percent Difference Threshold", self.percent_difference_threshold))
            rows.append(("Lower Score Favorable", self.lower_score_favorable))
        elif kind == VuzozodovCalculation.RESIDUAL_STANDARDIZED_MEAN_DIFFERENCE:
            rows.append(("Residual SMD Threshold", self.residual_smd_threshold))
            rows.append(("Residual SMD Denominator", self.residual_smd_denominator))
            rows.append(("Lower Score Favorable", self.lower_score_favorable))
        elif kind == VuzozodovCalculation.SEGMENTED_ADVERSE_IMPACT_RATIO:
            rows.append(("FDR Threshold", self.fdr_threshold))
        elif kind == VuzozodovCalculation.STANDARDIZED_MEAN_DIFFERENCE:
            rows.append(("SMD Threshold", self.smd_threshold))
            rows.append(("SMD Denominator", self.smd_denominator))
            rows.append(("Lower Score Favorable", self.lower_score_favorable))
        elif kind in _IMPACT_RATIO_KINDS:
            rows.append(("Ratio Threshold", self.ratio_threshold))
            rows.append(("Percent Difference Threshold", self.percent_difference_threshold))
            optional("Shortfall Method", self.shortfall_method)
            rows.append(("Drop Small Groups", self.drop_small_groups))
        elif kind == VuzozodovCalculation.RELATIVE_RATE:
            rows.append(("Percent Difference Threshold", self.percent_difference_threshold))
            rows.append(("Ratio Threshold", self.ratio_threshold))
        else:
            raise NotImplementedError(f"{kind} does not have a details table.")

        rows.append(("Affected Groups", ", ".join(self.affected_groups)))
        rows.append(("Affected Reference", ", ".join(self.affected_reference)))
        rows.append(("Affected Categories", ", ".join(self.affected_categories)))
        return [(label, str(value)) for label, value in rows]

    def __str__(self) -> str:
        return tabulate(tabular_data=self._detail_rows(), tablefmt="pretty", showindex=False)

    def _details_table(self) -> Table:
        rows = self._detail_rows()
        table = Table(show_header=False, expand=True, box=box.SQUARE)
        for label, value in rows:
            table.add_row(label, value)
        return table

    def _percent_missing_string(self) -> str:
        if self.summary_table.empty:
            return ""
        maxima = self.summary_table.groupby(by=const.GROUP_CATEGORY)[const.PERCENT_MISSING].max()
        items = [f"{category}: {value:.2%}" for category, value in maxima.items()]
        return "\\* " + const.PERCENT_MISSING + ": " + ", ".join(items)

    def _ipython_display(self):
        from nalvo_vuzozodov import ui

        def render(table):
            options = ui.df_to_html_defaults(table=table, is_notebook=ui.is_in_ipynb)
            return table.reset_index(drop=False, inplace=False).to_html(**options)

        display(Markdown("## Vuzozodov Calculation: " + _kind_title(self.vuzozodov_type)))
        display(self._details_table())
        if self.vuzozodov_type in _IMPACT_RATIO_KINDS:
            tables = list(self.report) + [self.small_group_table, self.unknown_table]
            titles = [
                const.GENDER + " Categories",
                const.RACE_ETHNICITY + " Categories",
                const.INTERSECTIONAL + " Categories",
                "Small Groups (< 2% of the Population)",
                "Categories with unknown values",
            ]
            for table, title in zip(tables, titles):
                display(Markdown("## " + title))
                display(ds.HTML(render(table)))
        else:
            display(Markdown("## " + _kind_title(self.vuzozodov_type) + " Summary Table"))
            table = self.summary_table.copy(deep=True)
            if not isinstance(table.index, MultiIndex):
                table = table.drop(
                    columns=[const.PERCENT_MISSING, const.OBSERVATIONS],
                    inplace=False,
                    errors="ignore",
                )
                display(Markdown(self._percent_missing_string()))
            display(ds.HTML(render(table)))
        display(self.plot())

    def _console_parts(self):
        # Yields the console rendering piece by piece, so that what was printed before a
        # failing step stays printed.
        yield rich_md("## Vuzozodov Calculation: " + _kind_title(self.vuzozodov_type))
        yield self._details_table()
        table = self.summary_table.drop(
            columns=[const.PERCENT_MISSING, const.OBSERVATIONS], inplace=False, errors="ignore"
        )
        if not isinstance(table.index, MultiIndex):
            yield rich_md(self._percent_missing_string())
        yield rich_md("## " + _kind_title(self.vuzozodov_type) + " Summary Table")
        yield Text(str(table))

    def __rich__(self):
        # The console rendering as one renderable, so that rich's protocol holds:
        # rich.print(result) prints it once and nothing else.
        return Group(*self._console_parts())

    def _ipython_display_(self):
        self.show()
