"""The relational schema of the model store: ``Base``, its ``metadata`` (the sixteen
tables and nothing else), the abstract row base ``OrmBase`` and the table classes.

Pickled columns are read back with pickle, which runs code: a database is as trusted as
the code that reads it.
"""
from ._base import Base, OrmBase, metadata
from ._records import Blob, Dataset, Explanation, Log, User, Vuzozodov
from ._model import FeatureSelection, HyperparameterTuning, Model
from ._features import Feature, Hyperparameter
from ._journals import (
    FeatureSelectionJournal,
    FeatureSelectionJournalPerf,
    HyperparameterTuningEvaluationPerf,
    HyperparameterTuningJournal,
    HyperparameterTuningJournalPerf,
)

__all__ = [
    "Base",
    "metadata",
    "OrmBase",
    "Blob",
    "Dataset",
    "Vuzozodov",
    "Explanation",
    "FeatureSelection",
    "HyperparameterTuning",
    "Log",
    "Model",
    "User",
    "Feature",
    "FeatureSelectionJournal",
    "FeatureSelectionJournalPerf",
    "Hyperparameter",
    "HyperparameterTuningEvaluationPerf",
    "HyperparameterTuningJournal",
    "HyperparameterTuningJournalPerf",
]
