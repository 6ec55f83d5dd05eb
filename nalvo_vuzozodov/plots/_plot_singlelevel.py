from math import isclose
from textwrap import wrap

from numpy import isfinite
from plotly.graph_objects import Bar, Figure, Scatter
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov.types import Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.plots._colors import _colors


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def _plot_singlelevel(vuzozodov: Vuzozodov, column: str) -> Figure:
    """Draw one column of a single-level result as a bar chart, one bar per group.

    Bars of practically significant groups are hatched when the column is one the
    result's kind judges, and a numeric threshold of the column is drawn as a dotted
    line with a legend entry of its own.

    Args:
        vuzozodov (Vuzozodov): Result whose summary table has one row per group.
        column (str): Summary-table column to draw.

    Returns:
        Figure: An interactive plotly figure.
    """
    from nalvo_vuzozodov import ui

    thresholded_onto_unit = {
        VuzozodovCalculation.ADVERSE_IMPACT_RATIO: [
            const.AIR_VALUES,
            const.PERCENT_DIFFERENCE_FAVORABLE,
        ],
        VuzozodovCalculation.CUSTOM_VUZOZODOV_METRIC: [const.DIFFERENCE, const.RATIO],
        VuzozodovCalculation.FALSE_DISCOVERY_RATE: [const.DIFFERENCE, const.RATIO],
        VuzozodovCalculation.FALSE_NEGATIVE_RATE: [const.DIFFERENCE, const.RATIO],
        VuzozodovCalculation.FALSE_POSITIVE_RATE: [const.DIFFERENCE, const.RATIO],
        VuzozodovCalculation.ODDS_RATIO: [
            const.ODDS_RATIO,
            const.PERCENT_DIFFERENCE_FAVORABLE,
            const.PERCENT_DIFFERENCE_UNFAVORABLE,
        ],
        VuzozodovCalculation.PRECISION: [const.DIFFERENCE, const.RATIO],
        VuzozodovCalculation.RESIDUAL_STANDARDIZED_MEAN_DIFFERENCE: [const.RESIDUAL_SMD_VALUES],
        VuzozodovCalculation.STANDARDIZED_MEAN_DIFFERENCE: [const.SMD_VALUES],
        VuzozodovCalculation.TRUE_NEGATIVE_RATE: [const.DIFFERENCE, const.RATIO],
        VuzozodovCalculation.TRUE_POSITIVE_RATE: [const.DIFFERENCE, const.RATIO],
        VuzozodovCalculation.SCORING_IMPACT_RATIO: [const.IMPACT_RATIO],
        VuzozodovCalculation.SELECTION_IMPACT_RATIO: [const.IMPACT_RATIO],
        VuzozodovCalculation.RELATIVE_RATE: [
            const.RR_VALUES,
            const.PERCENT_DIFFERENCE_UNFAVORABLE,
        ],
    }
    threshold_to_column = {
        const.AIR_VALUES: vuzozodov.air_threshold,
        const.PERCENT_DIFFERENCE_FAVORABLE: vuzozodov.percent_difference_threshold,
        const.DIFFERENCE: vuzozodov.difference_threshold,
        const.RATIO: vuzozodov.ratio_threshold,
        const.ODDS_RATIO: vuzozodov.odds_ratio_threshold,
        const.PERCENT_DIFFERENCE_UNFAVORABLE: vuzozodov.percent_difference_threshold,
        const.RESIDUAL_SMD_VALUES: vuzozodov.residual_smd_threshold,
        const.SMD_VALUES: vuzozodov.smd_threshold,
        const.IMPACT_RATIO: vuzozodov.ratio_threshold,
        const.RR_VALUES: vuzozodov.ratio_threshold,
    }

    thresholded = thresholded_onto_unit[vuzozodov.vuzozodov_type]

    formatter = tick_format(ui, column)

    table = vuzozodov.summary_table.copy()
    # Shades are assigned on the whole table, so a group keeps its shade whatever is dropped.
    colors = _colors(table=table)
    table = table.loc[isfinite(table[column])]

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
    )
    figure.update_yaxes(title=column, fixedrange=True, ticksuffix="  ")
    figure.update_xaxes(title=const.GROUP_NAMES, fixedrange=True)

    for group in table.index:
        row = table.loc[group]
        if (
            column in thresholded
            and const.PRACTICALLY_SIGNIFICANT in row
            and row[const.PRACTICALLY_SIGNIFICANT] == "Yes"
        ):
            pattern = "/"
        else:
            pattern = ""
        figure.add_trace(
            Bar(
                x=[
                    [row[const.GROUP_CATEGORY]],
                    ["<br>".join(wrap(row.name, width=8, break_long_words=False))],
                ],
                y=[row[column]],
                marker=dict(color=colors[group]),
                marker_line_color="rgb(8,48,107)",
                marker_pattern_shape=pattern,
                text=format(row[column], formatter),
                textfont=dict(color="Black"),
                name=group,
                legendgroup=row[const.GROUP_CATEGORY],
                legendgrouptitle_text=row[const.GROUP_CATEGORY],
                hovertemplate="%{x}, %{y}",
                hoverlabel=dict(font=dict(color="Black")),
            )
        )

    threshold = threshold_to_column[column] if column in thresholded else None
    if isinstance(threshold, (float, int)):
        add_threshold_line(figure, column, threshold)

        # A threshold lying on an end of the automatic range would sit on the plot's
        # edge; move that end outwards so the line stays visible.
        full_fig = figure.full_figure_for_development(warn=False)
        y_min, y_max = full_fig.layout.yaxis.range
        height = y_max - y_min
        change = False
        if isclose(threshold, y_min, rel_tol=0.03):
            y_min = y_min - 0.1 * height
            change = True
        if isclose(threshold, y_max, rel_tol=0.03):
            y_max = y_max + 0.1 * height
            change = True
        if change:
            figure.update_yaxes(range=[y_min, y_max])

    return figure


def add_threshold_line(figure, column, threshold) -> None:
    """The dotted line of a threshold across the plot, and its legend entry."""
    threshold_label = "<br>".join(wrap(column + " Threshold", width=24, break_long_words=False))
    line = dict(color="Black", width=1.25, dash="dot")
    figure.add_shape(
        type="line",
        xref="paper",
        yref="y",
        x0=0,
        y0=threshold,
        x1=1,
        y1=threshold,
        line=line,
        name=threshold_label,
    )
    figure.add_trace(
        Scatter(
            x=[None],
            y=[None],
            name=threshold_label,
            mode="lines",
            line=line,
            legendgrouptitle_text="Threshold",
            legendgroup=threshold_label,
            showlegend=True,
        )
    )


def tick_format(ui, column: str) -> str:
    """The number format of a column's axis: the display's format for that column, or
    three decimals with thousands separators."""
    formatter = "0,.3f"
    for name, number_format in ui.AUTO_FORMATTERS.items():
        if getattr(const, name) == column:
            formatter = number_format
    return formatter
