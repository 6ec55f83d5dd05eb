"""The features and hyperparameters of a model."""
from sqlalchemy import Boolean, Column, DateTime, Float, ForeignKey, Integer, String
from sqlalchemy.orm import relationship

from ._base import OrmBase, pickle_type


class Feature(OrmBase):
    __tablename__ = "feature"
    model_id = Column(ForeignKey("model.id"))
    name = Column(String(50))
    category = Column(String(50))
    description = Column(String(255))
    monotonicity = Column(Integer)
    aggregation = Column(String(50))
    created = Column(DateTime)
    updated = Column(DateTime)

    model = relationship("Model")


class Hyperparameter(OrmBase):
    __tablename__ = "hyperparameter"
    model_id = Column(ForeignKey("model.id"))
    name = Column(String(50), nullable=False)
    value = Column(pickle_type())
    group = Column(String(50))
    is_factory = Column(Boolean)
    tunable = Column(Boolean)
    lower_bound = Column(Float)
    upper_bound = Column(Float)
    step = Column(Integer)
    possible_values = Column(pickle_type())
    created = Column(DateTime)
    updated = Column(DateTime)

    model = relationship("Model")
