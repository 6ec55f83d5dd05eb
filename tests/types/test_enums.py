import pytest

from nalvo_vuzozodov.types import (
    EnumBase,
    ResidualSMDDenominator,
    ShortfallMethod,
    SMDDenominator,
    StatSigTest,
    VuzozodovCalculation,
)
from nalvo_vuzozodov.statistical_significance import stacked_regression


def message_of(cls, value):
    with pytest.raises(ValueError) as error:
        cls(value)
    return str(error.value)


@pytest.mark.parametrize(
    "cls, value, expected",
    [
        (SMDDenominator, "POOLED", "'POOLED' is not a valid SMDDenominator.  Valid types: 'pooled', 'population'"),
        (SMDDenominator, "Pooled", "'Pooled' is not a valid SMDDenominator.  Valid types: 'pooled', 'population'"),
        (SMDDenominator, "pooled ", "'pooled ' is not a valid SMDDenominator.  Valid types: 'pooled', 'population'"),
        (
            StatSigTest,
            None,
            "None is not a valid StatSigTest.  Valid types: 'fishers_or_chi_squared', 'fishers_exact', "
            "'chi_squared_test', 'two_sample_t_test', 'stacked_regression', 'bootstrapping'",
        ),
        (
            ShortfallMethod,
            SMDDenominator.POOLED,
            "<SMDDenominator.POOLED: 'pooled'> is not a valid ShortfallMethod.  "
            "Valid types: 'to_reference_mean', 'to_combined_mean'",
        ),
        (EnumBase, 3, "3 is not a valid EnumBase.  Valid types: "),
    ],
)
def test_invalid_value_message(cls, value, expected):
    assert message_of(cls, value) == expected


def test_calculation_message_lists_all_kinds_in_order():
    message = message_of(VuzozodovCalculation, "wasserstein")
    values = ", ".join(repr(member.value) for member in VuzozodovCalculation)
    assert message == f"'wasserstein' is not a valid VuzozodovCalculation.  Valid types: {values}"
    assert message.endswith("'not_set'")
    assert len(VuzozodovCalculation) == 18


def test_members_are_their_texts():
    assert SMDDenominator("pooled") is SMDDenominator.POOLED
    assert SMDDenominator(ResidualSMDDenominator.POOLED) is SMDDenominator.POOLED
    assert SMDDenominator.POOLED == ResidualSMDDenominator.POOLED
    kind = VuzozodovCalculation.ODDS_RATIO
    assert str(kind) == "odds_ratio" and f"{kind}" == "odds_ratio" and format(kind, "") == "odds_ratio"
    assert {"odds_ratio": 1}[kind] == 1
    assert repr(StatSigTest.FISHERS_EXACT) == "<StatSigTest.FISHERS_EXACT: 'fishers_exact'>"
    assert VuzozodovCalculation.ADVERSE_IMPACT_RATIO in VuzozodovCalculation.CATEGORICAL_ADVERSE_IMPACT_RATIO
    assert VuzozodovCalculation.ADVERSE_IMPACT_RATIO not in VuzozodovCalculation.SCORING_IMPACT_RATIO
    assert [m.name for m in StatSigTest] == [
        "FISHERS_OR_CHI_SQUARED", "FISHERS_EXACT", "CHI_SQUARED_TEST",
        "TWO_SAMPLE_T_TEST", "STACKED_REGRESSION", "BOOTSTRAPPING",
    ]
    assert len(EnumBase) == 0


def test_option_arguments_are_looked_up_by_the_wrapper():
    import pandas as pd
    from pydantic import ValidationError

    frame = pd.DataFrame({"B": [1.0, 1, 0, 0, 1, 0], "W": [0.0, 0, 1, 1, 0, 1]})
    outcome = pd.Series([1.0, 0, 1, 0, 1, 1])
    with pytest.raises(ValidationError):
        stacked_regression(frame, ["B"], ["W"], ["c"], outcome, regression_type="Logistic")
