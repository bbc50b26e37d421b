## Usage: make [TARGET] [JOBS=N]   (make alone prints this list and installs nothing)
##   run                the self-test on a simulated device, nothing leaves this machine (as root: the lab's WiFi
##                      laptop, every row filled; else a loopback-only user namespace); report in build/run/report.json
##   run-host           the self-test on THIS machine's network: pings its gateway, queries its resolver (for devices)
##   demo               the lab's WiFi laptop, as sudo make run, with the build and the JSON on the screen
##   build              build the command and every test natively (build/default)
##   test               build and run every test natively (ctest --preset default runs the same)
##   e2e                only the end-to-end tests in the lab (root, else skipped)
##   check              what CI runs: make test, the Arm builds under qemu, ASan+UBSan, TSan, the static armel and
##                      arm64 files in the lab, the Debian packages, the release files' reproducibility, fuzz smoke
##                      (scripts/check.sh; as root also the VM scenario connected-wpa2-ch36)
##   test-armhf         the armhf cross build and its tests under qemu-arm-static
##   test-asan          the ASan+UBSan build and its tests
##   test-tsan          the TSan build and its tests
##   fuzz               build the libFuzzer targets and run each for FUZZ_SECONDS (60)
##   test-fuzz          a short run (FUZZ_SMOKE_SECONDS, 5) of every fuzz target
##   bench              the benchmark suite, every figure beside its floor (root; not in make check; docs/bench.md)
## Shipping:
##   package            the Debian packages for amd64, armhf and arm64, and metricstest-prometheus (all)
##                      (dpkg-buildpackage, lintian), in build/packages/
##   test-package       make package, then check each package (fields, files, debug symbols, an armhf and arm64
##                      run under qemu); as root autopkgtest, piuparts and the amd64 build from the .dsc in a clean
##                      chroot without network, which must give the same bytes
##   version            the version, debian/changelog's top entry (for file names)
##   release            the static release files for amd64, armhf, armel and arm64 in build/release/: per
##                      architecture the program's tarball and its objects tarball (scripts/release.sh; docs/install.md)
##   test-release       make release, then check every tarball (NOTICE versions, hardening-check, the relink) and
##                      run each program on the oldest processor it claims
##   static-armhf       one fully static, stripped armhf file in build/dist/
##   test-static-armhf  make static-armhf, then check it and run it under qemu-arm-static
##   deb-root           unpack the amd64 package into build/deb-root/amd64 and print the program's path
##   e2e-package        the end-to-end tests with the packaged amd64 binary (root)
##   e2e-static-armhf   the end-to-end tests with the static armhf file under qemu (root)
##   e2e-vm             the static armhf file on an Arm kernel in qemu-system-arm (root; docs/lab.md)
## Set-up:
##   deps               install every build and test package (scripts/install-deps.sh); its parts, which the
##                      targets above take: deps-native (no cross builds), deps-package (the packages' tools),
##                      deps-check (what make check needs)
##   build-run          only what make run needs: the command and the lab's gateway helper
##   fuzz-build         only build the libFuzzer targets
##   help               this list (make alone prints it too)
##   format             clang-format the sources (format-check: only report)
##   clean              remove build/
#
# The lines above that start with "##" are the one list of targets: `make
# help` prints them. `make test` and `make run` install what they need first.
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

.DEFAULT_GOAL := help

.PHONY: help deps deps-native deps-check deps-package version build build-run run run-host demo test e2e test-armhf test-asan test-tsan fuzz-build fuzz test-fuzz check format format-check clean \
	package test-package release test-release static-armhf test-static-armhf deb-root e2e-package e2e-static-armhf bench e2e-vm

deps:
	./scripts/install-deps.sh

deps-native:
	./scripts/install-deps.sh --native-only

# Building and checking the Debian packages: debhelper, lintian, piuparts and
# the armhf and arm64 cross toolchains and libraries.
deps-package:
	./scripts/install-deps.sh --with-package

# The package version: debian/changelog's top entry (cmake/version.cmake).
version:
	@cmake -P cmake/version.cmake

build: deps-native
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

BIN = build/default/cmd/metricstest/metricstest
LAB_RUN = ./scripts/lab.sh run wifi-battery -- ./$(BIN)

# What make run needs: the command and the lab's gateway helper, not the tests.
build-run: deps-native
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target metricstest lab_netd

help:
	@sed -n 's/^## \{0,1\}//p' $(firstword $(MAKEFILE_LIST))

RUN_DIR = build/run

