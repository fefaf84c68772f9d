# The nick rule check, run by the ctest test `docs_nick_rule` in CMake's
# script mode with the built pochtactl:
#   cmake -DROOT=<source folder> -DCTL=<pochtactl> -P cmake/check_nick_rule.cmake
# The rule a new nick meets is stated in one place of the code (kNickRule,
# server/wire/nick.h), which pochtactl prints when adduser refuses a nick.
# The check takes it from there and fails unless docs/operating.md and
# pochtactl(8) state it word for word (white space and the page's markup
# escapes aside), so the documents cannot drift from the rule or each other.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT DEFINED CTL)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -DCTL=<pochtactl> "
                      "-P check_nick_rule.cmake")
endif()

# The nick is checked before any database is opened.
set(refused "pochtactl: the nick x@y is refused. ")
execute_process(COMMAND ${CTL} --db ${ROOT}/no-such-folder/pochta.db adduser x@y
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE said)
string(FIND "${said}" "${refused}" at)
if(NOT status EQUAL 1 OR NOT at EQUAL 0)
  message(FATAL_ERROR "docs_nick_rule: pochtactl adduser x@y gave ${status}: ${said}")
endif()
string(LENGTH "${refused}" skip)
string(SUBSTRING "${said}" ${skip} -1 rule)
string(STRIP "${rule}" rule)

set(failures 0)
foreach(doc docs/operating.md packaging/man/pochtactl.8.scd)
  file(READ ${ROOT}/${doc} text)
  string(REPLACE "\\_" "_" text "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(FIND "${text}" "${rule}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "docs_nick_rule: ${doc} does not state the rule pochtactl prints:\n"
                       "  ${rule}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "docs_nick_rule: ${failures} documents differ from the rule")
endif()
message("docs_nick_rule: docs/operating.md and pochtactl(8) state the rule: ${rule}")
