"""Test-only stand-in for the model-building package; never shipped."""
