# Entry points. `make test` and `make run` install what they need first.
#   make run    build and run the self-test on this host (for devices: it
#               pings the gateway and queries the resolver of this machine)
#   make test   build and run every test natively
#   make check  make test, then the armhf build under qemu, then ASan+UBSan and
#               TSan (every unit test and one end-to-end scenario each; the
#               scenarios labelled e2e-extra run natively and under qemu only),
#               then a short run of every fuzz target (scripts/check.sh: each
#               build's tests run while the next build compiles)
#   make demo   the self-test run as a simulated WiFi laptop in the lab (root;
#               nothing leaves the lab's own network namespaces)
#   make e2e    only the end-to-end tests (label e2e; root, else skipped)
#   make fuzz   build the libFuzzer targets (clang) and run each for
#               FUZZ_SECONDS on a scratch copy of its seed corpus
#   make bench  the benchmark suite: optimised builds, every figure beside its
#               floor in one table (root; not part of make check; docs/bench.md)
# Shipping:
#   make package            the Debian packages for amd64 and armhf, in build/packages/
#   make test-package       make package, then check both: control fields, files, and
#                           the unpacked binary run under `unshare -n` (armhf via qemu)
#   make static-armhf       one fully static, stripped armhf file, build/dist/metricstest-armhf-static
#   make test-static-armhf  make static-armhf, then check it and run it under qemu-arm-static
#   make deb-root           unpack the amd64 package into build/deb-root/amd64 and print
#                           the unpacked binary's path
#   make e2e-package, make e2e-static-armhf
#                           the lab's end-to-end tests (root) with the packaged amd64
#                           binary or the static armhf file under qemu
JOBS ?= $(shell nproc)
# Tests wait more than they compute: run more of them than there are CPUs.
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 3 )))
FUZZ_SECONDS ?= 60
# How many fuzz targets run at a time.
FUZZ_JOBS ?= 1
# The fuzz smoke in `make check`: seconds per target (17 targets).
FUZZ_SMOKE_SECONDS ?= 5
export FUZZ_SMOKE_SECONDS
export CTEST_OUTPUT_ON_FAILURE = 1

.PHONY: deps deps-native build run demo test e2e test-armhf test-asan test-tsan fuzz-build fuzz test-fuzz check format clean \
	package test-package static-armhf test-static-armhf deb-root e2e-package e2e-static-armhf bench e2e-vm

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
	ctest --preset default -j $(TEST_JOBS)

e2e: build
	ctest --preset default -L e2e -j $(JOBS)

test-armhf: deps
	cmake --preset armhf
	cmake --build --preset armhf -j $(JOBS)
	ctest --preset armhf -j $(TEST_JOBS)

test-asan: deps-native
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(TEST_JOBS) -LE e2e-extra

test-tsan: deps-native
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(TEST_JOBS) -LE e2e-extra

fuzz-build: deps-native
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	./scripts/fuzz.sh -j $(FUZZ_JOBS) build/fuzz $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	./scripts/fuzz.sh -j $(JOBS) build/fuzz $(FUZZ_SMOKE_SECONDS)

check: deps
	./scripts/check.sh $(JOBS)

bench: deps
	./bench/run.sh

format:
	find bench cmd internal logging pkg fuzz -name '*.h' -o -name '*.cc' | xargs clang-format -i

clean:
	rm -rf build

STATIC_ARMHF = build/dist/metricstest-armhf-static
SCHEMA_CHECK = build/default/tests/schema/report_schema_check

package: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target metricstest
	cmake --preset armhf
	cmake --build --preset armhf -j $(JOBS) --target metricstest
	rm -f build/packages/metricstest_*.deb
	cpack --preset deb-amd64
	cpack --preset deb-armhf
	@for deb in build/packages/metricstest_*.deb; do \
	  echo "$$deb: $$(dpkg-deb --field $$deb Architecture); Depends: $$(dpkg-deb --field $$deb Depends)"; \
	done

$(SCHEMA_CHECK): deps-native
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target report_schema_check

test-package: package $(SCHEMA_CHECK)
	bash scripts/check-deb.sh build/packages/metricstest_*_amd64.deb amd64 $(SCHEMA_CHECK)
	bash scripts/check-deb.sh build/packages/metricstest_*_armhf.deb armhf $(SCHEMA_CHECK)

static-armhf: deps
	cmake --preset armhf-static
	cmake --build --preset armhf-static -j $(JOBS) --target metricstest
	mkdir -p build/dist
	arm-linux-gnueabihf-strip --strip-all -o $(STATIC_ARMHF) build/armhf-static/cmd/metricstest/metricstest
	@echo "$(STATIC_ARMHF): $$(stat -c %s $(STATIC_ARMHF)) bytes"

test-static-armhf: static-armhf $(SCHEMA_CHECK)
	bash scripts/check-static.sh $(STATIC_ARMHF) build/armhf-static/cmd/metricstest/metricstest \
	  docs/report.schema.json $(SCHEMA_CHECK)

deb-root: package
	@bash scripts/deb-root.sh build/packages/metricstest_*_amd64.deb build/deb-root/amd64

e2e-package: package build
	METRICSTEST_E2E_COMMAND="$$(bash scripts/deb-root.sh build/packages/metricstest_*_amd64.deb build/deb-root/amd64)" \
	  ctest --preset default -L e2e --no-tests=error -j $(JOBS)

e2e-static-armhf: static-armhf build
	METRICSTEST_E2E_COMMAND="qemu-arm-static $(CURDIR)/$(STATIC_ARMHF)" \
	  ctest --preset default -L e2e --no-tests=error -j $(JOBS)

# The static armhf file on Debian's own Arm kernel in qemu-system-arm with
# simulated WiFi radios (root; the VM has no network device; docs/lab.md).
e2e-vm: static-armhf
	bash scripts/vm/e2e-vm.sh --binary $(STATIC_ARMHF)
