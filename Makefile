# Everything runs in one virtual environment, .venv, made on first use.
PYTHON ?= python3
VENV   := .venv
PY     := $(VENV)/bin/python
TOOLS  := $(VENV)/.build-tools

.PHONY: install demo test bench clean

$(TOOLS):
	bash .ci/system-deps
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	# Build tools for the C++ engine, installed once; the build runs without isolation.
	$(PY) -m pip install --quiet "scikit-build-core==0.9.6" "pybind11==2.12.0" "cmake==3.29.6" "ninja==1.11.1.1"
	touch $(TOOLS)

# Builds the engine and installs the package (not editable) with its pinned dependencies.
install: $(TOOLS)
	$(PY) -m pip install --quiet --no-build-isolation ".[test]"

demo: install
	$(PY) examples/demo.py

test: install
	# The pytest script (not "python -m") keeps the source folder off sys.path, so the
	# installed package, with its built engine, is the one under test.
	$(VENV)/bin/pytest -q tests

bench: install
	$(PY) benchmarks/run.py

clean:
	rm -rf build $(VENV)
