# The options check, run by the ctest test `docs_options` in CMake's script
# mode with the built server:
#   cmake -DROOT=<source folder> -DSERVER=<pochta-server> -P cmake/check_docs_options.cmake
# `pochta-server --help` (the operator's options) and `--help-tests` (the
# options for tests and benchmarks) are the one source of the server's
# options and their defaults. The check runs both and fails, naming file and
# line, when
# - packaging/man/pochta-server.8.scd names a --option that --help does not
#   list, anywhere in the page (an option for tests included: the page is
#   the operator's), or states "(default X)" in an option's entry
#   (`*--name* ...` and its indented lines) where --help shows another;
# - docs/operating.md has a table row whose first cell names an option that
#   neither lists, or whose second cell (the default; "60, 30" for a row of
#   two options) differs from theirs; a row of an option for tests outside
#   the table for tests (the one after a line starting "For tests", up to
#   the next section), or of an operator's option in it; or names a
#   --option that neither lists in its text outside the sections about
#   other commands (pochtactl, several servers, benchmarks: kOtherSections);
# - an option of either has no table row in docs/operating.md.
# A default is compared by its first word: "900000 (15 min)" is 900000,
# "`pochta.db` (in the working directory)" is pochta.db. An option that
# --help shows without a default (a switch) is not compared.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT DEFINED SERVER)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -DSERVER=<pochta-server> "
                      "-P check_docs_options.cmake")
endif()
set(kOtherSections "Several servers" "pochtactl" "Benchmarks")

# The text of a file as a list of lines, line numbers exact: the characters
# CMake's lists treat specially are replaced first.
function(read_lines path result)
  file(READ ${path} text)
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()

# The first word of a stated default, markup taken off.
function(first_word text result)
  string(REGEX REPLACE "[`*_]" "" text "${text}")
  string(STRIP "${text}" text)
  string(REGEX MATCH "^[^ ),]+" word "${text}")
  set(${result} "${word}" PARENT_SCOPE)
endfunction()

# --- what --help and --help-tests say ------------------------------------------
# An option's line starts with two blanks and "--"; its help goes on in
# lines indented further. Joined per option, then "(default X". Sets the
# list `result` and default_<option> for each.
function(read_help flag result)
  execute_process(COMMAND ${SERVER} ${flag} OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "docs_options: ${SERVER} ${flag} failed (${status})")
  endif()
  string(REPLACE ";" "," help "${help}")
  string(REPLACE "\n" ";" help_lines "${help}")
  set(found "")
  set(current "")
  foreach(line IN LISTS help_lines)
    if(line MATCHES "^  (--[a-z0-9-]+)")
      set(current ${CMAKE_MATCH_1})
      list(APPEND found ${current})
      set(help_${current} "${line}")
    elseif(NOT current STREQUAL "" AND line MATCHES "^    ")
      string(STRIP "${line}" line)
      string(APPEND help_${current} " ${line}")
    else()
      set(current "")
    endif()
  endforeach()
  foreach(option IN LISTS found)
    set(word "")
    if(help_${option} MATCHES "\\(default ([^)]*)")
      first_word("${CMAKE_MATCH_1}" word)
    endif()
    set(default_${option} "${word}" PARENT_SCOPE)
  endforeach()
  set(${result} "${found}" PARENT_SCOPE)
endfunction()
read_help(--help options)
read_help(--help-tests test_options)
list(LENGTH options option_count)
if(option_count LESS 10)
  message(FATAL_ERROR "docs_options: only ${option_count} options read from ${SERVER} --help")
endif()
list(LENGTH test_options test_option_count)
if(test_option_count EQUAL 0)
  message(FATAL_ERROR "docs_options: no option read from ${SERVER} --help-tests")
endif()
foreach(option IN LISTS test_options)
  if(option IN_LIST options)
    message(FATAL_ERROR "docs_options: ${option} is in both --help and --help-tests")
  endif()
endforeach()

set(failures "")
# One failure, its parts joined.
macro(fail)
  string(CONCAT failure ${ARGN})
  list(APPEND failures "${failure}")
endmacro()

# A stated default against --help's (or --help-tests'); `where` names file
# and line.
macro(compare_default option stated where)
  first_word("${stated}" word)
  if(NOT default_${option} STREQUAL "" AND NOT word STREQUAL default_${option})
    list(APPEND failures
         "${where}: ${option} default \"${word}\", but the help shows \"${default_${option}}\"")
  endif()
endmacro()

