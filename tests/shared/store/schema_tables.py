"""The sixteen tables of the store as documented, written out independently of the schema
module: columns in table order with their kinds, the foreign keys and the primary keys.

Kinds: T text without a length limit, S25/S50/S255 text of that length, I integer,
F floating point, B boolean, DT date and time without time zone, J JSON, P pickled bytes.
"""

COMMON = "id:S25 __user__:S50 __node__:S50 __version__:S50"

_TABLES = {
    "blob": "data:P expires:DT content_type:T filename:T extension:T uri:T rows:I cols:I "
    "column_names:J",
    "dataset": "validated:B conditioned:B title:S50 description:S255 path:S255 parent_id:S25 "
    "dataset_store:S50 retain_local_data_until:DT created:DT updated:DT",
    "vuzozodov": "vuzozodov_type:T summary_table:P protected_groups:J reference_groups:J "
    "group_categories:J air_threshold:F percent_difference_threshold:F max_for_fishers:I "
    "summary_table_hstacked:P fdr_threshold:F smd_threshold:F residual_smd_threshold:F "
    "smd_denominator:S50 residual_smd_denominator:S50 lower_score_favorable:B "
    "odds_ratio_threshold:F shift_zeros:B p_value_threshold:F difference_threshold:F "
    "ratio_threshold:F shortfall_method:S50 created:DT updated:DT",
    "explanation": "link:T created:DT updated:DT",
    "log": "datetime:DT text:T log_level:I nalvo_id:S25 for_display:B group:S25 mimetype:S25 "
    "created:DT updated:DT",
    "user": "username:S50 email:S50 full_name:S50 disabled:B created:DT updated:DT",
    "model": "alias:S50 model_type:S50 training_data_id:S25 quality_data_id:S25 "
    "vuzozodov_data_id:S25 early_stopping_data_id:S25 explained_data_id:S25 "
    "reference_data_id:S25 label:S50 random_state:I id_column:S50 sample_weight:S50 "
    "intercept:S50 remove_multicollinearity:B custom_quality_fx:P outcome_method:S50 "
    "outcome_cutoff:F lower_score_favorable:B custom_outcome_fx:P "
    "custom_transformed_score_fx:P quality_metric:S50 protected_groups:J reference_groups:J "
    "group_categories:J vuzozodov_calculation:S50 air_threshold:F "
    "percent_difference_threshold:F max_for_fishers:I smd_threshold:F smd_denominator:S50 "
    "shortfall_method:S50 prediction_column:S50 quality:F vuzozodov_id:S25 "
    "explanation_id:S25 nalvo_quality:F nalvo_vuzozodov:F model_state:S50 build_start:DT "
    "build_percent:I build_end:DT output_estimator:P custom_estimator:P title:S50 "
    "description:S255 parent_id:S25 feature_selection_id:S25 hyperparameter_tuning_id:S25 "
    "model_no:I epoch:I group:S25 keep_data:B keep_custom_estimator:B "
    "keep_output_estimator:B _ext_props:P created:DT updated:DT",
    "feature_selection": "model_id:S25 training_subsampling:F quality_subsampling:F "
    "vuzozodov_subsampling:F minimum_features:I maximum_features:I initial_epoch_size:I "
    "epoch_size:I n_epochs:I combination_rate:F combination_degree:F keep_estimators:B "
    "parallel_build:B stop_time:DT state:T baselines:P job_percent:I job_start:DT job_end:DT "
    "epoch:I _zemoizer:P _memoizer:P _gene_pool:P _objective_pool:P _ext_props:P created:DT "
    "updated:DT",
    "hyperparameter_tuning": "model_id:S25 training_subsampling:F quality_subsampling:F "
    "vuzozodov_subsampling:F n_explorations:I n_evaluations:I stop_time:DT state:T "
    "baselines:J job_percent:I job_start:DT job_end:DT epoch:I _bounds:J _queue:P "
    "_memoizer:J _ext_props:P created:DT updated:DT delta:F",
    "feature": "model_id:S25 name:S50 category:S50 description:S255 monotonicity:I "
    "aggregation:S50 created:DT updated:DT",
    "hyperparameter": "model_id:S25 name:S50 value:P group:S50 is_factory:B tunable:B "
    "lower_bound:F upper_bound:F step:I possible_values:P created:DT updated:DT",
    "feature_selection_journal": "feature_selection_id:S25 seq:I timestamp:DT "
    "cumulative_models_built:I minimum_features:I maximum_features:I training_subsampling:P "
    "quality_subsampling:P vuzozodov_subsampling:P initial_epoch_size:I epoch_size:I "
    "n_epochs:I combination_degree:F combination_rate:F stop_time:DT state:S50 created:DT "
    "updated:DT",
    "hyperparameter_tuning_journal": "hyperparameter_tuning_id:S25 seq:I timestamp:DT "
    "cumulative_models_built:I training_subsampling:F quality_subsampling:F "
    "vuzozodov_subsampling:F stop_time:DT state:S50 created:DT updated:DT",
    "hyperparameter_tuning_evaluation_perf": "hyperparameter_tuning_id:S25 epoch_no:I "
    "proliferate:F evaluate:F merge:F write:F total:F",
}

