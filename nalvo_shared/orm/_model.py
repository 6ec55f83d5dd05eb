"""The model table and its two search-job tables.

A model names its feature-selection and hyperparameter-tuning jobs, and each job names its
model: two foreign-key cycles. Their four keys are named and added once the tables exist
(``use_alter``), so every database can create and drop the three tables, and the model's
links to its jobs are written by a second statement (``post_update``), so a new model and
a new job that name each other can be stored together where keys are checked at once.
"""
from sqlalchemy import Boolean, Column, DateTime, Float, ForeignKey, Integer, String, event
from sqlalchemy.orm import relationship

from ._base import OrmBase, json_type, pickle_type, text_type, metadata


def _cycle_key(target, name):
    return ForeignKey(target, name=name, use_alter=True)


@event.listens_for(metadata, "before_create")
def _cycle_keys_inline_where_there_is_no_alter(target, connection, **kw):
    # Adding or dropping a key by ALTER TABLE (on a database that has it) marks the key,
    # for the rest of the process, as never to be written inside CREATE TABLE. A database
    # without ALTER ... ADD CONSTRAINT (SQLite) gets the keys only there: clear the mark
    # before each build, or such a database built after another one misses the keys.
    for table in target.tables.values():
        for constraint in table.foreign_key_constraints:
            if constraint.use_alter:
                constraint._create_rule = None


class FeatureSelection(OrmBase):
    __tablename__ = "feature_selection"
    model_id = Column(_cycle_key("model.id", "fk_feature_selection_model_id"))
    training_subsampling = Column(Float)
    quality_subsampling = Column(Float)
    vuzozodov_subsampling = Column(Float)
    minimum_features = Column(Integer)
    maximum_features = Column(Integer)
    initial_epoch_size = Column(Integer)
    epoch_size = Column(Integer)
    n_epochs = Column(Integer)
    combination_rate = Column(Float)
    combination_degree = Column(Float)
    keep_estimators = Column(Boolean)
    parallel_build = Column(Boolean)
    stop_time = Column(DateTime)
    state = Column(text_type())
    baselines = Column(pickle_type())
    job_percent = Column(Integer)
    job_start = Column(DateTime)
    job_end = Column(DateTime)
    epoch = Column(Integer)
    _zemoizer = Column(pickle_type())
    _memoizer = Column(pickle_type())
    _gene_pool = Column(pickle_type())
    _objective_pool = Column(pickle_type())
    _ext_props = Column(pickle_type())
    created = Column(DateTime)
    updated = Column(DateTime)

    model = relationship("Model", primaryjoin="FeatureSelection.model_id == Model.id")


class HyperparameterTuning(OrmBase):
    __tablename__ = "hyperparameter_tuning"
    model_id = Column(_cycle_key("model.id", "fk_hyperparameter_tuning_model_id"))
    training_subsampling = Column(Float)
    quality_subsampling = Column(Float)
    vuzozodov_subsampling = Column(Float)
    n_explorations = Column(Integer)
    n_evaluations = Column(Integer)
    stop_time = Column(DateTime)
    state = Column(text_type())
    baselines = Column(json_type())
    job_percent = Column(Integer)
    job_start = Column(DateTime)
    job_end = Column(DateTime)
    epoch = Column(Integer)
    _bounds = Column(json_type())
    _queue = Column(pickle_type())
    _memoizer = Column(json_type())
    _ext_props = Column(pickle_type())
    created = Column(DateTime)
    updated = Column(DateTime)
    delta = Column(Float)

    model = relationship("Model", primaryjoin="HyperparameterTuning.model_id == Model.id")


class Model(OrmBase):
    __tablename__ = "model"
    alias = Column(String(50))
    model_type = Column(String(50))
    training_data_id = Column(ForeignKey("dataset.id"))
    quality_data_id = Column(ForeignKey("dataset.id"))
    vuzozodov_data_id = Column(ForeignKey("dataset.id"))
    early_stopping_data_id = Column(ForeignKey("dataset.id"))
    explained_data_id = Column(ForeignKey("dataset.id"))
    reference_data_id = Column(ForeignKey("dataset.id"))
    label = Column(String(50))
    random_state = Column(Integer)
    id_column = Column(String(50))
    sample_weight = Column(String(50))
    intercept = Column(String(50))
    remove_multicollinearity = Column(Boolean)
    custom_quality_fx = Column(pickle_type())
    outcome_method = Column(String(50))
    outcome_cutoff = Column(Float)
    lower_score_favorable = Column(Boolean)
    custom_outcome_fx = Column(pickle_type())
    custom_transformed_score_fx = Column(pickle_type())
    quality_metric = Column(String(50))
    protected_groups = Column(json_type())
    reference_groups = Column(json_type())
    group_categories = Column(json_type())
    vuzozodov_calculation = Column(String(50))
    air_threshold = Column(Float)
    percent_difference_threshold = Column(Float)
    max_for_fishers = Column(Integer)
    smd_threshold = Column(Float)
    smd_denominator = Column(String(50))
    shortfall_method = Column(String(50))
    prediction_column = Column(String(50))
    quality = Column(Float)
    vuzozodov_id = Column(ForeignKey("vuzozodov.id"))
    explanation_id = Column(ForeignKey("explanation.id"))
    nalvo_quality = Column(Float)
    nalvo_vuzozodov = Column(Float)
    model_state = Column(String(50))
    build_start = Column(DateTime)
    build_percent = Column(Integer)
    build_end = Column(DateTime)
    output_estimator = Column(pickle_type())
    custom_estimator = Column(pickle_type())
    title = Column(String(50))
    description = Column(String(255))
    parent_id = Column(String(25))
    feature_selection_id = Column(
        _cycle_key("feature_selection.id", "fk_model_feature_selection_id")
    )
    hyperparameter_tuning_id = Column(
        _cycle_key("hyperparameter_tuning.id", "fk_model_hyperparameter_tuning_id")
    )
    model_no = Column(Integer)
    epoch = Column(Integer)
    group = Column(String(25))
    keep_data = Column(Boolean)
    keep_custom_estimator = Column(Boolean)
    keep_output_estimator = Column(Boolean)
    _ext_props = Column(pickle_type())
    created = Column(DateTime)
    updated = Column(DateTime)

    vuzozodov_data = relationship("Dataset", primaryjoin="Model.vuzozodov_data_id == Dataset.id")
    vuzozodov = relationship("Vuzozodov")
    early_stopping_data = relationship(
        "Dataset", primaryjoin="Model.early_stopping_data_id == Dataset.id"
    )
    explained_data = relationship("Dataset", primaryjoin="Model.explained_data_id == Dataset.id")
    explanation = relationship("Explanation")
    feature_selection = relationship(
        "FeatureSelection",
        primaryjoin="Model.feature_selection_id == FeatureSelection.id",
        post_update=True,
    )
    hyperparameter_tuning = relationship(
        "HyperparameterTuning",
        primaryjoin="Model.hyperparameter_tuning_id == HyperparameterTuning.id",
        post_update=True,
    )
    quality_data = relationship("Dataset", primaryjoin="Model.quality_data_id == Dataset.id")
    reference_data = relationship("Dataset", primaryjoin="Model.reference_data_id == Dataset.id")
    training_data = relationship("Dataset", primaryjoin="Model.training_data_id == Dataset.id")
