# Run as a script after a GoogleTest program is built (quillon_test_suites in QuillonModules.cmake): lists the
# program's test suites and writes one ctest test a suite, "<prefix><Suite>", that runs the suite's cases in
# one process (--gtest_filter=<Suite>.*). Each run writes GoogleTest's XML report to <results_dir>/<name>.xml,
# from which scripts/skipped-cases names the cases that skipped themselves: ctest counts a suite as passed when
# its cases passed or skipped.
#
# Variables: program, working_dir, prefix, labels (separated by ","), timeout (seconds, may be empty),
# results_dir, ctest_file (written).
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${program}" --gtest_list_tests
                WORKING_DIRECTORY "${working_dir}"
                TIMEOUT 60
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE listing_errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${program} --gtest_list_tests failed (${result}):\n${listing}${listing_errors}")
endif()

string(REPLACE "," ";" label_list "${labels}")
set(properties "LABELS [==[${label_list}]==] WORKING_DIRECTORY [==[${working_dir}]==]")
if(timeout)
  string(APPEND properties " TIMEOUT ${timeout}")
endif()

# A suite's line is its name and a dot, unindented (a type parameter's description may follow after "#"); its
# cases follow, indented. The only other unindented line is gtest_main's greeting; anything else stops the
# build rather than leave a suite out. Characters that would split or join list elements are replaced first:
# only the suites' names are kept, and they hold none.
string(REGEX REPLACE "[][;\\]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suites 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${prefix}${suite}")
    string(REPLACE "/" "_" report "${name}")
    string(APPEND script "add_test([==[${name}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==] "
                         "[==[--gtest_output=xml:${results_dir}/${report}.xml]==])\n")
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES ${properties})\n")
    math(EXPR suites "${suites} + 1")
  elseif(NOT line STREQUAL "" AND NOT line MATCHES "^ " AND NOT line MATCHES "^Running main\\(\\) from ")
    message(FATAL_ERROR "${program} --gtest_list_tests: a line that names no suite: ${line}")
  endif()
endforeach()
if(suites EQUAL 0)
  message(FATAL_ERROR "${program} lists no test suite:\n${listing}")
endif()
file(WRITE "${ctest_file}" "${script}")
