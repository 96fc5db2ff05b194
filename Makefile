# Front door: `make run` plays the game, `make test` runs every test.
# Both install what is missing first (scripts/bootstrap.sh).

BUILD := build
JOBS ?= $(shell nproc)
# The game folder the player runs on: story.qmb, game/ and common/ inside it.
# `make demo` builds the demo's folder there from demo/ (see docs/demo.md).
DEMO_ROOT := $(CURDIR)/$(BUILD)/demo/
QM_ROOT ?= $(DEMO_ROOT)
RUN_DEPS := build
ifeq ($(QM_ROOT),$(DEMO_ROOT))
RUN_DEPS += demo
endif

.PHONY: all bootstrap configure build demo play run test test-modes test-stress test-tsan fuzz release clean

all: build

bootstrap:
	@bash scripts/bootstrap.sh

# Configure once; ninja re-runs cmake by itself when the build files change.
configure: bootstrap
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release; \
	fi

build: configure
	ninja -C $(BUILD) -j$(JOBS)

demo: configure
	ninja -C $(BUILD) demo

# A game of your own: GAME=folder with story/*.qms, modules/*.py (optional)
# and game/ (its assets). Compiles GAME/story.qmb with the engine and plays it.
play: build
	@test -n "$(GAME)" || { echo "usage: make play GAME=folder"; exit 2; }
	python3 demo/build.py --compile "$(GAME)"
	QM_ROOT="$(abspath $(GAME))/" ./$(BUILD)/quillmere

run: $(RUN_DEPS)
	QM_ROOT="$(QM_ROOT)" ./$(BUILD)/quillmere

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 900 -j$(JOBS)

# The script and engine cases again on the release build in the interpreter's
# checking modes (src/vm/config.h): every shortcut on its general path, every
# cache answer recomputed; then the collector at every safepoint with the
# object pools on. Nothing is compiled beyond `make build`.
MODE_TESTS := ctest --output-on-failure --timeout 900 -j$(JOBS) -R '^(script|engine)_'
test-modes: build
	cd $(BUILD) && QM_NO_SHORTCUTS=1 $(MODE_TESTS)
	cd $(BUILD) && QM_CHECK_CACHES=1 $(MODE_TESTS)
	cd $(BUILD) && QM_GC_STRESS=1 $(MODE_TESTS)

# The interpreter under AddressSanitizer and UndefinedBehaviorSanitizer, with
# the collector running at every safepoint in every script test, so that a
# missing root shows up as a failure rather than as a rare crash.
STRESS := build-stress
test-stress: bootstrap
	@if [ ! -f $(STRESS)/build.ninja ]; then \
	  cmake -S . -B $(STRESS) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DQM_SANITIZE=ON -DQM_BUILD_HOST=OFF; \
	fi
	ninja -C $(STRESS) -j$(JOBS)
	cd $(STRESS) && QM_GC_STRESS=1 \
	  ASAN_OPTIONS=detect_stack_use_after_return=0:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --timeout 900 -j$(JOBS) -E '^qmbc_unit$$'

# The HTTP host's worker threads under ThreadSanitizer (its unit tests only).
TSAN := build-tsan
test-tsan: bootstrap
	@if [ ! -f $(TSAN)/build.ninja ]; then \
	  cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread; \
	fi
	ninja -C $(TSAN) -j$(JOBS) qm_host_unit
	cd $(TSAN) && SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy TSAN_OPTIONS=halt_on_error=1 \
	  ./qm_host_unit --gtest_filter='Net*'

# The host under AddressSanitizer and UndefinedBehaviorSanitizer: the host
# unit tests and the graphics end-to-end runs. Leak checks are off because
# the GL driver keeps allocations until exit.
HOSTSAN := build-hostsan
.PHONY: test-host-sanitize
test-host-sanitize: bootstrap
	@if [ ! -f $(HOSTSAN)/build.ninja ]; then \
	  cmake -S . -B $(HOSTSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=ON; \
	fi
	ninja -C $(HOSTSAN) -j$(JOBS) qm_host_unit quillmere
	cd $(HOSTSAN) && ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 sh -c \
	  './qm_host_unit && python3 ../tests/e2e/test_gfx.py --player ./quillmere --qmbc ../tools/qmbc'

# The packaging build in $(RELEASE)/: quillmere and qmpy compiled with the
# profile of a training run (scripts/pgo_build.sh): the script tests and the
# benchmarks under qmpy, the demo's unattended autoplay under the player.
# An instrumented build, the training, then the optimised build; when up to
# date, nothing is done.
RELEASE := build-release
release: bootstrap
	bash scripts/pgo_build.sh $(RELEASE) $(JOBS)

# qmpy against the reference CPython 3.11 (bench/run.py): the default build
# in $(BUILD)/, with the profile-guided qmpy of $(RELEASE)/ beside it (its
# qmpy only, trained on the benchmarks and the script tests; about a minute
# the first time and after a source change). Options through BENCH_ARGS,
# e.g. BENCH_ARGS="--runs 3 --only nbody".
.PHONY: bench
bench: build
	bash scripts/pgo_build.sh $(RELEASE) $(JOBS) qmpy
	python3 bench/run.py --qmpy $(BUILD)/qmpy --qmpy-pgo $(RELEASE)/qmpy $(BENCH_ARGS)

# The interpreter's and the host's readers under libFuzzer (clang, ASan+UBSan):
# a bounded run of every fuzz target from the seeds (scripts/fuzz.sh), the
# host's in a build of their own ($(FUZZ)-host), JOBS targets at a time. CI
# runs it: two builds and seven targets, under four minutes on two cores.
FUZZ := build-fuzz
FUZZ_SECONDS ?= 20
fuzz: bootstrap
	bash scripts/fuzz.sh $(FUZZ) $(JOBS) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(STRESS) $(RELEASE) build-bench $(FUZZ) $(FUZZ)-host $(TSAN) $(HOSTSAN)
