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
    elseif(library STREQUAL "openssl")
      target_link_libraries(${target} PUBLIC OpenSSL::SSL OpenSSL::Crypto)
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
