# Front door of the build. Every target installs missing Debian packages first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
DATA_DIR   ?=
CMAKE_FLAGS ?=
FUZZ_TIME  ?= 30

.PHONY: all deps configure build test node bench asan fuzz clean

all: build

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

node: build
	@if [ -x $(BUILD)/src/daemon/dravenholtd ]; then \
	  exec $(BUILD)/src/daemon/dravenholtd $(if $(DATA_DIR),--data-dir=$(DATA_DIR)); \
	else \
	  echo "The node program dravenholtd is not part of the tree yet: built the libraries and tests only."; \
	fi

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] || continue; "$$b" || exit 1; done

asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVENHOLT_SANITIZE=ON -DDRAVENHOLT_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DDRAVENHOLT_FUZZ=ON -DDRAVENHOLT_TESTS=OFF -DDRAVENHOLT_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@for target in $(FUZZ_BUILD)/fuzz/*_fuzz; do \
	  name=$$(basename $$target _fuzz); corpus=$(FUZZ_BUILD)/corpus/$$name; \
	  rm -rf $$corpus && mkdir -p $$corpus && cp fuzz/corpus/$$name/* $$corpus/ || exit 1; \
	  echo "Fuzzing $$name for $(FUZZ_TIME) s"; \
	  $$target -max_total_time=$(FUZZ_TIME) -rss_limit_mb=512 -print_final_stats=1 $$corpus \
	    >$(FUZZ_BUILD)/$$name.log 2>&1 || { tail -n 60 $(FUZZ_BUILD)/$$name.log; exit 1; }; \
	  grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" $(FUZZ_BUILD)/$$name.log || true; \
	done

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
