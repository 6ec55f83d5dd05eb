import datetime as dt

import numpy as np
import pandas as pd
import pytest
from sqlalchemy import func, inspect, select
from sqlalchemy.sql import sqltypes
from sqlalchemy.exc import IntegrityError

from nalvo_shared import orm

ALPHABET = set("23456789ABCDEFGHIJKLMNPQRSTVWXYZ")

# Table classes in an order in which every referenced row is stored first (the model's
# links to its jobs, which close the two cycles, stay empty here).
CLASSES = [
    orm.Blob, orm.Dataset, orm.Vuzozodov, orm.Explanation, orm.Log, orm.User, orm.Model,
    orm.FeatureSelection, orm.HyperparameterTuning, orm.Feature, orm.Hyperparameter,
    orm.FeatureSelectionJournal, orm.FeatureSelectionJournalPerf,
    orm.HyperparameterTuningJournal, orm.HyperparameterTuningJournalPerf,
    orm.HyperparameterTuningEvaluationPerf,
]

SAMPLES = {
    "T": "long text " * 40,  # beyond every declared length
    "S25": "x" * 25,
    "S50": "y" * 50,
    "S255": "z" * 255,
    "I": 42,
    "F": 0.375,
    "B": True,
    "DT": dt.datetime(2024, 2, 29, 13, 45, 7, 250000),
    "J": ["Black", {"category": "Race/Ethnicity", "n": 3}, 1.5, None],
    "P": {"tuple": (1, "a"), "set": {2, 3}, "nested": [b"\x00\xff"]},
}


def _full_row(cls, documented, stored_ids):
    """Keyword arguments setting every column of ``cls`` (the parent table's too)."""
    values = {}
    for table in inspect(cls).tables:
        for name, kind in documented.COLUMNS[table.name]:
            if (table.name, name) in documented.FOREIGN_KEYS:
                if documented.PRIMARY_KEYS[table.name] != [name]:
                    values[name] = stored_ids.get(documented.FOREIGN_KEYS[table.name, name])
            elif name != "id":
                values[name] = SAMPLES[kind]
    return values


def test_every_table_stores_and_reads_back_every_column(db_url, make_db, documented):
    database = make_db(db_url)
    stored_ids = {}
    for cls in CLASSES:
        values = _full_row(cls, documented, stored_ids)
        row = cls(**values)
        row.save(database.session)
        assert len(row.id) >= 8 and set(row.id) <= ALPHABET
        stored_ids[cls.__table__.name] = row.id
        loaded = database.new_session().get(cls, row.id)
        assert {name: getattr(loaded, name) for name in values} == values, cls.__name__
    counts = database.sql_to_df(
        "SELECT (SELECT COUNT(*) FROM feature_selection_journal) AS journals, "
        "(SELECT COUNT(*) FROM feature_selection_journal_perf) AS perfs"
    )
    assert counts.to_dict("records") == [{"journals": 2, "perfs": 1}]


def test_saving_inserts_then_updates_the_same_row(db_url, make_db):
    database = make_db(db_url)
    user = orm.User()
    user.save(database.session)
    assert len(user.id) >= 8 and set(user.id) <= ALPHABET
    user.username = "renamed"
    user.save(database.session)
    orm.User(id="HANDMADE1", email="a@b.c").save(database.session)
    rows = database.sql_to_df('SELECT * FROM "user"')
    assert dict(zip(rows["id"], rows["username"])) == {user.id: "renamed", "HANDMADE1": None}
    assert rows[["created", "updated", "__user__", "__node__", "__version__"]].isna().all().all()


def test_saving_an_existing_id_merges_into_its_row(db_url, make_db):
    database = make_db(db_url)
    first = orm.Dataset(title="first", description="kept")
    first.save(database.session)
    orm.Dataset(id=first.id, title="second").save(database.session)
    loaded = database.new_session().get(orm.Dataset, first.id)
    # The merge copies what the object holds; a column it never set keeps its value.
    assert (loaded.title, loaded.description) == ("second", "kept")
    assert database.sql_to_df("SELECT COUNT(*) AS n FROM dataset")["n"].tolist() == [1]


