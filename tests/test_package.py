import subprocess
import sys

import nalvo_vuzozodov
import nalvo_vuzozodov.types as types_package

PUBLIC = [
    "adverse_impact_ratio", "adverse_impact_ratio_by_quantile", "categorical_adverse_impact_ratio",
    "custom_vuzozodov_metric", "false_discovery_rate", "false_negative_rate", "false_positive_rate",
    "odds_ratio", "precision", "relative_rate", "residual_standardized_mean_difference",
    "scoring_impact_ratio", "segmented_adverse_impact_ratio", "selection_impact_ratio",
    "standardized_mean_difference", "true_negative_rate", "true_positive_rate", "const", "vuzozodov",
    "plots", "statistical_significance", "types", "ui", "pgrg_ordered", "demographic_estimation",
    "minority_estimation", "RaceEstimation", "GenderEstimation", "MinorityEstimation",
]
# Public names still to come besides the metrics: none.
ESTIMATION = set()


def test_public_namespace(not_built):
    assert nalvo_vuzozodov.__version__ == "0.6.0"
    names = nalvo_vuzozodov.__all__
    # Every name built so far is published, in its place in the full public list.
    assert names == [name for name in PUBLIC if name not in not_built | ESTIMATION]
    assert all(hasattr(nalvo_vuzozodov, name) for name in names)
    assert "__version__" not in names and "Cache" not in names and not hasattr(nalvo_vuzozodov, "Cache")
    assert nalvo_vuzozodov.ui is nalvo_vuzozodov.ui
    from nalvo_vuzozodov._ui import Ui

    assert isinstance(nalvo_vuzozodov.ui, Ui)


def test_types_namespace():
    assert types_package.__all__ == [
        "DifferenceCalculation", "Vuzozodov", "VuzozodovCalculation", "EnumBase", "RatioCalculation",
        "ResidualSMDDenominator", "ShortfallMethod", "SMDDenominator", "StatSig", "StatSigRegressionType",
        "StatSigTest", "DemographicEstimation", "VuzozodovResponse",
    ]


def test_types_without_the_record_model_package(tmp_path):
    # With SQLModel unimportable, the package still loads and the JSON-ready record is left out.
    blocker = tmp_path / "sqlmodel.py"
    blocker.write_text("raise ImportError('blocked')\n")
    code = (
        "import sys; sys.path.insert(0, %r)\n"
        "import nalvo_vuzozodov.types as t\n"
        "print(len(t.__all__), t.__all__[-1], hasattr(t, 'VuzozodovResponse'))\n" % str(tmp_path)
    )
    out = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, check=True, cwd=tmp_path
    )
    assert out.stdout.split() == ["12", "DemographicEstimation", "False"]


def test_source_tree_without_engine_says_how_to_build(tmp_path):
    # A copy of the package without its compiled engine stands for the source folder.
    import shutil
    from pathlib import Path

    source = Path(nalvo_vuzozodov.__file__).parent
    shutil.copytree(source, tmp_path / "nalvo_vuzozodov", ignore=shutil.ignore_patterns("_engine*"))
    code = "import sys; sys.path.insert(0, %r); import nalvo_vuzozodov" % str(tmp_path)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path)
    assert out.returncode == 1
    last = out.stderr.strip().splitlines()[-1]
    assert last == (
        "ImportError: The C++ engine of nalvo_vuzozodov is not built in %s. Run `make install` "
        "and use the installed package (for example .venv/bin/python), not the source tree."
        % (tmp_path / "nalvo_vuzozodov")
    )


def test_only_the_engine_api_imports_the_engine():
    import ast
    from pathlib import Path

    package = Path(nalvo_vuzozodov.__file__).parent
    importers = []
    for path in sorted(package.rglob("*.py")):
        relative = path.relative_to(package)
        if relative.parts[0] == "_engine_api" or relative == Path("__init__.py"):
            continue
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if isinstance(node, ast.ImportFrom):
                names = [f"{node.module or ''}.{alias.name}" for alias in node.names]
            elif isinstance(node, ast.Import):
                names = [alias.name for alias in node.names]
            else:
                continue
            if any(name.split(".")[-1] == "_engine" or "._engine." in name for name in names):
                importers.append(str(relative))
    assert importers == []
