# Shared build helpers: warning flags, sanitizers, pochta_layer(), which links
# a layer's target as cmake/layers.txt says, and pochta_test(), which turns
# one test source into one ctest entry in a single line.

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)

# Fuzzing: every library the fuzz targets link is instrumented for coverage
# and built with the sanitizers; fuzz/CMakeLists.txt adds libFuzzer's main.
if(POCHTA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "POCHTA_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(POCHTA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # gcc leaves the check of real numbers converted to integers out of
  # "undefined" (clang has it in); the colour conversions need it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fsanitize=float-cast-overflow)
    add_link_options(-fsanitize=float-cast-overflow)
  endif()
endif()

# Layers. cmake/layers.txt is the one table of which layer may use which;
# the ctest test `layering` checks the includes against it, and
# pochta_layer(target layer) makes the build follow it: the target (a
# library or an executable, already declared) gets src/ on its include path
# and links exactly the libraries of the layers its row names (the library of
# layer x is pochta_x) and the outside libraries it names. So a layer that
# does not name Qt links no Qt, and a stray Qt include in it fails the build.
include(layers)
pochta_read_layers(${PROJECT_SOURCE_DIR}/cmake/layers.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                       ${PROJECT_SOURCE_DIR}/cmake/layers.txt)

function(pochta_layer target layer)
  if(NOT layer IN_LIST POCHTA_LAYERS)
    message(FATAL_ERROR "pochta_layer(${target} ${layer}): no such layer in cmake/layers.txt")
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  foreach(used IN LISTS POCHTA_LAYER_${layer}_USES)
    target_link_libraries(${target} PUBLIC pochta_${used})
  endforeach()
  foreach(library IN LISTS POCHTA_LAYER_${layer}_OUTSIDE)
    if(library MATCHES "^Qt(.+)$")
      target_link_libraries(${target} PUBLIC Qt6::${CMAKE_MATCH_1})
    elseif(library STREQUAL "sqlite")
      target_link_libraries(${target} PUBLIC PkgConfig::SQLITE3)
    elseif(library STREQUAL "sodium")
      target_link_libraries(${target} PUBLIC PkgConfig::SODIUM)
    elseif(library STREQUAL "libpq")
      target_link_libraries(${target} PUBLIC PkgConfig::LIBPQ)
    elseif(library STREQUAL "asio")
      # Header only; standalone, without the deprecated interfaces.
      target_compile_definitions(${target} PRIVATE ASIO_STANDALONE ASIO_NO_DEPRECATED)
      target_link_libraries(${target} PUBLIC Threads::Threads)
    endif()
  endforeach()
endfunction()

# pochta_test(name SOURCES src... [LIBS lib...] [ENV VAR=VALUE...] [LABELS l...])
# One test executable, one ctest entry. Tests that need a display get
# QT_QPA_PLATFORM=offscreen through ENV.
#
# Precompiled headers: the test framework, the standard library and (for the
# window and end-to-end tests) Qt Widgets are most of a test's compile time,
# and there are many tests of one source each. So a precompiled header is
# compiled once in a small donor target and reused by every test whose
# compile flags and definitions are the donor's (the compiler refuses a
# header made with other definitions): one donor per folder for the tests
# without Qt, whose flags are the same; with Qt, one per folder and set of
# libraries, as Qt's modules each add a definition.
find_package(GTest REQUIRED)
set(POCHTA_TEST_PCH_STUB ${PROJECT_BINARY_DIR}/pochta_test_pch.cpp)
file(WRITE ${POCHTA_TEST_PCH_STUB} "// The donor of the tests' precompiled header.\n")
function(pochta_test_pch result libs)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(donor pochta_test_pch_${folder})
  set(headers <gtest/gtest.h> <gmock/gmock.h> <algorithm> <chrono> <functional> <map> <memory>
              <optional> <string> <string_view> <thread> <vector>)
  if(libs MATCHES "Qt6::|pochta_ui|pochta_app|pochta_link_qt|pochta_richtext")
    string(MD5 key "${libs}")
    string(SUBSTRING ${key} 0 8 key)
    set(donor ${donor}_qt_${key})
    list(APPEND headers <QtWidgets/QtWidgets>)
  endif()
  if(NOT TARGET ${donor})
    add_library(${donor} STATIC ${POCHTA_TEST_PCH_STUB})
    target_link_libraries(${donor} PRIVATE ${libs} GTest::gtest GTest::gmock)
    target_precompile_headers(${donor} PRIVATE ${headers})
  endif()
  set(${result} ${donor} PARENT_SCOPE)
endfunction()

function(pochta_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  pochta_test_pch(donor "${T_LIBS}")
  target_precompile_headers(${name} REUSE_FROM ${donor})
  # gcc 12 loses the system-header status of what comes from a precompiled
  # header, and its bounds checks of memory copies then warn about
  # std::string's own inlined copies (false positives in libstdc++). The
  # tests alone use precompiled headers; AddressSanitizer checks their
  # bounds when they run.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                                           -Wno-stringop-overread)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
