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

# Where `make install` puts the program; DESTDIR stages it elsewhere.
PREFIX  ?= /usr/local
DESTDIR ?=

# The folders make and the build's own make pass through say nothing.
MAKEFLAGS += --no-print-directory

.PHONY: all setup setup-run configure configure-run build build-program run test install uninstall \
	format clean bench bench-web fuzz fuzz-ci fuzz-speed sanitize web serve

all: build

# What building and running need, and what the tests and the rest need beside.
setup-run:
	@scripts/setup.sh run
setup:
	@scripts/setup.sh test

# Re-running cmake on a cached tree is cheap and keeps the WERROR setting current.
# The tests and benchmarks are configured only once their packages are there.
define configure_build
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then \
		cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJIBESTER_WERROR=$(WERROR) >/dev/null; \
	else \
		cmake -S . -B $(BUILD_DIR) -DJIBESTER_WERROR=$(WERROR) >/dev/null; \
	fi
endef
configure-run: setup-run
	$(configure_build)
configure: setup
	$(configure_build)

# The program alone, and everything (tests and benchmarks too).
build-program: configure-run
	cmake --build $(BUILD_DIR) -j$(JOBS) --target jibester
build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

run: build-program
	./$(BUILD_DIR)/jibester $(ARGS)

# A stripped program and its files under $(DESTDIR)$(PREFIX), all that
# `cmake --install` installs.
install: build-program
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --strip --prefix "$(PREFIX)"

# Removes each file that `make install` with the same PREFIX and DESTDIR puts
# in place: the install is staged in a scratch folder to list them.
uninstall: build-program
	@staged=$$(mktemp -d) && trap 'rm -rf "$$staged"' EXIT && \
	DESTDIR="$$staged" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" >/dev/null && \
	find "$$staged" -type f -o -type l | sort | while IFS= read -r file; do \
		target="$(DESTDIR)$${file#"$$staged"}"; \
		if [ -e "$$target" ] || [ -L "$$target" ]; then \
			echo "-- Removing: $$target"; rm -f -- "$$target" || exit 1; \
		fi; \
	done

test: build web
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS)
	ctest --test-dir $(WEB_BUILD_DIR) --output-on-failure -j$(JOBS)

