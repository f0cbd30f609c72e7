# `make` installs what is missing, configures and builds everything; `make test`
# also runs every test; `make demo` builds only what the demonstration runs.
BUILD ?= build
JOBS ?= $(shell nproc)
# The sanitizer lane and the fuzzers build in folders of their own.
SANITIZE_BUILD ?= build-sanitize
RELEASE_BUILD ?= build-release
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

# Every finding stops the process with its stack; fontconfig's one leak of the
# process's configuration is suppressed, nothing else. The leak check does not
# follow the dynamic TLS blocks of libraries loaded at run time: on this glibc
# the runtime's record of them can point at nothing, and the leak check's
# tracer then dies at exit on a test that passed (intercept_tls_get_addr=0).
SANITIZE_ENV = ASAN_OPTIONS=halt_on_error=1:print_stacktrace=1:detect_leaks=1:intercept_tls_get_addr=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitize/lsan.supp:print_suppressions=0

.PHONY: all deps configure build build-release test test-faults test-sanitize fuzz demo desk bench package \
	test-package format clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -Wno-dev >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The fault loops at their full count; `make test` runs each a few times.
# Posting runs killed with SIGKILL at moments of their loop and output step,
# and runs printing to a CUPS queue killed while they post, print or follow
# their job.
FAULT_KILLS ?= 30
# Posting runs with mail killed at random: `make test` kills 10.
POSTING_KILLS ?= 50
# Rounds of two runs starting one account's stack at once: `make test` runs 3.
FIRST_CHEQUE_ROUNDS ?= 20

test-faults: build
	@/usr/bin/python3 tests/app/interrupt_test.py $(BUILD)/src/app/voq73 $(FAULT_KILLS)
	@VOQ73_KILL_ROUNDS=$(FAULT_KILLS) $(BUILD)/tests/app/app_cheque_paper_test \
		--gtest_filter='KilledPrintingRun.*'
	@/usr/bin/python3 tests/app/export_kill_test.py $(BUILD)/src/app/voq73 $(FAULT_KILLS)
	@/usr/bin/python3 tests/app/error_log_durability_test.py $(BUILD)/src/app/voq73 $(FAULT_KILLS)
	@/usr/bin/python3 tests/app/kill_test.py $(BUILD)/src/app/voq73 $(POSTING_KILLS)
	@state=$$(mktemp -u /tmp/voq73-pg-state-XXXXXX) && scripts/pg-test-server start $$state && \
		{ VOQ73_TEST_PG=$$state /usr/bin/python3 tests/app/kill_test.py $(BUILD)/src/app/voq73 \
		  $(POSTING_KILLS) postgresql; rc=$$?; scripts/pg-test-server stop $$state; exit $$rc; }
	@cd $(BUILD) && VOQ73_FIRST_CHEQUE_ROUNDS=$(FIRST_CHEQUE_ROUNDS) ctest --output-on-failure \
		-R 'AppConcurrentPosting.TwoRunsStartingOneAccountsStack'

# Everything, tests and benchmarks included, built as a Release build (-O3):
# the optimiser warns where the everyday build does not, and warnings fail.
build-release: deps
	@cmake -S . -B $(RELEASE_BUILD) -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS)

# The whole suite built and run under AddressSanitizer and
# UndefinedBehaviorSanitizer, without recovery. The test programs also run
# while building (to list their tests), so the build sees the same options.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -Wno-dev -DVOQ73_SANITIZE=ON -DVOQ73_BENCH=OFF >/dev/null
	@$(SANITIZE_ENV) cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS)

# The fuzz targets (clang, libFuzzer), each run FUZZ_SECONDS from its seed
# corpus; fails when one finds a crash (fuzz/run says where the input is).
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -Wno-dev -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DVOQ73_FUZZ=ON -DVOQ73_TESTS=OFF -DVOQ73_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run $(FUZZ_BUILD)

# The voq73 command and what it loads at run time: its libraries, their
# modules (PostgreSQL, mail, printing, images) and the fonts; no tests, no
# benchmarks, no desk.
DEMO_TARGETS = voq73_cli

demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@$(BUILD)/src/app/voq73 demo

# The payment desk on the demonstration company, as its clerk.
desk: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS) voq73_desk
	@test -f demo/demo.db || $(BUILD)/src/app/voq73 demo
	@$(BUILD)/src/app/voq73 desk --db demo/demo.db --user cajero --company 01

# The Debian package, in $(BUILD)/package/.
package: build
	@cd $(BUILD) && cpack -G DEB

# The package's own tests: builds it, lists it, runs lintian, renders the
# manual pages.
test-package: build
	@cd $(BUILD) && ctest --output-on-failure -L package

# The end-to-end benchmark's sizes (orders of the demonstration database) and
# its peer; 100,000 orders take long: BENCH_ORDERS="1000 10000" for less.
BENCH_ORDERS ?= 1000 10000 100000
BENCH_PEER ?= ../shared/peers/reportlab_vouchers.py

bench: build
	@for b in $$(find $(BUILD)/bench -type f -name "bench_*" -perm -u+x); do echo "== $$b"; $$b; done
	@echo "== bench/e2e/bench_e2e.py"; /usr/bin/python3 bench/e2e/bench_e2e.py $(BUILD) --orders $(BENCH_ORDERS) --peer $(BENCH_PEER)

format:
	@git ls-files '*.cc' '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD)
