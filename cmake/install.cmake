# Install rules: the layout of the Debian package (debian/) for the prefix
# /usr, which is given when configuring (dh_auto_configure does), as the
# wrapper names the program's path:
#
#   cmake -DCMAKE_INSTALL_PREFIX=/usr ...; cmake --install BUILD
#                                          (DESTDIR works as usual)
#     bin/metricstest                      the wrapper (packaging/metricstest.in)
#     libexec/metricstest/metricstest      the program
#     share/man/man1/metricstest.1.gz
#     share/metricstest/report.schema.json
#     libexec/metricstest/metricstest-prom the Prometheus adapter
#                                          (tools/prometheus/; its systemd
#                                          units are installed by debian/)
#
# Nothing is ever written under the prefix. The program's data directory
# defaults to the directory of its executable, so bin/metricstest is a small
# sh wrapper that sets LUMOR_DATA to the log directory, /var/log/metricstest
# for the prefix /usr (unless the caller set it), and runs the program from
# libexec/metricstest. The Debian package ships that directory (debian/
# metricstest.dirs) and its postrm removes the logs in it on purge.
#
# The data directory holds nothing but the agent log, its rotated backups and
# the writers' lock file, so it lies under /var/log: nothing in it is state
# that a later run reads back (docs/metricstest.1, FILES).

include(GNUInstallDirs)

# Installing never builds everything first (tests included).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(METRICSTEST_PROGRAM "${CMAKE_INSTALL_FULL_LIBEXECDIR}/metricstest/metricstest")
set(METRICSTEST_LOG_DIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/metricstest")
configure_file("${PROJECT_SOURCE_DIR}/packaging/metricstest.in"
  "${PROJECT_BINARY_DIR}/packaging/metricstest" @ONLY)
install(TARGETS metricstest RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/metricstest)
install(PROGRAMS "${PROJECT_BINARY_DIR}/packaging/metricstest" DESTINATION ${CMAKE_INSTALL_BINDIR})
# The adapter from a report to node exporter's textfile collector: a python3
# script, beside the program it reads the output of.
install(PROGRAMS "${PROJECT_SOURCE_DIR}/tools/prometheus/metricstest-prom"
  DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/metricstest)
install(FILES "${METRICSTEST_MANPAGE_GZ}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${PROJECT_SOURCE_DIR}/docs/report.schema.json"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metricstest)
# The binary and the page it installs come as a pair.
add_dependencies(metricstest metricstest_manpage)
# The static file must not reach the C library's name-service switch.
# Its link map (metricstest.map beside it) names every archive member it
# took: scripts/release.sh names the packages of those archives, with their
# versions, in each release file's NOTICE.
if(METRICSTEST_STATIC)
  target_sources(metricstest PRIVATE "${PROJECT_SOURCE_DIR}/static/no_nss.cc")
  target_link_options(metricstest PRIVATE "LINKER:-Map=$<TARGET_FILE_DIR:metricstest>/metricstest.map")
endif()

# A fully static program needs no shared library and does not carry the C
# library's name-service switch, which would load the device's libnss_*
# modules at run time (static/no_nss.cc): checked on the unstripped link
# output (scripts/check-static-link.sh).
if(METRICSTEST_TESTS AND METRICSTEST_STATIC)
  add_test(NAME static_link
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/check-static-link.sh"
            "$<TARGET_FILE:metricstest>" "${CMAKE_NM}")
  set_tests_properties(static_link PROPERTIES LABELS package TIMEOUT 60)
endif()