# The two perf tables of the journals hold their own columns only, no common ones.
_PERF_TABLES = {
    "feature_selection_journal_perf": "feature_selection_journal_id:S25 epoch_no:I "
    + " ".join(
        f"{step}:F {step}_bytes:I"
        for step in
        ["evaluate", "survivors", "journal", "proliferate", "display", "merge", "write", "total"]
    )
    + " memory_total_gb:F memory_available_gb:F memory_used_percent:F memory_used_gb:F "
    "memory_free_gb:F",
    "hyperparameter_tuning_journal_perf": "hyperparameter_tuning_journal_id:S25 epoch_no:I "
    "clone:F build_alternative:F shortfall:F persist_alternative:F memoize:F merge:F write:F "
    "total:F",
}


def _columns(layout):
    return [tuple(item.split(":")) for item in layout.split()]


COLUMNS = {name: _columns(COMMON + " " + layout) for name, layout in _TABLES.items()}
COLUMNS.update({name: _columns(layout) for name, layout in _PERF_TABLES.items()})

PRIMARY_KEYS = {name: ["id"] for name in _TABLES}
PRIMARY_KEYS["feature_selection_journal_perf"] = ["feature_selection_journal_id"]
PRIMARY_KEYS["hyperparameter_tuning_journal_perf"] = ["hyperparameter_tuning_journal_id"]

NOT_NULL = {(name, "id") for name in _TABLES} | {
    ("hyperparameter", "name"),
    ("feature_selection_journal_perf", "feature_selection_journal_id"),
    ("hyperparameter_tuning_journal_perf", "hyperparameter_tuning_journal_id"),
}

# (table, column) -> referenced table; every key references that table's "id".
FOREIGN_KEYS = {
    **{("model", f"{role}_data_id"): "dataset"
       for role in ["training", "quality", "vuzozodov", "early_stopping", "explained", "reference"]},
    ("model", "vuzozodov_id"): "vuzozodov",
    ("model", "explanation_id"): "explanation",
    ("model", "feature_selection_id"): "feature_selection",
    ("model", "hyperparameter_tuning_id"): "hyperparameter_tuning",
    ("feature_selection", "model_id"): "model",
    ("hyperparameter_tuning", "model_id"): "model",
    ("feature", "model_id"): "model",
    ("hyperparameter", "model_id"): "model",
    ("feature_selection_journal", "feature_selection_id"): "feature_selection",
    ("feature_selection_journal_perf", "feature_selection_journal_id"):
        "feature_selection_journal",
    ("hyperparameter_tuning_journal", "hyperparameter_tuning_id"): "hyperparameter_tuning",
    ("hyperparameter_tuning_journal_perf", "hyperparameter_tuning_journal_id"):
        "hyperparameter_tuning_journal",
    ("hyperparameter_tuning_evaluation_perf", "hyperparameter_tuning_id"):
        "hyperparameter_tuning",
}

# The keys of the two model/job cycles, created after their tables under these names.
CYCLE_KEYS = {
    ("model", "feature_selection_id"): "fk_model_feature_selection_id",
    ("model", "hyperparameter_tuning_id"): "fk_model_hyperparameter_tuning_id",
    ("feature_selection", "model_id"): "fk_feature_selection_model_id",
    ("hyperparameter_tuning", "model_id"): "fk_hyperparameter_tuning_model_id",
}
