# Front door: `make demo` runs the installer on the bundled sample station,
# `make test` builds everything and runs every test.
JOBS  ?= $(shell nproc)
GEN   := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
FUZZ_SECONDS ?= 30

.PHONY: all build test test-crash test-asan fuzz bench demo install deb clean

all: build

build/CMakeCache.txt:
	cmake -S . -B build $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: build/CMakeCache.txt
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS) --timeout 600

# The crash sweeps of the sample update at every counted change of the disk
# (make test visits every 5th).
test-crash: build
	STATION_SWEEP_STRIDE=1 ctest --test-dir build -R 'SampleSweep' --output-on-failure -j $(JOBS) --timeout 3600

build-asan/CMakeCache.txt:
	cmake -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DSTATION_SANITIZE=ON -DSTATION_BENCH=OFF

test-asan: build-asan/CMakeCache.txt
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS) --timeout 1200

build-fuzz/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTATION_FUZZ=ON -DSTATION_TESTS=OFF -DSTATION_BENCH=OFF

fuzz: build-fuzz/CMakeCache.txt
	cmake --build build-fuzz -j $(JOBS)
	./fuzz/run-all.sh build-fuzz $(FUZZ_SECONDS)

bench: build
	./bench/run-all.sh build $(BENCH) $(FILTER)

demo: build
	./samples/demo.sh build

# The programs into $(PREFIX)/bin, their manual pages and documents below
# $(PREFIX)/share (DESTDIR for a staging root).
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

# The Debian package, into build/package/.
deb: build
	cd build && cpack -G DEB -B package

clean:
	rm -rf build build-asan build-fuzz
