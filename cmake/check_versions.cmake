# The versions check, run by the ctest test `versions` in CMake's script mode
# with the built programs:
#   cmake -DROOT=<source folder> -DVERSION=<project version>
#         -DPROGRAMS=<name>=<path>|<name>=<path>... -P cmake/check_versions.cmake
# The project's VERSION (CMakeLists.txt) is the one version: CPack gives it to
# the packages, and the programs print it from src/protocol/version.cpp.in.
# The check fails when
# - a program's --version, run without a display (DISPLAY, WAYLAND_DISPLAY
#   and QT_QPA_PLATFORM unset), does not print exactly "<name> <VERSION>" and
#   exit 0, or its --help does not exit 0 listing --help and --version;
# - the newest entry of packaging/debian/changelog, which the packages carry,
#   names another version.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT DEFINED VERSION OR NOT DEFINED PROGRAMS)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -DVERSION=<version> "
                      "-DPROGRAMS=<name>=<path>|... -P check_versions.cmake")
endif()

set(failures "")
# One failure, its parts joined.
macro(fail)
  string(CONCAT failure ${ARGN})
  list(APPEND failures "${failure}")
endmacro()
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  if(NOT program MATCHES "^([^=]+)=(.+)$")
    message(FATAL_ERROR "versions: cannot read \"${program}\" as NAME=PATH")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(path ${CMAKE_MATCH_2})
  foreach(option --version --help)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                            --unset=QT_QPA_PLATFORM ${path} ${option}
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 30)
    if(NOT status EQUAL 0)
      list(APPEND failures "${name} ${option} exited with ${status}: ${err}")
    elseif(option STREQUAL "--version" AND NOT out STREQUAL "${name} ${VERSION}\n")
      list(APPEND failures "${name} --version printed \"${out}\", not \"${name} ${VERSION}\"")
    elseif(option STREQUAL "--help" AND NOT (out MATCHES "--help" AND out MATCHES "--version"))
      list(APPEND failures "${name} --help lists no --help and --version: ${out}")
    endif()
  endforeach()
endforeach()

file(STRINGS ${ROOT}/packaging/debian/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^pochta \\(([^)]+)\\)")
  list(APPEND failures "packaging/debian/changelog: cannot read the version in \"${newest}\"")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  fail("packaging/debian/changelog: the newest entry is ${CMAKE_MATCH_1}, "
       "but the project's VERSION is ${VERSION}")
endif()

list(LENGTH failures failure_count)
if(failure_count GREATER 0)
  foreach(failure IN LISTS failures)
    message("${failure}")
  endforeach()
  message(FATAL_ERROR "versions: ${failure_count} programs or files disagree with ${VERSION}")
endif()
list(LENGTH programs program_count)
message("versions: ${program_count} programs and the changelog say ${VERSION}")
