# Table test of metricstest_derive_version: cmake -P cmake/version_test.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/version.cmake")

set(failures 0)
# name | describe | commit | count | given version | given build | given package
#      | want version | want build | want package | want error (1/0)
set(cases
  "no git|||||||0.0.0|0|0.0.0|0"
  "untagged|1a2b3c4d5e6f|1a2b3c4d5e6f|17||||0.0.0|1a2b3c4d5e6f|0.0.0+git17.1a2b3c4d5e6f|0"
  "on a v tag|v1.4.0-0-g1a2b3c4|1a2b3c4d5e6f|40||||1.4.0|1a2b3c4d5e6f|1.4.0|0"
  "on a bare tag|2.0.1-0-g1a2b3c4|1a2b3c4d5e6f|40||||2.0.1|1a2b3c4d5e6f|2.0.1|0"
  "after a tag|v1.4.0-3-g1a2b3c4|1a2b3c4d5e6f|43||||1.4.0|1a2b3c4d5e6f|1.4.0+git3.1a2b3c4d5e6f|0"
  "pre-release tag|v1.5.0~rc1-2-g1a2b3c4|1a2b3c4d5e6f|45||||1.5.0~rc1|1a2b3c4d5e6f|1.5.0~rc1+git2.1a2b3c4d5e6f|0"
  "tag with two parts|v1.4-2-g1a2b3c4|1a2b3c4d5e6f|45||||0.0.0|1a2b3c4d5e6f|0.0.0+git45.1a2b3c4d5e6f|0"
  "given by hand|v1.4.0-3-g1a2b3c4|1a2b3c4d5e6f|43|2.0.0|ci-812||2.0.0|ci-812|2.0.0|0"
  "build 0 given by hand|1a2b3c4d5e6f|1a2b3c4d5e6f|17||0||0.0.0|0|0.0.0+git17.1a2b3c4d5e6f|0"
  "package given|v1.4.0-3-g1a2b3c4|1a2b3c4d5e6f|43|||1.4.0+ci9|1.4.0|1a2b3c4d5e6f|1.4.0+ci9|0"
  "version not for Debian||||dev-build|||dev-build|0|dev~build|1"
  "pre-release with a hyphen||||1.4.0-beta|||1.4.0-beta|0|1.4.0~beta|0"
  "package given with a hyphen||||||0.0.0-rc1|0.0.0|0|0.0.0~rc1|0"
)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" f "${c}")
  list(LENGTH f n)
  if(NOT n EQUAL 11)
    message(FATAL_ERROR "case \"${c}\" has ${n} columns")
  endif()
  list(GET f 0 name)
  list(GET f 1 describe)
  list(GET f 2 commit)
  list(GET f 3 count)
  list(GET f 4 gv)
  list(GET f 5 gb)
  list(GET f 6 gp)
  list(GET f 7 want_v)
  list(GET f 8 want_b)
  list(GET f 9 want_p)
  list(GET f 10 want_e)
  metricstest_derive_version(got "${describe}" "${commit}" "${count}" "${gv}" "${gb}" "${gp}")
  set(got_e 0)
  if(got_ERROR)
    set(got_e 1)
  endif()
  if(NOT got_VERSION STREQUAL want_v OR NOT got_BUILD STREQUAL want_b OR
     NOT got_PACKAGE_VERSION STREQUAL want_p OR NOT got_e EQUAL want_e)
    message(SEND_ERROR "${name}: got ${got_VERSION} | ${got_BUILD} | "
      "${got_PACKAGE_VERSION} | error ${got_e}; want ${want_v} | ${want_b} | "
      "${want_p} | error ${want_e}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
list(LENGTH cases total)
math(EXPR passed "${total} - ${failures}")
message(STATUS "${passed} passed, ${failures} failed")
