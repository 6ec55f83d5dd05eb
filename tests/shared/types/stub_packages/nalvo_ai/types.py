"""Test-only stand-ins of the model-building package's record types and log collection:
just the members that the summary of a persisted type reads."""


class Dataset:
    def __init__(self, frame=None, predictions=None, id="DS8K2M4Q", framework_type="pandas"):
        self.frame = frame
        self.predictions = predictions
        self.id = id
        self.framework_type = framework_type


class Model:
    def __init__(self, title="", id="MD3N7P9R", model_type="xgboost"):
        self.title = title
        self.id = id
        self.model_type = model_type


class Features:
    def __init__(self, training):
        self._training = training

    def training(self):
        return self._training


class Hyperparameters:
    def __init__(self, short):
        self._short = short

    def short_summary(self):
        return self._short


class Vuzozodov:
    pass


class LogItem:
    def __init__(self, log_level, text, id):
        self.log_level = log_level
        self.text = text
        self.id = id


class Log(list):
    """Entries per owner id, set by the tests; every call of ``get`` is recorded."""

    entries = {}
    calls = []

    @classmethod
    def get(cls, nalvo_id=None, max_records=None, for_display=None):
        cls.calls.append({"nalvo_id": nalvo_id, "for_display": for_display})
        return cls(cls.entries.get(nalvo_id, []))
