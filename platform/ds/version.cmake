# The version, from the host project's project() in the top-level
# CMakeLists.txt, which the DS build then depends on: a changed version
# configures it again on its next build.
#   brindlewick_project_version(<top-level CMakeLists.txt> <variable>)
# As a script (cmake -DPROJECT_FILE=... -DEXPECTED=... [-DDS_BUILD=...] -P),
# checks that the version read is EXPECTED and that a configured DS build in
# DS_BUILD reconfigures when that file changes.
function(brindlewick_project_version file out)
  file(STRINGS ${file} _project REGEX "^project\\(Brindlewick ")
  if(NOT _project MATCHES " VERSION ([0-9]+(\\.[0-9]+)*)")
    message(FATAL_ERROR "no version in the project() of ${file}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  brindlewick_project_version(${PROJECT_FILE} _version)
  if(NOT _version STREQUAL EXPECTED)
    message(FATAL_ERROR "the DS build would take version ${_version}, the project is ${EXPECTED}")
  endif()
  if(DS_BUILD AND EXISTS ${DS_BUILD}/build.ninja)
    file(READ ${DS_BUILD}/build.ninja _rules)
    string(FIND "${_rules}" "${PROJECT_FILE}" _at)
    if(_at EQUAL -1)
      message(FATAL_ERROR "the DS build in ${DS_BUILD} does not configure again when "
                          "${PROJECT_FILE} changes")
    endif()
  endif()
  message(STATUS "the DS build takes version ${_version} from ${PROJECT_FILE}")
endif()