# The web page: the same core compiled to WebAssembly with Debian's Emscripten.
# $(WEB_SITE) receives index.html and its assets and nothing else, for any
# static host; the toolchain's own build tree is $(WEB_BUILD_DIR). Node looks
# for Emscripten's modules where Debian puts them.
WEB_BUILD_DIR := build-wasm
WEB_SITE      := build-web
PORT          ?= 8000
export NODE_PATH := /usr/share/nodejs
web: setup
	@if [ ! -f $(WEB_BUILD_DIR)/CMakeCache.txt ]; then \
		emcmake cmake -S . -B $(WEB_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DJIBESTER_WERROR=$(WERROR) \
			-DJIBESTER_WEB_SITE=$(CURDIR)/$(WEB_SITE) \
			-DJIBESTER_NATIVE_BINARY=$(CURDIR)/$(BUILD_DIR)/jibester >/dev/null; \
	else \
		cmake -S . -B $(WEB_BUILD_DIR) -DJIBESTER_WERROR=$(WERROR) >/dev/null; \
	fi
	cmake --build $(WEB_BUILD_DIR) -j$(JOBS)

serve: web
	@scripts/serve.py $(WEB_SITE) $(PORT)

# Micro-benchmarks, then the whole-program figures (see docs/performance.md).
bench: build
	./$(BUILD_DIR)/bench/jibester_bench
	./$(BUILD_DIR)/bench/idle_cpu_tool 5
	bench/key_wait.py $(BUILD_DIR)/jibester 6
	bench/pipe_wait.py $(BUILD_DIR)/jibester 6
	bench/pipe_run.sh $(BUILD_DIR)/jibester 20
	bench/lean_run.py $(BUILD_DIR) 20
	bench/stop_faults.py $(BUILD_DIR)/jibester 10
	./$(BUILD_DIR)/bench/window_tool 5
	./$(BUILD_DIR)/bench/terminal_tool 10
	bench/video.py $(BUILD_DIR)/jibester 5 2
	./$(BUILD_DIR)/bench/sound_server_tool 20 10

# The web page's figures, in headless Chromium (see docs/performance.md).
bench-web: web
	bench/web_page.py $(WEB_SITE) 10

# libFuzzer targets under AddressSanitizer and UndefinedBehaviorSanitizer.
# New inputs go to a scratch corpus; the seeds in fuzz/corpus stay as they are.
FUZZ_DIR   := build-fuzz
FUZZ_RUNS  ?= 1000000
FUZZ_TARGETS := convert editor music console dialogue terminal_keys window_keys web_keys options
fuzz: setup
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DBUILD_TESTING=OFF -DJIBESTER_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_DIR) -j$(JOBS)
	@pids=""; for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_DIR)/corpus/$$t; \
		( $(FUZZ_DIR)/fuzz/fuzz_$$t -runs=$(FUZZ_RUNS) -max_len=1024 \
			$(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t > $(FUZZ_DIR)/$$t.log 2>&1 \
			&& echo "fuzz_$$t: $$(grep -o 'Done [0-9]* runs in [0-9]* second(s)' $(FUZZ_DIR)/$$t.log), no finding" \
			|| { echo "fuzz_$$t: FINDING, see $(FUZZ_DIR)/$$t.log"; tail -30 $(FUZZ_DIR)/$$t.log; exit 1; } ) & \
		pids="$$pids $$!"; \
	done; fail=0; for pid in $$pids; do wait $$pid || fail=1; done; exit $$fail

# The short run CI makes.
fuzz-ci:
	$(MAKE) fuzz FUZZ_RUNS=20000

# Inputs a second of each target alone on one core, by the wall clock, over
# the seeds and what earlier `make fuzz` runs found (docs/performance.md).
FUZZ_SPEED_RUNS ?= 200000
fuzz-speed: fuzz
	@for t in $(FUZZ_TARGETS); do \
		rm -rf $(FUZZ_DIR)/speed && mkdir -p $(FUZZ_DIR)/speed; \
		start=$$(date +%s%N); \
		$(FUZZ_DIR)/fuzz/fuzz_$$t -seed=1 -runs=$(FUZZ_SPEED_RUNS) -max_len=1024 \
			$(FUZZ_DIR)/speed $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t > $(FUZZ_DIR)/speed.log 2>&1 \
			|| { echo "fuzz_$$t: FINDING, see $(FUZZ_DIR)/speed.log"; exit 1; }; \
		end=$$(date +%s%N); \
		echo "fuzz_$$t: $$(( $(FUZZ_SPEED_RUNS) * 1000000000 / (end - start) )) inputs a second"; \
	done

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the tests where threads meet (sound, clock, window, stop signals) under
# ThreadSanitizer.
sanitize: setup
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJIBESTER_BENCH=OFF \
		-DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined" >/dev/null
	cmake --build build-asan -j$(JOBS)
	LSAN_OPTIONS="suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0" \
		ctest --test-dir build-asan --output-on-failure -j$(JOBS)
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJIBESTER_BENCH=OFF \
		-DCMAKE_CXX_FLAGS="-fsanitize=thread" >/dev/null
	cmake --build build-tsan -j$(JOBS)
	SDL_RENDER_DRIVER=software TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --test-dir build-tsan --output-on-failure -j$(JOBS) \
		-R '^((SoundTone|SoundBusy|Beep|Player|Music|Clock|SpeakerSound|RealTimeCapture|Window[A-Za-z]*)\.|Faults\.Stop)'

format:
	@files=$$(find $(FORMAT_DIRS) -type f \( -name '*.cpp' -o -name '*.hpp' \) 2>/dev/null); \
	if [ -n "$$files" ]; then clang-format -i $$files; fi

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan $(FUZZ_DIR) $(WEB_BUILD_DIR) $(WEB_SITE)
