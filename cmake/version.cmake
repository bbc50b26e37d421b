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
# and "0.0.0" and "0" without git. Only tags that read [v]MAJOR.MINOR.PATCH,
# optionally followed by letters, digits, "." "~" or "+", count as versions.
#
# METRICSTEST_PACKAGE_VERSION (may be set by hand too), the Debian version of
# the packages, is AgentVersion when that was given or the commit is tagged,
# and AgentVersion+git<N>.<commit> N commits after the tag (or after the first
# commit when there is no tag), so that later builds sort after earlier ones.
#
# The values are taken when CMake configures; a new commit or tag makes the
# build configure again.

# Derives the three values from what git said (empty texts when it said
# nothing) and from the values given by hand (empty when not given). Sets
# <prefix>_VERSION, <prefix>_BUILD and <prefix>_PACKAGE_VERSION in the
# caller's scope, and <prefix>_ERROR to a message when the package version is
# not a valid Debian upstream version (else to the empty text).
function(metricstest_derive_version prefix describe commit count
         given_version given_build given_package)
  # describe is `git describe --tags --always --long`: <tag>-<n>-g<hash>
  # when a version tag is reachable, else the bare abbreviated hash.
  set(tag_version "")
  set(since_tag "")
  if(describe MATCHES "^v?([0-9]+\\.[0-9]+\\.[0-9]+[A-Za-z0-9.~+]*)-([0-9]+)-g[0-9a-f]+$")
    set(tag_version "${CMAKE_MATCH_1}")
    set(since_tag "${CMAKE_MATCH_2}")
  endif()

  if(NOT "${given_version}" STREQUAL "")
    set(version "${given_version}")
  elseif(tag_version)
    set(version "${tag_version}")
  else()
    set(version "0.0.0")
  endif()

  if(NOT "${given_build}" STREQUAL "")
    set(build "${given_build}")
  elseif(NOT "${commit}" STREQUAL "")
    set(build "${commit}")
  else()
    set(build "0")
  endif()

  if(NOT "${given_package}" STREQUAL "")
    set(package "${given_package}")
  else()
    set(package "${version}")
    if(NOT "${given_version}" STREQUAL "")
      # A version given by hand is the package version as it stands.
    elseif(tag_version)
      if(NOT since_tag EQUAL 0)
        string(APPEND package "+git${since_tag}.${commit}")
      endif()
    elseif(NOT "${commit}" STREQUAL "" AND NOT "${count}" STREQUAL "")
      string(APPEND package "+git${count}.${commit}")
    endif()
  endif()

  # A Debian upstream version starts with a digit and holds only letters,
  # digits and . + ~ (a "-" would start the Debian revision). A pre-release
  # written 1.4.0-beta becomes 1.4.0~beta, which sorts before 1.4.0 as it
  # should.
  string(REPLACE "-" "~" package "${package}")
  set(error "")
  if(NOT package MATCHES "^[0-9][A-Za-z0-9.+~]*$")
    string(CONCAT error "package version \"${package}\" is not a valid "
      "Debian upstream version; set METRICSTEST_PACKAGE_VERSION or AgentVersion")
  endif()

  set(${prefix}_VERSION "${version}" PARENT_SCOPE)
  set(${prefix}_BUILD "${build}" PARENT_SCOPE)
  set(${prefix}_PACKAGE_VERSION "${package}" PARENT_SCOPE)
  set(${prefix}_ERROR "${error}" PARENT_SCOPE)
endfunction()

# Asks git, when there is a checkout, and makes the build configure again when
# HEAD moves (commit, checkout) or a tag is made.
function(metricstest_git_facts describe_var commit_var count_var)
  set(describe "")
  set(commit "")
  set(count "")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" rev-parse --short=12 HEAD
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
      set(commit "")
    endif()
  endif()
  if(commit)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" describe --tags --always --long
              --match "v[0-9]*" --match "[0-9]*"
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE describe OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    foreach(what HEAD logs/HEAD packed-refs refs/tags)
      execute_process(
        COMMAND "${GIT_EXECUTABLE}" rev-parse --git-path ${what}
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(path AND NOT IS_ABSOLUTE "${path}")
        set(path "${PROJECT_SOURCE_DIR}/${path}")
      endif()
      if(path AND EXISTS "${path}")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY
          CMAKE_CONFIGURE_DEPENDS "${path}")
      endif()
    endforeach()
  endif()
  set(${describe_var} "${describe}" PARENT_SCOPE)
  set(${commit_var} "${commit}" PARENT_SCOPE)
  set(${count_var} "${count}" PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(METRICSTEST_PACKAGE_VERSION "" CACHE STRING
      "Debian version of the packages (empty: derived from the agent version and git)")
  metricstest_git_facts(_describe _commit _count)
  metricstest_derive_version(_v "${_describe}" "${_commit}" "${_count}"
    "${AgentVersion}" "${AgentBuild}" "${METRICSTEST_PACKAGE_VERSION}")
  if(_v_ERROR)
    message(FATAL_ERROR "${_v_ERROR}")
  endif()
  # Normal variables shadow the (empty) cache entries for the rest of the
  # configuration, so the settings component compiles these values in.
  set(AgentVersion "${_v_VERSION}")
  set(AgentBuild "${_v_BUILD}")
  set(METRICSTEST_PACKAGE_VERSION "${_v_PACKAGE_VERSION}")
  message(STATUS "metricstest version ${AgentVersion}, build ${AgentBuild}, "
                 "package ${METRICSTEST_PACKAGE_VERSION}")
endif()
