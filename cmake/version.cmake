# The agent's version, build string and package version.
#
# AgentVersion and AgentBuild (cache variables) are used as given when set on
# the command line (-DAgentVersion=1.4.0 -DAgentBuild=ci-812). Otherwise they
# come from git, when the source is a git checkout and git is installed:
#
#   git describe --tags --always   AgentVersion            AgentBuild
#   v1.4.0 (on the tag)            1.4.0                   <commit, 12 hex>
#   v1.4.0-3-g1a2b3c4              1.4.0                   <commit, 12 hex>
#   1a2b3c4 (no tag yet)           0.0.0                   <commit, 12 hex>
#
# and "0.0.0" and "0" without git. A tag counts only when it reads
# [v]MAJOR.MINOR.PATCH with an optional suffix of letters, digits, "." "~" or
# "+"; other tags are ignored, as if there were none.
#
# METRICSTEST_PACKAGE_VERSION (may be set by hand too), the Debian version of
# the packages, is AgentVersion when that was given or the commit is tagged,
# and AgentVersion+git<N>.<commit> N commits after the tag (or after the first
# commit when there is no tag), so that later builds sort after earlier ones.
#
# The values are taken when CMake configures; a new commit or tag makes the
# build configure again.

set(_version_default "0.0.0")
set(_build_default "0")

find_package(Git QUIET)
set(_describe "")
set(_commit "")
set(_count "")
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" rev-parse --short=12 HEAD
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE _commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    set(_commit "")
  endif()
  if(_commit)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" describe --tags --always --long
              --match "v[0-9]*" --match "[0-9]*"
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE _describe OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE _count OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    # Configure again when HEAD moves (commit, checkout) or a tag is made.
    foreach(_what HEAD logs/HEAD packed-refs refs/tags)
      execute_process(
        COMMAND "${GIT_EXECUTABLE}" rev-parse --git-path ${_what}
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
      if(_path AND NOT IS_ABSOLUTE "${_path}")
        set(_path "${PROJECT_SOURCE_DIR}/${_path}")
      endif()
      if(_path AND EXISTS "${_path}")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY
          CMAKE_CONFIGURE_DEPENDS "${_path}")
      endif()
    endforeach()
  endif()
endif()

# With --long, a tagged describe always reads <tag>-<n>-g<hash>.
set(_tag_version "")
set(_since_tag "")
if(_describe MATCHES "^v?([0-9]+\\.[0-9]+\\.[0-9]+[A-Za-z0-9.~+]*)-([0-9]+)-g[0-9a-f]+$")
  set(_tag_version "${CMAKE_MATCH_1}")
  set(_since_tag "${CMAKE_MATCH_2}")
endif()

set(_version_given FALSE)
if(NOT "${AgentVersion}" STREQUAL "")
  set(_version "${AgentVersion}")
  set(_version_given TRUE)
elseif(_tag_version)
  set(_version "${_tag_version}")
else()
  set(_version "${_version_default}")
endif()

if(NOT "${AgentBuild}" STREQUAL "")
  set(_build "${AgentBuild}")
elseif(_commit)
  set(_build "${_commit}")
else()
  set(_build "${_build_default}")
endif()

# Normal variables shadow the (empty) cache entries for the rest of the
# configuration, so the settings component compiles these values in.
set(AgentVersion "${_version}")
set(AgentBuild "${_build}")

if("${METRICSTEST_PACKAGE_VERSION}" STREQUAL "")
  set(METRICSTEST_PACKAGE_VERSION "${AgentVersion}")
  if(_version_given)
    # A version given by hand is the package version as it stands.
  elseif(_tag_version)
    if(NOT _since_tag EQUAL 0)
      string(APPEND METRICSTEST_PACKAGE_VERSION "+git${_since_tag}.${_commit}")
    endif()
  elseif(_commit AND _count)
    string(APPEND METRICSTEST_PACKAGE_VERSION "+git${_count}.${_commit}")
  endif()
endif()
# A Debian upstream version starts with a digit and holds only letters,
# digits and . + ~ - (a "-" would start the revision, so none here).
if(NOT METRICSTEST_PACKAGE_VERSION MATCHES "^[0-9][A-Za-z0-9.+~]*$")
  message(FATAL_ERROR
    "Package version \"${METRICSTEST_PACKAGE_VERSION}\" is not a valid Debian "
    "upstream version; set METRICSTEST_PACKAGE_VERSION or AgentVersion")
endif()

message(STATUS "metricstest version ${AgentVersion}, build ${AgentBuild}, "
               "package ${METRICSTEST_PACKAGE_VERSION}")
