# Tarnwick: the two commands of the README, and the build alone.
BUILD := build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test run clean

deps:
	@bash tools/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The board on this terminal, in this folder: make run FLASH=path ARGS="...". It builds only what
# the README's examples start: the firmware, its test-board twin and the radio medium.
FLASH ?= flash.bin
ARGS ?=
BOARD_TARGETS := tarnwick tarnwick-test radiomedium
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(BOARD_TARGETS)
	@$(abspath $(BUILD))/tarnwick --flash=$(FLASH) $(ARGS)

clean:
	rm -rf $(BUILD)