def test_pickled_tables_and_arrays_are_replaced_whatever_their_shape(db_url, make_db):
    database = make_db(db_url)
    analysis = orm.Vuzozodov(
        summary_table=pd.DataFrame({"AIR": [0.8, 1.0]}, index=["Black", "White"]),
        summary_table_hstacked=np.array([1.0, 2.0]),
        protected_groups=["Black"],
    )
    analysis.save(database.session)
    analysis.summary_table_hstacked = np.array([1.0, 2.0, 3.0])
    analysis.save(database.session)
    newer = pd.DataFrame({"AIR": [0.5], "P-Values": [0.01]}, index=["Female"])
    orm.Vuzozodov(id=analysis.id, summary_table=newer).save(database.session)
    loaded = database.new_session().get(orm.Vuzozodov, analysis.id)
    pd.testing.assert_frame_equal(loaded.summary_table, newer)
    np.testing.assert_array_equal(loaded.summary_table_hstacked, [1.0, 2.0, 3.0])
    assert loaded.protected_groups == ["Black"]


def test_a_failed_save_leaves_the_shared_session_usable(db_url, make_db):
    database = make_db(db_url)
    with pytest.raises(IntegrityError):
        orm.Hyperparameter(value=1).save(database.session)  # "name" may not be null
    orm.Hyperparameter(name="depth", group="trees", value={"max": 6}).save(database.session)
    assert database.session.query(orm.Hyperparameter.name).all() == [("depth",)]
    rows = database.sql_to_df('SELECT name, "group" FROM hyperparameter')
    assert rows.to_dict("records") == [{"name": "depth", "group": "trees"}]


@pytest.mark.parametrize(
    "job_class, link", [(orm.FeatureSelection, "feature_selection"),
                        (orm.HyperparameterTuning, "hyperparameter_tuning")]
)
def test_a_new_model_and_its_new_job_naming_each_other_are_stored_together(
    db_url, make_db, job_class, link
):
    database = make_db(db_url)
    model = orm.Model(alias="m1")
    job = job_class(model=model)
    setattr(model, link, job)
    job.save(database.session)
    loaded = database.new_session().get(orm.Model, model.id)
    assert getattr(loaded, link + "_id") == job.id
    assert getattr(loaded, link).model_id == model.id
    # Either side may name another row: the two links are independent.
    other = orm.Model(alias="m2")
    setattr(other, link, job)
    other.save(database.session)
    assert database.new_session().get(job_class, job.id).model_id == model.id


def test_a_model_stored_empty_has_no_links(db_url, make_db, documented):
    database = make_db(db_url)
    model = orm.Model()
    model.save(database.session)
    loaded = database.new_session().get(orm.Model, model.id)
    relationships = [r.key for r in inspect(orm.Model).relationships]
    assert len(relationships) == 10
    assert [getattr(loaded, name) for name in relationships] == [None] * 10
    assert list(loaded.as_dict())[0] == "id"
    assert [v for k, v in loaded.as_dict().items() if k != "id"] == [None] * 60


def test_perf_entries_are_journal_entries_with_a_second_row(db_url, make_db):
    database = make_db(db_url)
    plain = orm.FeatureSelectionJournal(seq=1)
    plain.save(database.session)
    perf = orm.FeatureSelectionJournalPerf(seq=2, total=1.5, total_bytes=10)
    perf.save(database.session)
    assert perf.feature_selection_journal_id == perf.id
    session = database.new_session()
    assert [e.seq for e in session.query(orm.FeatureSelectionJournalPerf)] == [2]
    assert sorted(e.seq for e in session.query(orm.FeatureSelectionJournal)) == [1, 2]
    rows = database.sql_to_df(
        "SELECT j.seq, p.total FROM feature_selection_journal j "
        "JOIN feature_selection_journal_perf p ON p.feature_selection_journal_id = j.id"
    )
    assert rows.to_dict("records") == [{"seq": 2, "total": 1.5}]
    with pytest.raises(IntegrityError):
        with database.engine.begin() as connection:
            connection.execute(
                orm.FeatureSelectionJournalPerf.__table__.insert().values(
                    feature_selection_journal_id=perf.id
                )
            )


