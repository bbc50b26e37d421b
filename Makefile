# Entry points. `make test` and `make run` install what they need first.
#   make run    build and run the self-test on this host (for devices: it
#               pings the gateway and queries the resolver of this machine)
#   make test   build and run every test natively
#   make check  make test, then the armhf build under qemu, then ASan+UBSan and TSan
#   make demo   the self-test run as a simulated WiFi laptop in the lab (root;
#               nothing leaves the lab's own network namespaces)
#   make e2e    only the end-to-end tests (label e2e; root, else skipped)
#   make bench  the benchmark suite: optimised builds, every figure beside its
#               floor in one table (root; not part of make check; docs/bench.md)
JOBS ?= $(shell nproc)
export CTEST_OUTPUT_ON_FAILURE = 1

.PHONY: deps deps-native build run demo test e2e test-armhf test-asan test-tsan check bench format clean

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

check: test test-armhf test-asan test-tsan

bench: deps
	./bench/run.sh

format:
	find bench cmd internal logging pkg -name '*.h' -o -name '*.cc' | xargs clang-format -i

clean:
	rm -rf build
