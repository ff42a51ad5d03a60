# make run   builds the library and prints the documents of the bundled sample machine
#            (make run MACHINE=host for this machine, MACHINE=none for an empty one)
# make test  builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test
# make fuzz  builds the fuzz targets with clang and libFuzzer and runs each for FUZZ_TIME seconds
SHELL := /bin/bash
MACHINE ?= $(CURDIR)/samples/machines/rack-server
JOBS ?= $(shell nproc)
# e.g. BENCH_ARGS=--benchmark_repetitions=5 (the XML benchmarks)
BENCH_ARGS ?=
# Interleaved rounds of each cold PCI summary and its lspci
BENCH_ROUNDS ?= 21
FUZZ_TIME ?= 60
DEBIAN_PACKAGES := cmake g++ make libboost-dev libboost-regex-dev libboost-thread-dev \
	libboost-system-dev libboost-date-time-dev libxml2-dev libxml2-utils libgtest-dev \
	libbenchmark-dev dmidecode pciutils ipmitool freeipmi-tools

FUZZ_PACKAGES := clang-14 libclang-rt-14-dev

# pugixml is the reference of the XML benchmarks only: neither the library nor the tests link it.
BENCH_PACKAGES := libpugixml-dev

.PHONY: all deps fuzz-deps bench-deps build build-test run test bench fuzz clean

all: build

# Installs whichever of the Debian packages $(1) are missing, when run as root. Another package
# installation (a fresh machine installing its updates) may hold apt's locks for a while: both steps
# wait up to five minutes for them, apt-get install through apt's own time-out on the dpkg lock, and
# apt-get update, which has none for its lists lock, by trying again while that lock is held.
define install-missing
	@missing=""; for p in $(1); do \
		dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
		if [ "$$(id -u)" = 0 ]; then \
			echo "installing:$$missing"; \
			lock_wait=300; waited=0; \
			until output=$$(LC_ALL=C apt-get update -qq 2>&1); do \
				if ! printf '%s' "$$output" | grep -q 'Could not get lock' || [ $$waited -ge $$lock_wait ]; then \
					printf '%s\n' "$$output" >&2; exit 1; \
				fi; \
				[ $$waited -gt 0 ] || echo "waiting up to $$lock_wait s for another package installation to release apt's lists lock"; \
				sleep 5; waited=$$((waited + 5)); \
			done; \
			[ -z "$$output" ] || printf '%s\n' "$$output"; \
			DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=$$lock_wait $$missing; \
		else \
			echo "missing Debian packages:$$missing (run make as root to install them)"; exit 1; \
		fi; \
	fi
endef

deps:
	$(call install-missing,$(DEBIAN_PACKAGES))

fuzz-deps: deps
	$(call install-missing,$(FUZZ_PACKAGES))

bench-deps: deps
	$(call install-missing,$(BENCH_PACKAGES))

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVOX_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS)

# The host program runs where the suite would: in a directory holding the machine's suite files
# (its profile's suite/ folder), which is also where the library writes the files of the current
# directory. Each machine has a directory of its own, build/run/<machine>, which is also its write
# directory, so that one machine's result files are never served for another.
RUN_DIR = build/run/$(notdir $(patsubst %/,%,$(MACHINE)))

run: build
	@case "$(MACHINE)" in host) unset TERVOX_MACHINE;; *) export TERVOX_MACHINE="$(MACHINE)";; esac; \
		rm -rf "$(RUN_DIR)" && mkdir -p "$(RUN_DIR)" && \
		if [ -d "$(MACHINE)/suite" ]; then cp "$(MACHINE)"/suite/* "$(RUN_DIR)"/; fi && \
		cd "$(RUN_DIR)" && PELMORAWRITEDIR="$$PWD" "$(CURDIR)/build/tervox_host"

build-test: deps
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTERVOX_SANITIZE=ON -DTERVOX_TESTS=ON >/dev/null
	cmake --build build-test -j $(JOBS)

# ctest gives every test a process of its own, which hides what one test leaves to the next: each
# test program then also runs whole, its tests shuffled in one process, the programs side by side
# and the largest (the slowest) first. The seed is fixed so that a failure replays; make test
# SHUFFLE_SEED=n tries another order.
SHUFFLE_SEED ?= 1

test: build-test
	cd build-test && ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600
	@echo "Each test program whole, shuffled with --gtest_random_seed=$(SHUFFLE_SEED):"; \
	mkdir -p build-test/whole && \
	ls -S build-test/tests/*_tests | ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 xargs -P $(JOBS) -I{} bash -c ' \
		program={}; log=build-test/whole/$${program##*/}.log; start=$$SECONDS; \
		if timeout 900 $$program --gtest_shuffle --gtest_random_seed=$(SHUFFLE_SEED) >$$log 2>&1; then \
			echo "  passed $$program ($$((SECONDS - start)) s)"; \
		else \
			failures=$$(grep -E "^\[  FAILED  \] [^ ]+ \(|runtime error|ERROR: [A-Za-z]+Sanitizer" $$log); \
			printf "  FAILED %s --gtest_shuffle --gtest_random_seed=%s (log: %s)\n%s\n" \
				$$program $(SHUFFLE_SEED) $$log "$$(sed "s/^/    /" <<<"$$failures")"; \
			exit 1; \
		fi'

bench: bench-deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTERVOX_TESTS=OFF -DTERVOX_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	build-bench/bench_pcisummary_bench --rounds=$(BENCH_ROUNDS)
	@for b in build-bench/bench_*; do \
		case "$$b" in build-bench/bench_pcisummary_bench) ;; *) [ -x "$$b" ] && "$$b" $(BENCH_ARGS);; esac; \
	done

# Each target runs from a copy of its kept inputs (tests/fuzz/<target>/), so that what a run adds
# stays in build-fuzz/corpus/; an input that fails is written to build-fuzz/crashes/<target>/. Keep
# it in tests/fuzz/<target>/ once it is mended, and the replay in make test runs it from then on.
fuzz: fuzz-deps
	cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVOX_TESTS=OFF -DTERVOX_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@root="$(CURDIR)/build-fuzz"; rm -rf "$$root/logs"; mkdir -p "$$root/logs"; pids=""; \
	for program in "$$root"/fuzz/*; do \
		name=$$(basename "$$program"); \
		mkdir -p "$$root/corpus/$$name" "$$root/crashes/$$name"; \
		cp tests/fuzz/"$$name"/* "$$root/corpus/$$name/"; \
		"$$program" -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
			-artifact_prefix="$$root/crashes/$$name/" "$$root/corpus/$$name" >"$$root/logs/$$name.log" 2>&1 & \
		pids="$$pids $$!:$$name"; \
	done; \
	status=0; for entry in $$pids; do \
		if wait $${entry%%:*}; then echo "fuzz $${entry#*:}: clean"; \
		else echo "fuzz $${entry#*:}: FAILED, see build-fuzz/logs/$${entry#*:}.log"; status=1; fi; \
	done; exit $$status

clean:
	rm -rf build build-test build-bench build-fuzz
