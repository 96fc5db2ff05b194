# Front door: `make run` plays the game, `make test` runs every test.
# Both install what is missing first (scripts/bootstrap.sh).

BUILD := build
JOBS ?= $(shell nproc)
# The game folder the player runs on: story.qmb, game/ and common/ inside it.
QM_ROOT ?= $(CURDIR)/demo/

.PHONY: all bootstrap configure build run test clean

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

run: build
	QM_ROOT="$(QM_ROOT)" ./$(BUILD)/quillmere

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 900 -j$(JOBS)

# (test-stress, the collector's long-running checks, goes here.)

clean:
	rm -rf $(BUILD)
