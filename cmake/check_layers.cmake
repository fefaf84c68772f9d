# The layering check, run by the ctest test `layering` in CMake's script
# mode on the source tree (nothing needs to be built):
#   cmake -DROOT=<source folder> -P cmake/check_layers.cmake
# Reads every #include of every file under src/ and server/ and fails,
# naming file and line, when cmake/layers.txt does not allow it: an include
# of a layer the file's row does not name, of an outside library it does not
# name, or of a file of ours that is in no layer; and a file that is in no
# layer itself.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P check_layers.cmake")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
pochta_read_layers(${ROOT}/cmake/layers.txt)

# The layer of a path below ROOT: the row whose folder or file holds it most
# closely; empty when none does.
function(layer_of path result)
  set(best "")
  set(best_length 0)
  foreach(layer IN LISTS POCHTA_LAYERS)
    foreach(held IN LISTS POCHTA_LAYER_${layer}_PATHS)
      string(LENGTH "${held}" length)
      if((path STREQUAL held OR path MATCHES "^${held}/") AND length GREATER best_length)
        set(best ${layer})
        set(best_length ${length})
      endif()
    endforeach()
  endforeach()
  set(${result} "${best}" PARENT_SCOPE)
endfunction()

# The outside library an angle-bracket header belongs to, "" for a standard
# or system header. Qt headers count for any Qt module.
function(outside_of header result)
  set(library "")
  if(header MATCHES "^(Q[A-Za-z0-9]*|Qt[A-Za-z]*/.*)$")
    set(library Qt)
  elseif(header MATCHES "^asio([./].*)?$")
    set(library asio)
  elseif(header STREQUAL "sqlite3.h")
    set(library sqlite)
  elseif(header STREQUAL "sodium.h" OR header MATCHES "^sodium/")
    set(library sodium)
  elseif(header MATCHES "^(libpq-fe|libpq/.*|pg_config.*|postgres_ext)\\.h$")
    set(library libpq)
  elseif(header MATCHES "^openssl/")
    set(library openssl)
  elseif(header MATCHES "^(gtest|gmock|benchmark)/")
    set(library test)
  endif()
  set(${result} "${library}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${ROOT} LIST_DIRECTORIES false
     ${ROOT}/src/*.h ${ROOT}/src/*.hpp ${ROOT}/src/*.cpp ${ROOT}/src/*.cc
     ${ROOT}/server/*.h ${ROOT}/server/*.hpp ${ROOT}/server/*.cpp ${ROOT}/server/*.cc)
list(SORT files)

set(failures "")
set(includes_read 0)
foreach(file IN LISTS files)
  layer_of("${file}" layer)
  if(layer STREQUAL "")
    list(APPEND failures "${file}: in no layer of cmake/layers.txt")
    continue()
  endif()
  set(allowed ${layer} ${POCHTA_LAYER_${layer}_USES})
  set(outside_allowed "")
  foreach(library IN LISTS POCHTA_LAYER_${layer}_OUTSIDE)
    if(library MATCHES "^Qt")
      list(APPEND outside_allowed Qt)
    else()
      list(APPEND outside_allowed ${library})
    endif()
  endforeach()

  # One list entry per line: the characters that CMake's lists treat
  # specially are replaced first, so line numbers stay exact.
  file(READ ${ROOT}/${file} text)
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    math(EXPR includes_read "${includes_read} + 1")
    set(bracket "${CMAKE_MATCH_1}")
    set(header "${CMAKE_MATCH_2}")
    set(where "${file}:${number}")

    # A file of ours, by its path below src/ or below the top.
    set(target "")
    if(EXISTS ${ROOT}/src/${header} AND NOT IS_DIRECTORY ${ROOT}/src/${header})
      set(target src/${header})
    elseif(EXISTS ${ROOT}/${header} AND NOT IS_DIRECTORY ${ROOT}/${header})
      set(target ${header})
    endif()
    if(NOT target STREQUAL "")
      layer_of("${target}" used)
      if(used STREQUAL "")
        list(APPEND failures "${where}: ${layer} includes ${header}, which is in no layer")
      elseif(NOT used IN_LIST allowed)
        list(APPEND failures "${where}: ${layer} may not include ${header} (layer ${used})")
      endif()
      continue()
    endif()
    if(bracket STREQUAL "\"")
      list(APPEND failures "${where}: ${layer} includes \"${header}\", which is no file of a layer")
      continue()
    endif()
    outside_of("${header}" library)
    if(NOT library STREQUAL "" AND NOT library IN_LIST outside_allowed)
      list(APPEND failures "${where}: ${layer} may not include <${header}> (${library})")
    endif()
  endforeach()
endforeach()

list(LENGTH files file_count)
list(LENGTH failures failure_count)
if(failure_count GREATER 0)
  foreach(failure IN LISTS failures)
    message("${failure}")
  endforeach()
  message(FATAL_ERROR "layering: ${failure_count} forbidden includes or files "
                      "(allowed: cmake/layers.txt)")
endif()
message("layering: ${includes_read} includes in ${file_count} files, all allowed "
        "by cmake/layers.txt")
