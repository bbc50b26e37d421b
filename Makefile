# Entry points. `make` alone prints `make help`, one line per target, and
# installs nothing. `make test` and `make run` install what they need first.
#   make run      build and run the self-test on a simulated device: nothing
#                 leaves the machine. As root: the lab's WiFi laptop on battery
#                 (scripts/lab.sh, every row filled). Otherwise: a user
#                 namespace with only a loopback interface (unshare -rn), so
#                 the gateway, DNS and link rows stay missing. The build is
#                 quiet (build/run/build.log, shown when it fails); standard
#                 output (log records and report) goes to build/run/stdout.txt,
#                 the report alone to build/run/report.json, so the screen
#                 ends with the table and the summary.
#   make run-host build and run the self-test on THIS machine's own network:
#                 it pings this machine's default gateway, opens TCP
#                 connections to it and queries its DNS resolver (unwanted
#                 traffic on a shared or watched network); meant for devices
#   make demo     the simulated WiFi laptop, as make run does as root (lab.sh
#                 asks sudo for root when needed)
#   make test     build and run every test natively
#   make check    make test, then the armhf build under qemu, then ASan+UBSan and
#                 TSan (every unit test and one end-to-end scenario each; the
#                 scenarios labelled e2e-extra run natively and under qemu only),
#                 then a short run of every fuzz target (scripts/check.sh: each
#                 build's tests run while the next build compiles); as root also
#                 the VM scenario connected-wpa2-ch36 (see make e2e-vm), with its
#                 image built in the background from the start
#   make e2e      only the end-to-end tests (label e2e; root, else skipped)
#   make fuzz     build the libFuzzer targets (clang) and run each for
#                 FUZZ_SECONDS on a scratch copy of its seed corpus
#   make bench    the benchmark suite: optimised builds, every figure beside its
#                 floor in one table (root; not part of make check; docs/bench.md)
# Shipping:
#   make package            the Debian packages (debian/: dpkg-buildpackage) for
#                           amd64, armhf and arm64 in build/packages/, each with
#                           its -dbgsym package; the amd64 build runs the unit
#                           tests; all three linted (lintian --pedantic). The
#                           program is linked against Debian's shared RE2,
#                           c-ares and C++ run time (scripts/check-packages.sh)
#   make test-package       make package, then check all three: control fields,
#                           files, debug symbols, and the package laid over /usr
#                           in private namespaces, run as root through its
#                           wrapper (armhf, arm64 via qemu): agent.log in
#                           /var/log/metricstest, nothing written under /usr;
#                           then piuparts (root): install, purge, upgrade
#   make release            the static release files for devices without Debian: one tarball
#                           per architecture (amd64, armhf, armel, arm64) in build/release/
#                           with the program, its SHA-256, build ID, man page, schema and
#                           licence texts (scripts/release.sh; docs/install.md)
#   make test-release       make release, then check every tarball and run each program on
#                           the oldest processor it claims (qemu-user for the Arm files)
#   make static-armhf       one fully static, stripped armhf file, build/dist/metricstest-armhf-static
#   make test-static-armhf  make static-armhf, then check it and run it under qemu-arm-static
#   make deb-root           unpack the amd64 package into build/deb-root/amd64 and print
#                           the unpacked program's path
#   make e2e-package, make e2e-static-armhf
#                           the lab's end-to-end tests (root) with the packaged amd64
#                           program or the static armhf file under qemu
#   make version            the version (debian/changelog's top entry), for file names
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
	@echo "Usage: make [TARGET] [JOBS=N]   (make alone prints this and installs nothing)"
	@echo "  run                the self-test on a simulated device, nothing leaves this machine (sudo: the lab's WiFi laptop)"
	@echo "  run-host           the self-test on THIS machine's network: pings its gateway, queries its resolver"
	@echo "  demo               the lab's WiFi laptop, as sudo make run, with the build and the JSON on the screen"
	@echo "  build              build the command and every test natively (build/default)"
	@echo "  test               build and run every test natively"
	@echo "  e2e                only the end-to-end tests in the lab (root, else skipped)"
	@echo "  check              what CI runs: make test, the Arm builds under qemu, ASan+UBSan, TSan, the Debian packages, fuzz smoke"
	@echo "  test-armhf         the armhf cross build and its tests under qemu-arm-static"
	@echo "  test-asan          the ASan+UBSan build and its tests"
	@echo "  test-tsan          the TSan build and its tests"
	@echo "  fuzz               build the libFuzzer targets and run each for FUZZ_SECONDS (60)"
	@echo "  test-fuzz          a short run (FUZZ_SMOKE_SECONDS, 5) of every fuzz target"
	@echo "  bench              the benchmark suite, every figure beside its floor (root; docs/bench.md)"
	@echo "  package            the Debian packages for amd64, armhf and arm64 (dpkg-buildpackage, lintian), in build/packages/"
	@echo "  test-package       make package, then check each package (fields, files, debug symbols, a run) and piuparts (root)"
	@echo "  version            the version, debian/changelog's top entry (for file names)"
	@echo "  release            static release tarballs for amd64, armhf, armel and arm64 in build/release/"
	@echo "  test-release       make release, then check every tarball and run each program"
	@echo "  static-armhf       one fully static, stripped armhf file in build/dist/"
	@echo "  test-static-armhf  make static-armhf, then check it and run it under qemu-arm-static"
	@echo "  deb-root           unpack the amd64 package into build/deb-root/amd64"
	@echo "  e2e-package        the end-to-end tests with the packaged amd64 binary (root)"
	@echo "  e2e-static-armhf   the end-to-end tests with the static armhf file under qemu (root)"
	@echo "  e2e-vm             the static armhf file on an Arm kernel in qemu-system-arm (root; docs/lab.md)"
	@echo "  deps               install every build and test package (scripts/install-deps.sh)"
	@echo "  format             clang-format the sources (format-check: only report)"
	@echo "  clean              remove build/"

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
	arm-linux-gnueabihf-strip --strip-all -o $(STATIC_ARMHF) build/armhf-static/cmd/metricstest/metricstest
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
	  ctest --preset default -L e2e --no-tests=error -j $(JOBS)

e2e-static-armhf: static-armhf build
	METRICSTEST_E2E_COMMAND="qemu-arm-static $(CURDIR)/$(STATIC_ARMHF)" \
	  ctest --preset default -L e2e --no-tests=error -j $(JOBS)

# The static armhf file on Debian's own Arm kernel in qemu-system-arm with
# simulated WiFi radios (root; the VM has no network device; docs/lab.md).
e2e-vm: static-armhf
	bash scripts/vm/e2e-vm.sh --binary $(STATIC_ARMHF)