# Every --option in `text` must be one --help lists, or with `tests_too`
# TRUE one of --help-tests.
macro(check_named text where tests_too)
  string(REGEX MATCHALL "--[a-z][a-z0-9-]*" named "${text}")
  foreach(option IN LISTS named)
    if(option IN_LIST options OR (${tests_too} AND option IN_LIST test_options))
      continue()
    endif()
    if(option IN_LIST test_options)
      fail("${where}: ${option} is an option for tests (--help-tests), "
           "not for this page")
    else()
      list(APPEND failures "${where}: ${option} is no option of pochta-server --help")
    endif()
  endforeach()
endmacro()

# --- the manual page ------------------------------------------------------------
set(page packaging/man/pochta-server.8.scd)
read_lines(${ROOT}/${page} lines)
set(number 0)
set(entry "")
set(defaults_read 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  check_named("${line}" "${page}:${number}" FALSE)
  if(line MATCHES "^\\*(--[a-z0-9-]+)\\*")
    set(entry ${CMAKE_MATCH_1})
  elseif(NOT line MATCHES "^\t")
    set(entry "")
  endif()
  if(NOT entry STREQUAL "" AND line MATCHES "\\(default ([^)]*)")
    compare_default(${entry} "${CMAKE_MATCH_1}" "${page}:${number}")
    math(EXPR defaults_read "${defaults_read} + 1")
  endif()
endforeach()
if(defaults_read EQUAL 0)
  list(APPEND failures "${page}: no option entry states \"(default X)\"")
endif()

# --- docs/operating.md ----------------------------------------------------------
set(doc docs/operating.md)
read_lines(${ROOT}/${doc} lines)
set(number 0)
set(other_section FALSE)
set(tests_table FALSE)
set(rows "")
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  set(where "${doc}:${number}")
  if(line MATCHES "^## (.*)$")
    set(other_section FALSE)
    set(tests_table FALSE)
    if(CMAKE_MATCH_1 IN_LIST kOtherSections)
      set(other_section TRUE)
    endif()
  elseif(line MATCHES "^For tests")
    set(tests_table TRUE)
  endif()
  set(first "")
  if(line MATCHES "^\\|([^|]*)\\|([^|]*)\\|")
    set(first "${CMAKE_MATCH_1}")
    set(second "${CMAKE_MATCH_2}")
  endif()
  if(first MATCHES "`--")
    string(REGEX MATCHALL "--[a-z][a-z0-9-]*" named "${first}")
    # Two options in a row state two defaults: "60, 30".
    string(REPLACE "," ";" stated "${second}")
    list(LENGTH named named_count)
    list(LENGTH stated stated_count)
    if(named_count GREATER 1 AND NOT named_count EQUAL stated_count)
      list(APPEND failures "${where}: ${named_count} options but ${stated_count} defaults")
    endif()
    set(index 0)
    foreach(option IN LISTS named)
      list(APPEND rows ${option})
      if(tests_table AND option IN_LIST options)
        fail("${where}: ${option} is an operator's option (--help), in the "
             "table for tests")
      elseif(NOT tests_table AND option IN_LIST test_options)
        fail("${where}: ${option} is an option for tests (--help-tests): its "
             "row belongs in the table after \"For tests\"")
      elseif(NOT option IN_LIST options AND NOT option IN_LIST test_options)
        fail("${where}: ${option} is no option of pochta-server --help or "
             "--help-tests")
      elseif(index LESS stated_count)
        list(GET stated ${index} value)
        compare_default(${option} "${value}" "${where}")
      endif()
      math(EXPR index "${index} + 1")
    endforeach()
  elseif(NOT other_section)
    check_named("${line}" "${where}" TRUE)
  endif()
endforeach()
foreach(option IN LISTS options test_options)
  if(NOT option IN_LIST rows)
    fail("${doc}: ${option} (in --help or --help-tests) has no row in a table "
         "of options")
  endif()
endforeach()

list(LENGTH failures failure_count)
if(failure_count GREATER 0)
  foreach(failure IN LISTS failures)
    message("${failure}")
  endforeach()
  message(FATAL_ERROR "docs_options: ${failure_count} options or defaults that "
                      "pochta-server --help and --help-tests do not show")
endif()
list(LENGTH rows row_count)
message("docs_options: ${option_count} options of --help and ${test_option_count} of "
        "--help-tests; ${row_count} table rows in ${doc} and ${defaults_read} defaults in ${page} "
        "agree with them")