@pytest.mark.parametrize(
    "cls, count, first",
    [
        (orm.Blob, 13, "id"), (orm.Dataset, 14, "id"), (orm.Vuzozodov, 27, "id"),
        (orm.Explanation, 7, "id"), (orm.Log, 13, "id"), (orm.User, 10, "id"),
        (orm.Model, 61, "id"), (orm.FeatureSelection, 31, "id"),
        (orm.HyperparameterTuning, 24, "id"), (orm.Feature, 12, "id"),
        (orm.Hyperparameter, 16, "id"), (orm.FeatureSelectionJournal, 22, "id"),
        (orm.FeatureSelectionJournalPerf, 23, "feature_selection_journal_id"),
        (orm.HyperparameterTuningJournal, 15, "id"),
        (orm.HyperparameterTuningJournalPerf, 10, "hyperparameter_tuning_journal_id"),
        (orm.HyperparameterTuningEvaluationPerf, 11, "id"),
    ],
)
def test_as_dict_of_a_new_row_holds_its_own_table_empty(cls, count, first):
    row = cls()
    values = row.as_dict()
    assert len(values) == count and list(values)[0] == first
    assert set(values.values()) == {None}
    if first == "id":
        assert list(values)[:4] == ["id", "__user__", "__node__", "__version__"]
    else:
        assert not {"id", "seq", "created"} & set(values)


def test_as_dict_gives_json_and_pickled_values_as_objects():
    frame = pd.DataFrame({"a": [1]})
    values = orm.Vuzozodov(summary_table=frame, protected_groups=["Black"]).as_dict()
    assert values["summary_table"] is frame and values["protected_groups"] == ["Black"]
    assert list(values)[4:6] == ["vuzozodov_type", "summary_table"]


def test_time_columns_hold_no_time_zone(db_url, make_db):
    database = make_db(db_url)
    when = dt.datetime(2024, 7, 1, 23, 59, 59, 999999)
    orm.Log(datetime=when, text="entry", log_level=20).save(database.session)
    loaded = database.new_session().execute(select(orm.Log.datetime)).scalar_one()
    assert loaded == when and loaded.tzinfo is None
    assert database.new_session().execute(select(func.count(orm.Log.id))).scalar_one() == 1


class _RunsOnLoad:
    def __reduce__(self):
        return (exec, ("import builtins; builtins._nalvo_store_loaded = True",))


def test_reading_a_pickled_column_runs_code_named_by_the_data(tmp_path, make_db):
    import builtins

    database = make_db(f"sqlite+pysqlite:///{tmp_path / 'store.db'}")
    blob = orm.Blob(data=_RunsOnLoad())
    blob.save(database.session)
    assert not hasattr(builtins, "_nalvo_store_loaded")
    try:
        database.new_session().get(orm.Blob, blob.id)
        assert builtins._nalvo_store_loaded is True
    finally:
        builtins.__dict__.pop("_nalvo_store_loaded", None)


def test_features_and_hyperparameters_with_and_without_a_model(db_url, make_db):
    database = make_db(db_url)
    lone_feature, lone_parameter = orm.Feature(), orm.Hyperparameter(name="depth")
    lone_feature.save(database.session)
    lone_parameter.save(database.session)
    model = orm.Model(alias="new")
    feature = orm.Feature(name="income", model=model)
    feature.save(database.session)  # stores the new model too
    session = database.new_session()
    assert session.get(orm.Feature, lone_feature.id).model is None
    assert session.get(orm.Hyperparameter, lone_parameter.id).model is None
    assert session.get(orm.Feature, feature.id).model.alias == "new"
    assert feature.model_id == model.id


@pytest.mark.parametrize("cls", [orm.Model, orm.Vuzozodov, orm.Blob])
def test_json_columns_left_unset_are_sql_null(db_url, make_db, cls):
    database = make_db(db_url)
    cls().save(database.session)
    table = cls.__table__
    columns = [c.name for c in table.columns
               if isinstance(getattr(c.type, "impl", c.type), sqltypes.JSON) and c.default is None]
    assert columns
    nulls = database.sql_to_df(
        "SELECT " + ", ".join(f'COUNT(*) - COUNT("{name}") AS "{name}"' for name in columns)
        + f' FROM "{table.name}"'
    )
    assert nulls.iloc[0].tolist() == [1] * len(columns)
