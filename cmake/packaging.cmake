# Install rules and the Debian package.
#
#   cmake --install build/default --prefix /usr    (DESTDIR works as usual)
#     bin/metricstest                      the wrapper (packaging/deb/metricstest)
#     lib/metricstest/metricstest          the program
#     share/man/man1/metricstest.1.gz
#     share/doc/metricstest/{README.md,report.schema.json,copyright}
#
#   cpack --preset deb-amd64 | deb-armhf            (see `make package`)
#     build/packages/metricstest_<version>-1_<arch>.deb
#
# The layout is the Debian package's, for the prefix /usr: nothing is ever
# written under /usr. The program's data directory defaults to the directory
# of its executable, so /usr/bin/metricstest is a small sh wrapper that sets
# LUMOR_DATA=/var/lib/metricstest (unless the caller set it) and runs the
# program from /usr/lib/metricstest; the package's postinst makes that
# directory and its postrm removes it on purge (packaging/deb).
#
# The package's architecture is the build's target architecture (armhf for the
# cross build, not the machine's). The default and armhf presets link the
# program fully statically (cmake/static.cmake), so their packages depend on
# no library package (the wrapper needs only /bin/sh, which every Debian
# system has). Built from the `dynamic` preset, the Depends come from
# dpkg-shlibdeps on the installed program (in a cross build dpkg-shlibdeps
# reads the armhf libraries' symbols files from dpkg's database, multiarch, so
# the armhf -dev packages must be installed, as they are for building).

include(GNUInstallDirs)

# Installing never builds everything first (tests included); `make package`
# builds what the package holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS metricstest RUNTIME DESTINATION lib/metricstest)
install(PROGRAMS "${PROJECT_SOURCE_DIR}/packaging/deb/metricstest" DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${METRICSTEST_MANPAGE_GZ}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(_docs "${PROJECT_SOURCE_DIR}/docs/report.schema.json" "${PROJECT_SOURCE_DIR}/docs/copyright")
if(EXISTS "${PROJECT_SOURCE_DIR}/README.md")
  list(APPEND _docs "${PROJECT_SOURCE_DIR}/README.md")
endif()
install(FILES ${_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The binary and the page it installs come as a pair.
add_dependencies(metricstest metricstest_manpage)
# The static file must not reach the C library's name-service switch.
if(METRICSTEST_STATIC)
  target_sources(metricstest PRIVATE "${PROJECT_SOURCE_DIR}/static/no_nss.cc")
endif()

# The Debian name of the target architecture, from the compiler's multiarch
# triplet (x86_64-linux-gnu gives amd64, arm-linux-gnueabihf gives armhf).
set(METRICSTEST_DEB_ARCH "" CACHE STRING "Debian architecture of the package (empty: the build's target)")
if(NOT METRICSTEST_DEB_ARCH)
  find_program(DPKG_ARCHITECTURE dpkg-architecture)
  if(DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(
      COMMAND "${DPKG_ARCHITECTURE}" -t "${CMAKE_LIBRARY_ARCHITECTURE}" -qDEB_HOST_ARCH
      OUTPUT_VARIABLE _deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT _deb_arch)
    find_program(DPKG dpkg)
    if(DPKG)
      execute_process(COMMAND "${DPKG}" --print-architecture
        OUTPUT_VARIABLE _deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  set(METRICSTEST_DEB_ARCH "${_deb_arch}")
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "metricstest")
set(CPACK_PACKAGE_VERSION "${METRICSTEST_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "Lumor")
set(CPACK_PACKAGE_CONTACT "Lumor agent maintainers <agent@lumor.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "self-test of the Lumor network-monitoring agent")
# The long description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"metricstest runs the agent's statistics collection once on this device and
tells which metrics the agent can deliver here: process and system figures,
the WiFi or wired link, the default gateway, DNS and interface conditions,
and the power supply. It prints a results table on standard error and a
JSON report on standard output; the report's JSON Schema is in
/usr/share/doc/metricstest. Its agent log goes to /var/lib/metricstest.")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_RELEASE "1")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${METRICSTEST_DEB_ARCH}")
# A fully static program needs no library package.
if(METRICSTEST_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/deb/postinst;${PROJECT_SOURCE_DIR}/packaging/deb/postrm")
# The tools the snapshots run; the program works without them, with fewer
# metrics.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "iw, iputils-ping, wireless-tools")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
include(CPack)

# The package as a device sees it: built with CPack into a throw-away
# directory, unpacked with dpkg -x, laid over /usr in a private mount and
# network namespace, installed (postinst), run as root through the wrapper,
# its report checked against the packaged schema, /usr checked untouched and
# the agent log found in /var/lib/metricstest, then purged (postrm)
# (scripts/test-package.sh, scripts/check-deb.sh).
# Sanitizer builds are never packaged, so they skip it.
if(METRICSTEST_TESTS AND METRICSTEST_SANITIZE STREQUAL "")
  set(_schema_check "${PROJECT_SOURCE_DIR}/tests/schema/report_schema_check.py")
  add_test(NAME package_deb
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/test-package.sh"
            "${PROJECT_BINARY_DIR}" "${METRICSTEST_DEB_ARCH}" ${_schema_check})
  set_tests_properties(package_deb PROPERTIES
    LABELS package
    TIMEOUT 300
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()

# How the version, build string and package version follow from git.
if(METRICSTEST_TESTS)
  add_test(NAME version_derivation
    COMMAND "${CMAKE_COMMAND}" -P "${PROJECT_SOURCE_DIR}/cmake/version_test.cmake")
  set_tests_properties(version_derivation PROPERTIES LABELS package TIMEOUT 60)
endif()