# Never the host's network: as root the lab's device, else a loopback-only
# user namespace; where neither can be made, an error, not a fallback.
# Only what the run needs is installed and built, and quietly: the screen
# ends with the table and the summary. Standard output, the agent's log
# records and then the report, goes to $(RUN_DIR)/stdout.txt; the report,
# which starts at the first line that is a lone "{" (a log record is one
# line), is copied to $(RUN_DIR)/report.json.
run:
	@./scripts/install-deps.sh --run-only
	@mkdir -p $(RUN_DIR); \
	echo "make run: building metricstest (log: $(RUN_DIR)/build.log)" >&2; \
	{ cmake --preset default && \
	  cmake --build --preset default -j $(JOBS) --target metricstest lab_netd; } >$(RUN_DIR)/build.log 2>&1 || { \
	  cat $(RUN_DIR)/build.log >&2; \
	  echo "make run: the build failed; its log is above and in $(RUN_DIR)/build.log" >&2; \
	  exit 1; \
	}
	@if [ "$$(id -u)" = 0 ]; then \
	  set -- $(LAB_RUN); \
	elif ! unshare -rn true 2>/dev/null; then \
	  echo "make run: this machine permits no user namespace (unshare -rn); run it as root (sudo make run) for the simulated device" >&2; \
	  exit 1; \
	else \
	  echo "make run: not root, so not the simulated device but a loopback-only user namespace (unshare -rn): no route, gateway or DNS server there, so the network rows are MISSING (sudo make run fills them)" >&2; \
	  set -- unshare -rn env LUMOR_DATA="$(CURDIR)/$(RUN_DIR)" ./$(BIN); \
	fi; \
	echo "make run: the report goes to $(RUN_DIR)/report.json, the log records with it to $(RUN_DIR)/stdout.txt" >&2; \
	"$$@" >$(RUN_DIR)/stdout.txt; status=$$?; \
	sed -n '/^{$$/,$$p' $(RUN_DIR)/stdout.txt >$(RUN_DIR)/report.json; \
	if [ ! -s $(RUN_DIR)/report.json ]; then \
	  rm -f $(RUN_DIR)/report.json; \
	  echo "make run: no report on standard output (exit status $$status); see $(RUN_DIR)/stdout.txt" >&2; \
	fi; \
	exit $$status

run-host: build-run
	@echo "make run-host: probing this machine's own network: ping and TCP to its default gateway, a query to its DNS resolver" >&2
	./$(BIN)

demo: build-run
	$(LAB_RUN)

test: build
	ctest --preset default -j $(TEST_JOBS)

e2e: build
	ctest --preset e2e -j $(JOBS)

test-armhf: deps
	cmake --preset armhf
	cmake --build --preset armhf -j $(JOBS)
	ctest --preset armhf -j $(TEST_JOBS)

test-asan: deps-native
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(TEST_JOBS)

test-tsan: deps-native
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(TEST_JOBS)

fuzz-build: deps-native
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	./scripts/fuzz.sh -j $(FUZZ_JOBS) build/fuzz $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	./scripts/fuzz.sh -j $(JOBS) build/fuzz $(FUZZ_SMOKE_SECONDS)

# As root make check also boots the VM: its tools too (install-deps.sh --with-vm).
# It builds and checks the Debian packages as well (--with-package).
deps-check:
	./scripts/install-deps.sh --with-package $(if $(filter 0,$(shell id -u)),--with-vm)

check: deps-check
	./scripts/check.sh $(JOBS)

bench: deps
	JOBS=$(JOBS) ./bench/run.sh

format:
	./scripts/format.sh

format-check:
	./scripts/format.sh --check

clean:
	rm -rf build

STATIC_ARMHF = build/dist/metricstest-armhf-static
SCHEMA_CHECK = tests/schema/report_schema_check.py

package: deps-package
	./scripts/check-packages.sh build --jobs $(JOBS)
	./scripts/check-packages.sh lint

test-package: package $(SCHEMA_CHECK)
	./scripts/check-packages.sh check

static-armhf: deps
	cmake --preset armhf-static
	cmake --build --preset armhf-static -j $(JOBS) --target metricstest
	mkdir -p build/dist
	$$(scripts/arch.sh strip armhf) --strip-all -o $(STATIC_ARMHF) build/armhf-static/cmd/metricstest/metricstest
	@echo "$(STATIC_ARMHF): $$(stat -c %s $(STATIC_ARMHF)) bytes"

test-static-armhf: static-armhf $(SCHEMA_CHECK)
	bash scripts/check-static.sh armhf $(STATIC_ARMHF) build/armhf-static/cmd/metricstest/metricstest \
	  docs/report.schema.json $(SCHEMA_CHECK)

release: deps
	JOBS=$(JOBS) ./scripts/release.sh

test-release: release
	./scripts/test-release.sh

DEB_AMD64 = build/packages/metricstest_$(shell cmake -P cmake/version.cmake)_amd64.deb

deb-root: package
	@bash scripts/deb-root.sh $(DEB_AMD64) build/deb-root/amd64

e2e-package: package build
	METRICSTEST_E2E_COMMAND="$$(bash scripts/deb-root.sh $(DEB_AMD64) build/deb-root/amd64)" \
	  ctest --preset e2e-command -j $(JOBS)

e2e-static-armhf: static-armhf build
	METRICSTEST_E2E_COMMAND="qemu-arm-static $(CURDIR)/$(STATIC_ARMHF)" \
	  ctest --preset e2e-command -j $(JOBS)

# The static armhf file on Debian's own Arm kernel in qemu-system-arm with
# simulated WiFi radios (root; the VM has no network device; docs/lab.md).
e2e-vm: static-armhf
	bash scripts/vm/e2e-vm.sh --binary $(STATIC_ARMHF)
