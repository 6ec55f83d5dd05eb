"""Tables that reference no other table: blobs, data sets, analyses, explanations, the
log and users."""
from sqlalchemy import Boolean, Column, DateTime, Float, Integer, String

from ._base import OrmBase, json_type, pickle_type, text_type


class Blob(OrmBase):
    __tablename__ = "blob"
    data = Column(pickle_type())
    expires = Column(DateTime)
    content_type = Column(text_type())
    filename = Column(text_type())
    extension = Column(text_type())
    uri = Column(text_type())
    rows = Column(Integer)
    cols = Column(Integer)
    column_names = Column(json_type())


class Dataset(OrmBase):
    __tablename__ = "dataset"
    validated = Column(Boolean)
    conditioned = Column(Boolean)
    title = Column(String(50))
    description = Column(String(255))
    path = Column(String(255))
    parent_id = Column(String(25))
    dataset_store = Column(String(50))
    retain_local_data_until = Column(DateTime)
    created = Column(DateTime)
    updated = Column(DateTime)


class Vuzozodov(OrmBase):
    __tablename__ = "vuzozodov"
    vuzozodov_type = Column(text_type())
    summary_table = Column(pickle_type())
    protected_groups = Column(json_type())
    reference_groups = Column(json_type())
    group_categories = Column(json_type())
    air_threshold = Column(Float)
    percent_difference_threshold = Column(Float)
    max_for_fishers = Column(Integer)
    summary_table_hstacked = Column(pickle_type())
    fdr_threshold = Column(Float)
    smd_threshold = Column(Float)
    residual_smd_threshold = Column(Float)
    smd_denominator = Column(String(50))
    residual_smd_denominator = Column(String(50))
    lower_score_favorable = Column(Boolean)
    odds_ratio_threshold = Column(Float)
    shift_zeros = Column(Boolean)
    p_value_threshold = Column(Float)
    difference_threshold = Column(Float)
    ratio_threshold = Column(Float)
    shortfall_method = Column(String(50))
    created = Column(DateTime)
    updated = Column(DateTime)


class Explanation(OrmBase):
    __tablename__ = "explanation"
    link = Column(text_type())
    created = Column(DateTime)
    updated = Column(DateTime)


class Log(OrmBase):
    __tablename__ = "log"
    datetime = Column(DateTime)
    text = Column(text_type())
    log_level = Column(Integer)
    nalvo_id = Column(String(25))
    for_display = Column(Boolean)
    group = Column(String(25))
    mimetype = Column(String(25))
    created = Column(DateTime)
    updated = Column(DateTime)


class User(OrmBase):
    __tablename__ = "user"
    username = Column(String(50))
    email = Column(String(50))
    full_name = Column(String(50))
    disabled = Column(Boolean)
    created = Column(DateTime)
    updated = Column(DateTime)
