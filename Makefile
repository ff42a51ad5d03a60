# make run   builds the library and prints the documents of the bundled sample machine
#            (make run MACHINE=host for this machine, MACHINE=none for an empty one)
# make test  builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test
SHELL := /bin/bash
MACHINE ?= $(CURDIR)/samples/machines/rack-server
JOBS ?= $(shell nproc)
DEBIAN_PACKAGES := cmake g++ make libboost-dev libboost-regex-dev libboost-thread-dev \
	libboost-system-dev libboost-date-time-dev libxml2-dev libxml2-utils libgtest-dev \
	libbenchmark-dev dmidecode pciutils ipmitool freeipmi-tools

.PHONY: all deps build build-test run test bench clean

all: build

deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
		dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
		if [ "$$(id -u)" = 0 ]; then \
			echo "installing:$$missing"; \
			apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
		else \
			echo "missing Debian packages:$$missing (run make as root to install them)"; exit 1; \
		fi; \
	fi

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVOX_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS)

# The host program runs where the suite would: in a directory holding the machine's suite files
# (its profile's suite/ folder), which is also where the library writes the files of the current
# directory.
run: build
	@case "$(MACHINE)" in host) unset TERVOX_MACHINE;; *) export TERVOX_MACHINE="$(MACHINE)";; esac; \
		rm -rf build/run && mkdir -p build/run && \
		if [ -d "$(MACHINE)/suite" ]; then cp "$(MACHINE)"/suite/* build/run/; fi && \
		cd build/run && ../tervox_host

build-test: deps
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTERVOX_SANITIZE=ON -DTERVOX_TESTS=ON >/dev/null
	cmake --build build-test -j $(JOBS)

test: build-test
	cd build-test && ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTERVOX_TESTS=OFF -DTERVOX_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build build-test build-bench
