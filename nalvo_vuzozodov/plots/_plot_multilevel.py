import copy
from itertools import product
from math import ceil
from typing import List, Optional, Union

from numpy import isfinite
from plotly.graph_objects import Bar, Figure
from plotly.subplots import make_subplots
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov.types import Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.plots._adverse_impact_ratio import plot_adverse_impact_ratio
from nalvo_vuzozodov.plots._colors import _colors
from nalvo_vuzozodov.plots._plot_singlelevel import (
    _plot_singlelevel,
    add_threshold_line,
    tick_format,
)


@validate_arguments(config=dict(arbitrary_types_allowed=True, smart_union=True))
def _plot_multilevel(
    vuzozodov: Vuzozodov,
    column: str,
    level: Optional[Union[str, float]] = None,
    separate: bool = False,
    group: Optional[str] = None,
) -> Union[Figure, List[Figure]]:
    """General function to plot a multi-level vuzozodov result object.

    The summary table's first index level is the group, the second a quantile,
    outcome category, segment or group category.

    Args:
        vuzozodov (Vuzozodov): Multi-level result to draw.
        column (str): Summary-table column whose values the bars show.
        level (Optional[Union[str, float]], optional): One value of the second index
            level; only that slice is drawn. Defaults to None.
        separate (bool, optional): Return one figure per value of the second index
            level. Defaults to False.
        group (Optional[str], optional): One group, drawn across the values of the
            second index level. Defaults to None.

    Returns:
        Union[Figure, List[Figure]]: One interactive plotly figure, or a list of them
        when `separate` is True.
    """
    from nalvo_vuzozodov import ui

    level_onto_type = {
        VuzozodovCalculation.ADVERSE_IMPACT_RATIO_BY_QUANTILE: const.QUANTILE,
        VuzozodovCalculation.CATEGORICAL_ADVERSE_IMPACT_RATIO: const.CATEGORY,
        VuzozodovCalculation.SEGMENTED_ADVERSE_IMPACT_RATIO: const.SEGMENT,
        VuzozodovCalculation.SCORING_IMPACT_RATIO: const.CATEGORY,
        VuzozodovCalculation.SELECTION_IMPACT_RATIO: const.CATEGORY,
    }
    unit_onto_type = {
        VuzozodovCalculation.ADVERSE_IMPACT_RATIO_BY_QUANTILE: (
            VuzozodovCalculation.ADVERSE_IMPACT_RATIO
        ),
        VuzozodovCalculation.CATEGORICAL_ADVERSE_IMPACT_RATIO: (
            VuzozodovCalculation.ADVERSE_IMPACT_RATIO
        ),
        VuzozodovCalculation.SEGMENTED_ADVERSE_IMPACT_RATIO: (
            VuzozodovCalculation.ADVERSE_IMPACT_RATIO
        ),
        VuzozodovCalculation.SCORING_IMPACT_RATIO: VuzozodovCalculation.SCORING_IMPACT_RATIO,
        VuzozodovCalculation.SELECTION_IMPACT_RATIO: VuzozodovCalculation.SELECTION_IMPACT_RATIO,
    }
    thresholded_onto_unit = {
        VuzozodovCalculation.ADVERSE_IMPACT_RATIO: [
            const.AIR_VALUES,
            const.PERCENT_DIFFERENCE_FAVORABLE,
        ],
        VuzozodovCalculation.SELECTION_IMPACT_RATIO: [
            const.IMPACT_RATIO,
            const.PERCENT_DIFFERENCE_FAVORABLE,
        ],
        VuzozodovCalculation.SCORING_IMPACT_RATIO: [
            const.IMPACT_RATIO,
            const.PERCENT_DIFFERENCE_FAVORABLE,
        ],
    }
    threshold_to_column = {
        const.AIR_VALUES: vuzozodov.air_threshold,
        const.PERCENT_DIFFERENCE_FAVORABLE: vuzozodov.percent_difference_threshold,
    }

    kind = vuzozodov.vuzozodov_type
    level_key = level_onto_type[kind]
    unit = unit_onto_type[kind]
    thresholded = thresholded_onto_unit[unit]

    if level is not None and separate:
        raise ValueError(
            "The level and separate arguments cannot both be utilized. "
            "Choose only one argument to specify."
        )
    if group is not None and separate:
        raise ValueError(
            "The group and separate arguments cannot both be utilized. "
            "Choose only one argument to specify."
        )
    if level is not None and group is not None:
        raise ValueError(
            "The level and group arguments cannot both be specified. "
            "Choose only one argument to specify."
        )

    table = vuzozodov.summary_table.copy()

    air_variants = (
        VuzozodovCalculation.ADVERSE_IMPACT_RATIO_BY_QUANTILE,
        VuzozodovCalculation.CATEGORICAL_ADVERSE_IMPACT_RATIO,
        VuzozodovCalculation.SEGMENTED_ADVERSE_IMPACT_RATIO,
    )
    impact_ratios = (
        VuzozodovCalculation.SCORING_IMPACT_RATIO,
        VuzozodovCalculation.SELECTION_IMPACT_RATIO,
    )

    def air_slice(key) -> Vuzozodov:
        return Vuzozodov(
            vuzozodov_type=unit,
            summary_table=table.xs(key=key, level=level_key),
            air_threshold=vuzozodov.air_threshold,
        )

    def categories_with_rows(record: Vuzozodov, categories: List[str]) -> List[str]:
        # Small groups are dropped by default, which can leave a category without rows;
        # such a category is left out rather than failing the whole figure.
        present = set(record.summary_table.index.get_level_values(level_key))
        return [category for category in categories if category in present]

    # ------------------------------------------------------------------ one level
    if level is not None:
        if kind in air_variants:
            figure = plot_adverse_impact_ratio(vuzozodov=air_slice(level), column=column)
        else:
            vuzozodov.summary_table = vuzozodov.summary_table.xs(key=level, level=level_key)
            figure = _plot_singlelevel(vuzozodov=vuzozodov, column=column)
            if level == const.INTERSECTIONAL:
                figure.update_layout(height=600, width=1000)
        figure.update_layout(title=column + " - " + str(level) + " Categories")
        return figure

    formatter = tick_format(ui, column)

    # ------------------------------------------------------------ separate figures
    if separate:
        figures = []
        if kind in air_variants:
            carried = set(table.index.get_level_values(level_key))
            for value in table.index.levels[1]:
                # The index can go on listing values that no row carries any more.
                if value not in carried:
                    continue
                figure = plot_adverse_impact_ratio(vuzozodov=air_slice(value), column=column)
                figure.update_layout(title=column + " - " + level_key + " " + str(value))
                figures.append(figure)
        else:
            categories = [const.GENDER, const.RACE_ETHNICITY, const.INTERSECTIONAL]
            for category in categories_with_rows(vuzozodov, categories):
                record = copy.deepcopy(vuzozodov)
                record.summary_table = record.summary_table.xs(key=category, level=level_key)
                figure = _plot_singlelevel(vuzozodov=record, column=column)
                figure.update_layout(title=column + " - " + level_key + " " + category)
                figures.append(figure)
        return figures

    # ------------------------------------------------------------ impact-ratio grid
    if kind in impact_ratios:
        grid = make_subplots(
            rows=2,
            cols=2,
            specs=[[{}, {}], [{"colspan": 2}, None]],
            shared_yaxes=True,
            subplot_titles=[
                const.GENDER + " Categories",
                const.RACE_ETHNICITY + " Categories",
                const.INTERSECTIONAL + " Categories",
            ],
        )
        cells = [
            (const.GENDER, 1, 1),
            (const.RACE_ETHNICITY, 1, 2),
            (const.INTERSECTIONAL, 2, 1),
        ]
        drawn = categories_with_rows(vuzozodov, [category for category, _, _ in cells])
        cells = [cell for cell in cells if cell[0] in drawn]
        # The threshold's legend entry is shown once: in the Intersectional cell, or in
        # the last cell drawn when that category has no rows.
        legend_category = drawn[-1] if drawn else None
        if const.INTERSECTIONAL in drawn:
            legend_category = const.INTERSECTIONAL
        for category, row, col in cells:
            record = copy.deepcopy(vuzozodov)
            record.summary_table = record.summary_table.xs(key=category, level=const.CATEGORY)
            cell_figure = _plot_singlelevel(vuzozodov=record, column=column)
            for trace in cell_figure.data:
                if trace.type == "bar":
                    trace.x = trace.x[1]
                    grid.add_trace(trace, row=row, col=col)
                elif trace.type == "scatter":
                    if category == legend_category:
                        grid.add_trace(trace, row=row, col=col)
                grid.update_xaxes(cell_figure.layout.xaxis, row=row, col=col)
                grid.update_yaxes(cell_figure.layout.yaxis, row=row, col=col)
            if cell_figure.layout.shapes:
                shape = cell_figure.layout.shapes[0]
                shape.x0 = -0.75
                shape.x1 = len(cell_figure.data) - 1
                grid.add_shape(shape, row=row, col=col)
        grid.update_layout(height=800, width=1150, title_text=const.IMPACT_RATIO)
        return grid

    # -------------------------------------------------- AIR variants: group or grid
    colors = _colors(table=table)
    table = table.loc[isfinite(table[column])]

    def group_bar(name, rows, with_legend_group: bool) -> Bar:
        if column in thresholded and const.PRACTICALLY_SIGNIFICANT in rows.columns:
            marker_pattern = [
                "/" if value == "Yes" else "" for value in rows[const.PRACTICALLY_SIGNIFICANT]
            ]
        else:
            marker_pattern = ""
        settings = dict(
            x=[str(value) for value in rows.index],
            y=list(rows[column]),
            marker=dict(color=colors[name]),
            marker_line_color="rgb(8,48,107)",
            marker_pattern_shape=marker_pattern,
            text=[format(value, formatter) for value in rows[column]],
            textfont=dict(color="Black"),
            name=name,
        )
        if with_legend_group:
            category = rows[const.GROUP_CATEGORY].iloc[0]
            settings.update(legendgroup=category, legendgrouptitle_text=category)
        settings.update(hovertemplate="%{x}, %{y}", hoverlabel=dict(font=dict(color="Black")))
        return Bar(**settings)

    if group is not None:
        figure = Figure()
        figure.update_layout(
            title=column,
            yaxis_tickformat=formatter,
            scene_yaxis=dict(exponentformat="none", separatethousands=True),
            width=900,
            height=563,
            font=dict(color="Black"),
            legend_itemclick=False,
            legend_itemdoubleclick=False,
            showlegend=True,
        )
        figure.update_yaxes(title=column, tickformat=formatter, fixedrange=True, ticksuffix="  ")
        figure.update_xaxes(title=level_key, fixedrange=True)
        rows = table.loc[group]
        figure.add_trace(group_bar(group, rows, with_legend_group=True))
        if column in thresholded:
            threshold = threshold_to_column[column]
            add_threshold_line(figure, column, threshold)
        return figure

    present = list(table.index.get_level_values(const.GROUP_NAMES).unique())
    n = len(present)
    if n == 0:
        # No finite value to draw: an empty chart under the usual title instead of a
        # grid of no rows.
        figure = Figure()
        figure.update_layout(
            title=column,
            width=800,
            height=250,
            font=dict(color="Black"),
            scene_yaxis=dict(exponentformat="none", separatethousands=True),
        )
        return figure
    if n == 1:
        n_cols, n_rows = 1, 1
    else:
        n_cols, n_rows = 2, ceil(n / 2)
    positions = list(product(range(1, n_rows + 1), range(1, n_cols + 1)))

    figure = make_subplots(
        rows=n_rows,
        cols=n_cols,
        horizontal_spacing=0.4 / n_cols,
        vertical_spacing=0.4 / n_rows,
        subplot_titles=present,
        x_title=level_key,
        y_title=column,
    )
    figure.update_layout(
        title=column,
        width=800,
        height=250 * n_rows,
        font=dict(color="Black"),
        scene_yaxis=dict(exponentformat="none", separatethousands=True),
        margin=dict(l=100, b=100),
    )
    figure.update_annotations(selector=dict(text=column), x=-0.05)
    figure.update_annotations(selector=dict(text=level_key), y=-0.05)
    for name, (row, col) in zip(present, positions):
        rows = table.loc[name]
        figure.add_trace(group_bar(name, rows, with_legend_group=False), row=row, col=col)
        figure.update_yaxes(
            tickformat=formatter, fixedrange=True, ticksuffix="  ", row=row, col=col
        )
        figure.update_xaxes(fixedrange=True, row=row, col=col)
    return figure


def _plot_impact_ratio(
    vuzozodov: Vuzozodov, column: str, group_category, separate: bool
) -> Union[Figure, List[Figure]]:
    """The chart of a scoring or selection impact ratio: its rows drawn per group
    category, as the multi-level charts draw a second index level."""
    # The renderer expects the group category as a second index level, and may replace
    # the summary table of the record it is given: both happen on a copy.
    vuzozodov_copy = copy.deepcopy(vuzozodov)
    vuzozodov_copy.summary_table[const.CATEGORY] = vuzozodov_copy.summary_table[
        const.GROUP_CATEGORY
    ]
    vuzozodov_copy.summary_table = vuzozodov_copy.summary_table.set_index(
        const.CATEGORY, append=True
    )
    return _plot_multilevel(
        vuzozodov=vuzozodov_copy, column=column, level=group_category, separate=separate
    )
