# Thin wrapper around CMake so that `make run` and `make test` are all one needs.

BUILD_DIR := build
JOBS      := $(shell nproc)
ARGS      ?=

# CI builds treat warnings as errors.
ifeq ($(CI),true)
WERROR := ON
else
WERROR := OFF
endif

FORMAT_DIRS := $(wildcard src tests bench fuzz)

.PHONY: all setup configure build run test format clean

all: build

setup:
	@scripts/setup.sh

# Re-running cmake on a cached tree is cheap and keeps the WERROR setting current.
configure: setup
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then \
		cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJIBESTER_WERROR=$(WERROR); \
	else \
		cmake -S . -B $(BUILD_DIR) -DJIBESTER_WERROR=$(WERROR) >/dev/null; \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	./$(BUILD_DIR)/jibester $(ARGS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS)

format:
	@files=$$(find $(FORMAT_DIRS) -type f \( -name '*.cpp' -o -name '*.hpp' \) 2>/dev/null); \
	if [ -n "$$files" ]; then clang-format -i $$files; fi

clean:
	rm -rf $(BUILD_DIR)
