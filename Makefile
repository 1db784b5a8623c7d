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

run: build
	@echo "The simulated board is not built yet: make run arrives with the supervisor."

clean:
	rm -rf $(BUILD)
