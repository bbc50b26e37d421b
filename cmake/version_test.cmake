# Table test of the version's derivation: cmake -P cmake/version_test.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/version.cmake")

set(failures 0)
set(total 0)
macro(check name got want)
  math(EXPR total "${total} + 1")
  if(NOT "${got}" STREQUAL "${want}")
    message(SEND_ERROR "${name}: got \"${got}\", want \"${want}\"")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

# The top line of a changelog | want upstream version | want package version.
# (Columns split at "|"; the lines hold no "|" or ";" of their own but the
# one after the distribution, written here as SEMI.)
set(entries
  "native|metricstest (1.0.0) bookworm SEMI urgency=medium|1.0.0|1.0.0"
  "with a revision|metricstest (1.4.0-3) unstable SEMI urgency=low|1.4.0|1.4.0-3"
  "epoch dropped|metricstest (2:1.4.0-1) unstable SEMI urgency=low|1.4.0|1.4.0-1"
  "hyphen in upstream|metricstest (1.4.0-rc1-2) unstable SEMI urgency=low|1.4.0-rc1|1.4.0-rc1-2"
  "pre-release|metricstest (1.5.0~rc1) bookworm SEMI urgency=medium|1.5.0~rc1|1.5.0~rc1"
  "no entry|Just some text|| "
  "empty|||"
  "no parentheses|metricstest 1.0.0 bookworm SEMI urgency=medium||"
  "version not a number|metricstest (dev) bookworm SEMI urgency=medium||"
)
foreach(c IN LISTS entries)
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 name)
  list(GET f 1 line)
  list(GET f 2 want_v)
  list(GET f 3 want_p)
  string(STRIP "${want_p}" want_p)
  string(REPLACE "SEMI" ";" line "${line}")
  metricstest_changelog_version(got "${line}\n\n  * A change.\n\n -- A <a@b.invalid>  Sun, 03 Jan 2027 16:00:00 +0000\n")
  check("changelog ${name}: version" "${got_VERSION}" "${want_v}")
  check("changelog ${name}: package" "${got_PACKAGE_VERSION}" "${want_p}")
endforeach()

# Only the top entry counts.
metricstest_changelog_version(got
  "metricstest (1.0.0) bookworm;\n\n -- A\n\nmetricstest (0.9.0) bookworm;\n")
check("top entry" "${got_PACKAGE_VERSION}" "1.0.0")

# name | changelog version | changelog package | describe | commit
#      | given version | given build | given package
#      | want version | want build | want package | want error (1/0)
set(cases
  "nothing at all||||||||0.0.0|0|0.0.0|0"
  "changelog, no git|1.0.0|1.0.0||||||1.0.0|0|1.0.0|0"
  "changelog and git|1.0.0|1.0.0|v0.9.0-3-g1a2b3c4|1a2b3c4d5e6f||||1.0.0|1a2b3c4d5e6f|1.0.0|0"
  "changelog with revision|1.4.0|1.4.0-3||1a2b3c4d5e6f||||1.4.0|1a2b3c4d5e6f|1.4.0-3|0"
  "no changelog, on a v tag|||v1.4.0-0-g1a2b3c4|1a2b3c4d5e6f||||1.4.0|1a2b3c4d5e6f|1.4.0|0"
  "no changelog, after a bare tag|||2.0.1-3-g1a2b3c4|1a2b3c4d5e6f||||2.0.1|1a2b3c4d5e6f|2.0.1|0"
  "no changelog, tag with two parts|||v1.4-2-g1a2b3c4|1a2b3c4d5e6f||||0.0.0|1a2b3c4d5e6f|0.0.0|0"
  "no changelog, untagged|||1a2b3c4d5e6f|1a2b3c4d5e6f||||0.0.0|1a2b3c4d5e6f|0.0.0|0"
  "given by hand|1.0.0|1.0.0|v1.4.0-3-g1a2b3c4|1a2b3c4d5e6f|2.0.0|ci-812||2.0.0|ci-812|2.0.0|0"
  "build 0 given by hand|1.0.0|1.0.0||1a2b3c4d5e6f||0||1.0.0|0|1.0.0|0"
  "package given|1.0.0|1.0.0||1a2b3c4d5e6f|||1.0.0+ci9|1.0.0|1a2b3c4d5e6f|1.0.0+ci9|0"
  "given pre-release with a hyphen|1.0.0|1.0.0|||1.4.0-beta|||1.4.0-beta|0|1.4.0~beta|0"
  "version not for Debian|||||dev-build|||dev-build|0|dev~build|1"
  "package ends in a hyphen|||||||1.0.0-|0.0.0|0|1.0.0-|1"
)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" f "${c}")
  list(LENGTH f n)
  if(NOT n EQUAL 12)
    message(FATAL_ERROR "case \"${c}\" has ${n} columns")
  endif()
  foreach(i name cl_v cl_p describe commit gv gb gp want_v want_b want_p want_e)
    list(POP_FRONT f ${i})
  endforeach()
  metricstest_derive_version(got "${cl_v}" "${cl_p}" "${describe}" "${commit}" "${gv}" "${gb}" "${gp}")
  set(got_e 0)
  if(got_ERROR)
    set(got_e 1)
  endif()
  check("${name}: version" "${got_VERSION}" "${want_v}")
  check("${name}: build" "${got_BUILD}" "${want_b}")
  check("${name}: package" "${got_PACKAGE_VERSION}" "${want_p}")
  check("${name}: error" "${got_e}" "${want_e}")
endforeach()

# The tree's own changelog gives a version that dpkg takes too.
get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
metricstest_version(tree "${root}" "" "" "")
find_program(DPKG_PARSECHANGELOG dpkg-parsechangelog)
if(DPKG_PARSECHANGELOG AND EXISTS "${root}/debian/changelog")
  execute_process(COMMAND "${DPKG_PARSECHANGELOG}" -l "${root}/debian/changelog" -S Version
    OUTPUT_VARIABLE dpkg_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^[0-9]+:" "" dpkg_version "${dpkg_version}")
  check("debian/changelog as dpkg reads it" "${tree_PACKAGE_VERSION}" "${dpkg_version}")
endif()
check("debian/changelog is valid" "${tree_ERROR}" "")

math(EXPR passed "${total} - ${failures}")
message(STATUS "${passed} passed, ${failures} failed")
