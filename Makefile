# Entry points. `make test` and `make run` install what they need first.
#   make run    build and run the self-test on this host (for devices: it
#               pings the gateway and queries the resolver of this machine)
#   make test   build and run every test natively
#   make check  make test, then the armhf build under qemu, then ASan+UBSan and
#               TSan, then a short run of every fuzz target
#   make demo   the self-test run as a simulated WiFi laptop in the lab (root;
#               nothing leaves the lab's own network namespaces)
#   make e2e    only the end-to-end tests (label e2e; root, else skipped)
#   make fuzz   build the libFuzzer targets (clang) and run each for
#               FUZZ_SECONDS on a scratch copy of its seed corpus
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# How many fuzz targets run at a time.
FUZZ_JOBS ?= 1
# The fuzz smoke in `make check`: seconds per target (17 targets).
FUZZ_SMOKE_SECONDS ?= 8
export CTEST_OUTPUT_ON_FAILURE = 1

.PHONY: deps deps-native build run demo test e2e test-armhf test-asan test-tsan fuzz-build fuzz test-fuzz check format clean

deps:
	./scripts/install-deps.sh

deps-native:
	./scripts/install-deps.sh --native-only

build: deps-native
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

run: build
	./build/default/cmd/metricstest/metricstest

demo: build
	./scripts/lab.sh run wifi-battery -- ./build/default/cmd/metricstest/metricstest

test: build
	ctest --preset default -j $(JOBS)

e2e: build
	ctest --preset default -L e2e -j $(JOBS)

test-armhf: deps
	cmake --preset armhf
	cmake --build --preset armhf -j $(JOBS)
	ctest --preset armhf -j $(JOBS)

test-asan: deps-native
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: deps-native
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

fuzz-build: deps-native
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

fuzz: fuzz-build
	./scripts/fuzz.sh -j $(FUZZ_JOBS) build/fuzz $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	./scripts/fuzz.sh -j $(FUZZ_JOBS) build/fuzz $(FUZZ_SMOKE_SECONDS)

check: test test-armhf test-asan test-tsan test-fuzz

format:
	find cmd internal logging pkg fuzz -name '*.h' -o -name '*.cc' | xargs clang-format -i

clean:
	rm -rf build
