# The agent's version, build string and package version.
#
# The version has one source: the top entry of debian/changelog, read with
# dpkg's own parser (dpkg-parsechangelog, dpkg-dev), as dpkg-buildpackage
# reads it for the package. From its version, e.g. "2:1.4.0-3":
#
#   METRICSTEST_PACKAGE_VERSION   without the epoch ("1.4.0-3"), as Debian's
#                                 file names carry it: the packages' and the
#                                 release files' names use it
#   AgentVersion                  the upstream part, without the epoch and the
#                                 Debian revision ("1.4.0"): --version and the
#                                 HTTP user agent
#   METRICSTEST_CHANGELOG_DATE    the entry's date, YYYY-MM-DD (UTC): the
#                                 manual page's date
#
# AgentBuild, the build string beside the version, is whatever the build is
# given (-DAgentBuild=...: the Debian package gives its own version, so that
# a build in a git checkout and one from the source package give the same
# bytes); a build given none takes the git commit (12 hex digits) where there
# is a checkout, else "0". AgentVersion and METRICSTEST_PACKAGE_VERSION given
# on the command line are used as given.
#
# `cmake -P cmake/version.cmake` prints the package version, for scripts and
# make (release file names).

function(metricstest_changelog_field out source_dir field)
  find_program(DPKG_PARSECHANGELOG dpkg-parsechangelog)
  if(NOT DPKG_PARSECHANGELOG)
    message(FATAL_ERROR "dpkg-parsechangelog (dpkg-dev) is needed to read "
                        "the version from debian/changelog")
  endif()
  execute_process(
    COMMAND "${DPKG_PARSECHANGELOG}" -l "${source_dir}/debian/changelog" -S ${field}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR value STREQUAL "")
    message(FATAL_ERROR "dpkg-parsechangelog gives no ${field} for "
                        "${source_dir}/debian/changelog: ${error}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

get_filename_component(_metricstest_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
metricstest_changelog_field(_changelog_version "${_metricstest_root}" Version)
string(REGEX REPLACE "^[0-9]+:" "" _package_version "${_changelog_version}")

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # cmake -P cmake/version.cmake: the package version on standard output.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${_package_version}")
  return()
endif()

set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY
  CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/debian/changelog")

set(METRICSTEST_PACKAGE_VERSION "" CACHE STRING
    "Debian version of the packages, without an epoch (empty: debian/changelog's)")
if(METRICSTEST_PACKAGE_VERSION STREQUAL "")
  set(METRICSTEST_PACKAGE_VERSION "${_package_version}")
endif()
if(AgentVersion STREQUAL "")
  # The Debian revision is what follows the last hyphen (a native version
  # has none).
  string(REGEX REPLACE "-[A-Za-z0-9.+~]+$" "" AgentVersion "${_package_version}")
endif()

if(AgentBuild STREQUAL "")
  set(AgentBuild "0")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" rev-parse --short=12 HEAD
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE _commit OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _rc ERROR_QUIET)
    if(_rc EQUAL 0 AND _commit MATCHES "^[0-9a-f]+$")
      set(AgentBuild "${_commit}")
      # A new commit or checkout configures again.
      execute_process(
        COMMAND "${GIT_EXECUTABLE}" rev-parse --absolute-git-dir
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE _git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      foreach(_what HEAD logs/HEAD)
        if(EXISTS "${_git_dir}/${_what}")
          set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY
            CMAKE_CONFIGURE_DEPENDS "${_git_dir}/${_what}")
        endif()
      endforeach()
    endif()
  endif()
endif()

metricstest_changelog_field(_timestamp "${PROJECT_SOURCE_DIR}" Timestamp)
execute_process(COMMAND date -u -d "@${_timestamp}" +%Y-%m-%d
  OUTPUT_VARIABLE METRICSTEST_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)

message(STATUS "metricstest version ${AgentVersion}, build ${AgentBuild}, "
               "package ${METRICSTEST_PACKAGE_VERSION}")
