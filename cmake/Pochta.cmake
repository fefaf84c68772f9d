# Shared build helpers: warning flags, sanitizers, and pochta_test(), which
# turns one test source into one ctest entry in a single line.

add_compile_options(-Wall -Wextra -Wpedantic)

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

# pochta_std_library(name SOURCES...) declares a library that may use the C++
# standard library only. It links nothing of Qt, so a stray Qt include fails.
function(pochta_std_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# pochta_test(name SOURCES src... [LIBS lib...] [ENV VAR=VALUE...] [LABELS l...])
# One test executable, one ctest entry. Tests that need a display get
# QT_QPA_PLATFORM=offscreen through ENV.
find_package(GTest REQUIRED)
function(pochta_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
