# The two commands a newcomer needs: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# What the demo uses; the tests need the rest of scripts/install-deps's list too.
DEMO_PACKAGES = cmake ninja-build g++ make qt6-base-dev mercurial

.PHONY: all deps configure build test test-windows test-hg-formats demo bench clean

all: build

deps:
	@scripts/install-deps

# Configured once; after that the build itself re-runs CMake when a CMakeLists.txt changes.
configure:
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja >/dev/null

build: deps configure
	@cmake --build $(BUILD)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The revision read from a repository's files against hg's own answer, at every revision of
# each history in every format this hg writes (make test looks at a sample).
test-hg-formats: build
	@QUORVEL_ALL_REVISIONS=1 $(BUILD)/tests/tst_repository asHgSays

# The programs cross-built for Windows and their suites run under Wine (scripts/test-windows).
test-windows:
	@scripts/test-windows $(BUILD)-windows

# Only the tool and its watcher: the demo needs neither the tests nor the docs.
demo:
	@scripts/install-deps --only $(DEMO_PACKAGES)
	@$(MAKE) --no-print-directory configure
	@cmake --build $(BUILD) --target Quorvel_quorvel Quorvel_watch
	@scripts/demo $(BUILD)

# BASELINE=<another quorvel's build directory> also measures this one against it, every row;
# QUICK=1 measures only the rows that move when the code changes, in fewer runs.
bench:
	@scripts/install-deps hyperfine time
	@bench/run $(if $(QUICK),--quick) $(BASELINE)

clean:
	rm -rf $(BUILD)
