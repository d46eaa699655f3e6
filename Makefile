# Front door of the build. Every target installs missing Debian packages first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
# Compiler jobs: no more than JOBS, and no more than one per GiB (two under the sanitizers, whose
# units take about 1.4 GB each) of the memory available when the build starts, so that a build on a
# busy machine does not thrash.
BUILD_JOBS ?= $(shell ./scripts/build-jobs.sh 1 $(JOBS))
SAN_JOBS   ?= $(shell ./scripts/build-jobs.sh 2 $(JOBS))
DATA_DIR   ?=
CMAKE_FLAGS ?=
FUZZ_TIME  ?= 30

.PHONY: all deps configure build test node gui bench asan tsan fuzz clean

all: build

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(BUILD_JOBS)

test: build
	@./scripts/private-net.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

node: build
	@exec $(BUILD)/src/daemon/dravenholtd $(if $(DATA_DIR),--data-dir=$(DATA_DIR))

# The wallet application on the display of $$DISPLAY, with its default data folder.
gui: configure
	@cmake --build $(BUILD) -j $(BUILD_JOBS) --target Kestrelvane
	@exec $(BUILD)/gui/app/Kestrelvane.app/Kestrelvane

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] || continue; "$$b" || exit 1; done

asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVENHOLT_SANITIZE=ON -DDRAVENHOLT_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(SAN_JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./scripts/private-net.sh ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# ThreadSanitizer on the threaded suites only (network server, wren, HTTP server over loopback,
# P2P node, chain store and pool locks, node core, synchronisation, RPC server, console, HTTP
# client, pool miner, wallet front end and its bridge, wallet application logic), to keep the run short.
tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVENHOLT_TSAN=ON -DDRAVENHOLT_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(SAN_JOBS) --target net_tests wren_tests http_tests p2p_tests chain_tests node_tests sync_tests rpc_tests console_tests http_client_tests poolminer_tests gui_frontend_tests gui_app_tests
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  ./scripts/private-net.sh ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -L '^(net|wren|http|p2p|chain|node|sync|rpc|console|http_client|poolminer|gui_frontend|gui_app)$$'

fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DDRAVENHOLT_FUZZ=ON -DDRAVENHOLT_TESTS=OFF -DDRAVENHOLT_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(SAN_JOBS) --target fuzz_targets
	@./scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_TIME)

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
