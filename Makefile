# Everything runs in one virtual environment, .venv, made on first use.
PYTHON ?= python3
VENV   := .venv
PY     := $(VENV)/bin/python
# Copy of build-tools.txt as last installed: a changed pin reinstalls the tools.
TOOLS  := $(VENV)/.build-tools.txt

.PHONY: tools install demo test sanitize bench lock clean

tools:
	bash .ci/system-deps "$(PYTHON)"
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	cmp -s build-tools.txt $(TOOLS) || { \
	  $(PY) -m pip install --quiet -r build-tools.txt && cp build-tools.txt $(TOOLS); }

# Builds the engine and installs the package (not editable) with the locked set of
# dependencies (constraints.txt).
install: tools
	$(PY) -m pip install --quiet --no-build-isolation -c constraints.txt ".[test]"

demo: install
	$(PY) examples/demo.py

test: install
	# The pytest script (not "python -m") keeps the source folder off sys.path, so the
	# installed package, with its built engine, is the one under test.
	$(VENV)/bin/pytest -q tests

# The engine built with AddressSanitizer and UndefinedBehaviorSanitizer (build/sanitize),
# and the whole test suite run against it.
sanitize: install
	bash .ci/sanitize

bench: install
	$(PY) benchmarks/run.py
	$(PY) benchmarks/fixed_cost.py
	$(PY) benchmarks/classification_rates.py
	$(PY) benchmarks/segmented_air.py
	$(PY) benchmarks/air_by_quantile.py
	$(PY) benchmarks/gender_estimation.py
	$(PY) benchmarks/race_estimation.py
	$(PY) benchmarks/more_metrics.py
	$(PY) benchmarks/minority_estimation.py
	$(PY) benchmarks/two_by_two_tests.py
	$(PY) benchmarks/store.py
	$(PY) benchmarks/pool.py

# Regenerates constraints.txt from fresh resolutions on every Python 3.10-3.12 found.
lock:
	bash .ci/lock

clean:
	rm -rf build $(VENV)
