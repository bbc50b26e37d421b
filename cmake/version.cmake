# The agent's version, build string and package version.
#
# The version has one source: the top entry of debian/changelog,
#
#   metricstest (1.0.0) bookworm; urgency=medium
#
# which gives the Debian package its version too (dpkg-buildpackage reads the
# same line). From it:
#
#   METRICSTEST_PACKAGE_VERSION   the entry's version without an epoch
#                                 ("2:1.4.0-3" gives "1.4.0-3"), as Debian's
#                                 file names carry it: the packages' and the
#                                 release files' names use it
#   AgentVersion                  the upstream part, without the epoch and the
#                                 Debian revision ("1.4.0"): --version and the
#                                 HTTP user agent
#
# Where the changelog is missing or its top line is not an entry (a tree cut
# out of the source without debian/), the version comes from the nearest git
# tag that reads [v]MAJOR.MINOR.PATCH, and is "0.0.0" without one.
#
# AgentBuild, the build information, is the git commit (12 hex digits), "0"
# without git. Each of the three, given on the command line
# (-DAgentVersion=1.4.0 -DAgentBuild=ci-812 -DMETRICSTEST_PACKAGE_VERSION=...),
# is used as given; a package version not given follows a given AgentVersion.
#
# `cmake -P cmake/version.cmake` prints the package version, for scripts and
# make (release file names).
#
# The values are taken when CMake configures; a change of the changelog, a new
# commit or tag makes the build configure again.

# Parses the text of a Debian changelog. Sets <prefix>_VERSION (the upstream
# version) and <prefix>_PACKAGE_VERSION (the whole version without the epoch)
# from its first line, both empty when that line is not a changelog entry.
function(metricstest_changelog_version prefix text)
  set(upstream "")
  set(package "")
  string(FIND "${text}" "\n" eol)
  string(SUBSTRING "${text}" 0 ${eol} first)
  # package (version) distribution...; urgency=...
  if(first MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([0-9]+:)?([0-9][A-Za-z0-9.+~:-]*)\\) [^;]+;")
    set(package "${CMAKE_MATCH_2}")
    set(upstream "${package}")
    # The Debian revision is what follows the last hyphen.
    if(upstream MATCHES "^(.*)-[A-Za-z0-9.+~]+$")
      set(upstream "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${prefix}_VERSION "${upstream}" PARENT_SCOPE)
  set(${prefix}_PACKAGE_VERSION "${package}" PARENT_SCOPE)
endfunction()

# Derives the three values from the changelog's version (empty when there is
# none), from what git said (empty texts when it said nothing) and from the
# values given by hand (empty when not given). Sets <prefix>_VERSION,
# <prefix>_BUILD and <prefix>_PACKAGE_VERSION in the caller's scope, and
# <prefix>_ERROR to a message when the package version is not a valid Debian
# version (else to the empty text).
function(metricstest_derive_version prefix changelog_version changelog_package
         describe commit given_version given_build given_package)
  # describe is `git describe --tags --always --long`: <tag>-<n>-g<hash>
  # when a version tag is reachable, else the bare abbreviated hash.
  set(tag_version "")
  if(describe MATCHES "^v?([0-9]+\\.[0-9]+\\.[0-9]+[A-Za-z0-9.~+]*)-([0-9]+)-g[0-9a-f]+$")
    set(tag_version "${CMAKE_MATCH_1}")
  endif()

  if(NOT "${given_version}" STREQUAL "")
    set(version "${given_version}")
  elseif(NOT "${changelog_version}" STREQUAL "")
    set(version "${changelog_version}")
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
  elseif(NOT "${given_version}" STREQUAL "" OR "${changelog_package}" STREQUAL "")
    # A pre-release written 1.4.0-beta becomes 1.4.0~beta, which sorts
    # before 1.4.0 as it should (a "-" would start a Debian revision).
    string(REPLACE "-" "~" package "${version}")
  else()
    set(package "${changelog_package}")
  endif()

  # A Debian version (without its epoch) starts with a digit and holds only
  # letters, digits and . + ~ -, and no hyphen at either end of the upstream
  # part.
  set(error "")
  if(NOT package MATCHES "^[0-9][A-Za-z0-9.+~-]*$" OR package MATCHES "-$")
    string(CONCAT error "package version \"${package}\" is not a valid "
      "Debian version; set METRICSTEST_PACKAGE_VERSION or AgentVersion")
  endif()

  set(${prefix}_VERSION "${version}" PARENT_SCOPE)
  set(${prefix}_BUILD "${build}" PARENT_SCOPE)
  set(${prefix}_PACKAGE_VERSION "${package}" PARENT_SCOPE)
  set(${prefix}_ERROR "${error}" PARENT_SCOPE)
endfunction()

# Asks git, when there is a checkout, and makes the build configure again when
# HEAD moves (commit, checkout) or a tag is made.
function(metricstest_git_facts source_dir describe_var commit_var)
  set(describe "")
  set(commit "")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${source_dir}/.git")
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" rev-parse --short=12 HEAD
      WORKING_DIRECTORY "${source_dir}"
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
      WORKING_DIRECTORY "${source_dir}"
      OUTPUT_VARIABLE describe OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT CMAKE_SCRIPT_MODE_FILE)
      foreach(what HEAD logs/HEAD packed-refs refs/tags)
        execute_process(
          COMMAND "${GIT_EXECUTABLE}" rev-parse --git-path ${what}
          WORKING_DIRECTORY "${source_dir}"
          OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(path AND NOT IS_ABSOLUTE "${path}")
          set(path "${source_dir}/${path}")
        endif()
        if(path AND EXISTS "${path}")
          set_property(DIRECTORY "${source_dir}" APPEND PROPERTY
            CMAKE_CONFIGURE_DEPENDS "${path}")
        endif()
      endforeach()
    endif()
  endif()
  set(${describe_var} "${describe}" PARENT_SCOPE)
  set(${commit_var} "${commit}" PARENT_SCOPE)
endfunction()

# The three values of the source tree SOURCE_DIR and the given ones, as
# metricstest_derive_version sets them.
function(metricstest_version prefix source_dir given_version given_build given_package)
  set(changelog "${source_dir}/debian/changelog")
  set(text "")
  if(EXISTS "${changelog}")
    file(READ "${changelog}" text LIMIT 4096)
    if(NOT CMAKE_SCRIPT_MODE_FILE)
      set_property(DIRECTORY "${source_dir}" APPEND PROPERTY
        CMAKE_CONFIGURE_DEPENDS "${changelog}")
    endif()
  endif()
  metricstest_changelog_version(_cl "${text}")
  metricstest_git_facts("${source_dir}" _describe _commit)
  metricstest_derive_version(_v "${_cl_VERSION}" "${_cl_PACKAGE_VERSION}"
    "${_describe}" "${_commit}" "${given_version}" "${given_build}" "${given_package}")
  foreach(what VERSION BUILD PACKAGE_VERSION ERROR)
    set(${prefix}_${what} "${_v_${what}}" PARENT_SCOPE)
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # cmake -P cmake/version.cmake: the package version on standard output.
  get_filename_component(_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  metricstest_version(_v "${_root}" "" "" "")
  if(_v_ERROR)
    message(FATAL_ERROR "${_v_ERROR}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${_v_PACKAGE_VERSION}")
elseif(NOT CMAKE_SCRIPT_MODE_FILE)
  set(METRICSTEST_PACKAGE_VERSION "" CACHE STRING
      "Debian version of the packages, without an epoch (empty: debian/changelog's)")
  metricstest_version(_v "${PROJECT_SOURCE_DIR}"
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
