"""The journals of the two search jobs and their performance figures.

The two journal perf classes extend their journal classes by joined-table inheritance: a
perf entry is a journal row plus a perf row whose key is that journal row's ``id``.
"""
from sqlalchemy import Column, DateTime, Float, ForeignKey, Integer, String
from sqlalchemy.orm import relationship

from ._base import OrmBase, pickle_type


class FeatureSelectionJournal(OrmBase):
    __tablename__ = "feature_selection_journal"
    feature_selection_id = Column(ForeignKey("feature_selection.id"))
    seq = Column(Integer)
    timestamp = Column(DateTime)
    cumulative_models_built = Column(Integer)
    minimum_features = Column(Integer)
    maximum_features = Column(Integer)
    training_subsampling = Column(pickle_type())
    quality_subsampling = Column(pickle_type())
    vuzozodov_subsampling = Column(pickle_type())
    initial_epoch_size = Column(Integer)
    epoch_size = Column(Integer)
    n_epochs = Column(Integer)
    combination_degree = Column(Float)
    combination_rate = Column(Float)
    stop_time = Column(DateTime)
    state = Column(String(50))
    created = Column(DateTime)
    updated = Column(DateTime)

    feature_selection = relationship("FeatureSelection")


class FeatureSelectionJournalPerf(FeatureSelectionJournal):
    __tablename__ = "feature_selection_journal_perf"
    feature_selection_journal_id = Column(
        ForeignKey("feature_selection_journal.id"), primary_key=True
    )
    epoch_no = Column(Integer)
    evaluate = Column(Float)
    evaluate_bytes = Column(Integer)
    survivors = Column(Float)
    survivors_bytes = Column(Integer)
    journal = Column(Float)
    journal_bytes = Column(Integer)
    proliferate = Column(Float)
    proliferate_bytes = Column(Integer)
    display = Column(Float)
    display_bytes = Column(Integer)
    merge = Column(Float)
    merge_bytes = Column(Integer)
    write = Column(Float)
    write_bytes = Column(Integer)
    total = Column(Float)
    total_bytes = Column(Integer)
    memory_total_gb = Column(Float)
    memory_available_gb = Column(Float)
    memory_used_percent = Column(Float)
    memory_used_gb = Column(Float)
    memory_free_gb = Column(Float)


class HyperparameterTuningEvaluationPerf(OrmBase):
    __tablename__ = "hyperparameter_tuning_evaluation_perf"
    hyperparameter_tuning_id = Column(ForeignKey("hyperparameter_tuning.id"))
    epoch_no = Column(Integer)
    proliferate = Column(Float)
    evaluate = Column(Float)
    merge = Column(Float)
    write = Column(Float)
    total = Column(Float)

    hyperparameter_tuning = relationship("HyperparameterTuning")


class HyperparameterTuningJournal(OrmBase):
    __tablename__ = "hyperparameter_tuning_journal"
    hyperparameter_tuning_id = Column(ForeignKey("hyperparameter_tuning.id"))
    seq = Column(Integer)
    timestamp = Column(DateTime)
    cumulative_models_built = Column(Integer)
    training_subsampling = Column(Float)
    quality_subsampling = Column(Float)
    vuzozodov_subsampling = Column(Float)
    stop_time = Column(DateTime)
    state = Column(String(50))
    created = Column(DateTime)
    updated = Column(DateTime)

    hyperparameter_tuning = relationship("HyperparameterTuning")


class HyperparameterTuningJournalPerf(HyperparameterTuningJournal):
    __tablename__ = "hyperparameter_tuning_journal_perf"
    hyperparameter_tuning_journal_id = Column(
        ForeignKey("hyperparameter_tuning_journal.id"), primary_key=True
    )
    epoch_no = Column(Integer)
    clone = Column(Float)
    build_alternative = Column(Float)
    shortfall = Column(Float)
    persist_alternative = Column(Float)
    memoize = Column(Float)
    merge = Column(Float)
    write = Column(Float)
    total = Column(Float)
