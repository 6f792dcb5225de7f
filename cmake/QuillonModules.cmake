# Shared compile settings and the helpers that module, test and benchmark folders call.

add_library(quillon_options INTERFACE)
target_compile_options(quillon_options INTERFACE -Wall -Wextra)
if(QUILLON_WERROR)
  target_compile_options(quillon_options INTERFACE -Werror)
endif()
if(QUILLON_SANITIZE)
  target_compile_options(quillon_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
  # Programs of the sanitizer build are linked at a fixed address. Position-independent, a unit test program
  # carried some four million relative relocations (the sanitizers' records of every global and every check
  # site, each pointing into the program), which the loader applied, writing every page of 100 MB of data, at
  # each of the thousands of starts ctest makes: about two seconds of CPU a start before the first test ran.
  target_link_options(quillon_options INTERFACE -fsanitize=address,undefined -no-pie)
endif()
# Debug information: "full" keeps the build type's own; "lines" (-g1) keeps line tables and function names,
# all a backtrace or a sanitizer report needs, for about a third less compile time and far smaller objects
# (scripts/test's choice).
set(QUILLON_DEBUG_INFO full CACHE STRING "Debug information: full or lines")
set_property(CACHE QUILLON_DEBUG_INFO PROPERTY STRINGS full lines)
if(QUILLON_DEBUG_INFO STREQUAL "lines")
  target_compile_options(quillon_options INTERFACE -g1)
endif()
target_include_directories(quillon_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(quillon_options INTERFACE QUILLON_VERSION="${PROJECT_VERSION}")

set(QUILLON_CORE_MODULES "" CACHE INTERNAL "")

# Unity builds: the .cpp files of a module of src/, or of a test folder, are compiled in batches, each batch one
# translation unit that includes its files one after the other. Every file parses the same headers (the
# standard library, nlohmann::json, fmt, GoogleTest, the modules') and instantiates the same templates, which
# is most of its compile time; a batch pays for that once. The price: fewer units to spread over the cores, a
# longer longest unit, and an edit to one file recompiles its whole batch. What a file puts at namespace scope
# therefore stays its own: its using-declarations and using-directives stand in a function body or in the
# file's own namespace, named after the file (quillon::modpack::update_steps_test in update_steps_test.cpp);
# a file-local name (anonymous namespace or static) outside that namespace is defined by no other file of the
# folder, not even as an overload; a file's own macros are #undef'd at its end. scripts/check-unity-scope checks
# the first two (ctest's lint.UnityScope). What two files share lives in a header of the folder.
# QUILLON_UNITY_BATCH: how many files go into one unit. Turn QUILLON_UNITY off to compile each file on its own,
# e.g. while editing one file over and over.
option(QUILLON_UNITY "Compile the modules and the test programs as unity builds (batches of files per unit)" ON)
set(QUILLON_UNITY_BATCH 8 CACHE STRING "Files per unity unit")

# quillon_unity(<target>): compiles the target's sources in unity batches when QUILLON_UNITY is on.
function(quillon_unity target)
  if(QUILLON_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUILLON_UNITY_BATCH})
  endif()
endfunction()

# quillon_module(<name> [DEPS <targets>...] [NO_CORE])
# Builds src/<name>/*.cpp into the static library quillon_<name> (alias quillon::<name>).
# Unless NO_CORE is given, the module becomes part of quillon_core.
function(quillon_module name)
  cmake_parse_arguments(ARG "NO_CORE" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(quillon_${name} STATIC ${sources})
    target_link_libraries(quillon_${name} PUBLIC quillon_options ${ARG_DEPS})
    quillon_unity(quillon_${name})
  else()
    # A module of headers only (or one whose first sources are still to come).
    add_library(quillon_${name} INTERFACE)
    target_link_libraries(quillon_${name} INTERFACE quillon_options ${ARG_DEPS})
  endif()
  add_library(quillon::${name} ALIAS quillon_${name})
  if(NOT ARG_NO_CORE)
    set(QUILLON_CORE_MODULES ${QUILLON_CORE_MODULES} quillon_${name} CACHE INTERNAL "")
  endif()
endfunction()

# quillon_test(<name> [DEPS <targets>...] [LABELS <labels>...] [SOURCES <files>...])
# One GoogleTest executable test_<name> from tests/<folder>/*.cpp (or SOURCES), its suites ctest's tests, with
# the tests' own main (tests/main.cpp: a mount table of the program's own).
# Tests labelled "unit" also run in the sanitizer build, which builds only the target quillon_unit_tests:
# every such executable with what it declares it runs (add_dependencies).
function(quillon_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    return()  # a test folder whose first files are still to come
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(test_${name} ${sources})
  if("unit" IN_LIST ARG_LABELS)
    if(NOT TARGET quillon_unit_tests)
      add_custom_target(quillon_unit_tests)
    endif()
    add_dependencies(quillon_unit_tests test_${name})
  endif()
  target_link_libraries(test_${name} PRIVATE quillon_options quillon_testkit ${ARG_DEPS} GTest::gmock quillon_test_main)
  quillon_unity(test_${name})
  # The test code itself is compiled at -O1 where the build type asks for more: the code under test keeps
  # the build's level (-O2 in scripts/test), and the tests' own code, mostly GoogleTest's macros over tables,
  # compiles about a fifth faster.
  target_compile_options(test_${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  quillon_test_suites(test_${name} PREFIX "${name}." LABELS ${ARG_LABELS})
endfunction()

# quillon_test_suites(<target> PREFIX <prefix> LABELS <labels>... [TIMEOUT <seconds>])
# Once the GoogleTest program <target> is built, one ctest test for each of its test suites,
# "<prefix><Suite>", running that suite's cases in one process (cmake/QuillonSuites.cmake writes them).
# A suite, not a case, is what ctest starts: a start of a unit test program costs a tenth of a second of CPU
# in the test build and more than a second under the sanitizers (loading, the sanitizers' tables, the leak
# check at exit), against a few milliseconds for most cases, and one process a suite runs some 3,500 cases
# in some 600 starts. A failing suite's output names its failing cases; one case alone runs with
# `<program> --gtest_filter=<Suite>.<Case>`.
function(quillon_test_suites target)
  cmake_parse_arguments(ARG "" "PREFIX;TIMEOUT" "LABELS" ${ARGN})
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  string(REPLACE ";" "," labels "${ARG_LABELS}")
  # A change to the script links the program again, so that its tests are written again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/QuillonSuites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -D program=$<TARGET_FILE:${target}>
                             -D working_dir=${CMAKE_CURRENT_BINARY_DIR} -D prefix=${ARG_PREFIX}
                             -D labels=${labels} -D timeout=${ARG_TIMEOUT}
                             -D results_dir=${CMAKE_BINARY_DIR}/test-results -D ctest_file=${ctest_file}
                             -P ${PROJECT_SOURCE_DIR}/cmake/QuillonSuites.cmake
                     BYPRODUCTS ${ctest_file}
                     VERBATIM)
  # Until the program is built, ctest finds one test that fails and says so.
  file(WRITE ${include_file}
       "if(EXISTS [==[${ctest_file}]==])\n"
       "  include([==[${ctest_file}]==])\n"
       "else()\n"
       "  add_test([==[${ARG_PREFIX}NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# quillon_bench(<name> SOURCES <files>... [DEPS <targets>...])
function(quillon_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE quillon_options ${ARG_DEPS} benchmark::benchmark)
endfunction()

# quillon_fuzz(<target> <test name> SOURCES <files>... [DEPS <targets>...] [INCLUDES <folders>...]
#              [SEEDS <folders>...])
# One libFuzzer target (with AddressSanitizer and UndefinedBehaviorSanitizer; clang only, else nothing but a
# warning) and the test labelled "fuzz" that runs it for a minute of wall time over a corpus folder of its own
# in the build tree (libFuzzer adds new inputs to the first folder) and the seed folders.
function(quillon_fuzz target test_name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;INCLUDES;SEEDS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "QUILLON_BUILD_FUZZ needs clang; the fuzz target ${target} is not built")
    return()
  endif()
  if(NOT TARGET quillon_fuzz)
    add_custom_target(quillon_fuzz)
  endif()
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${flags})
  target_link_options(${target} PRIVATE ${flags})
  target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${target} PRIVATE quillon_options ${ARG_DEPS})
  add_dependencies(quillon_fuzz ${target})

  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus-${target})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${test_name}
           COMMAND ${target} -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -max_len=65536 ${corpus} ${ARG_SEEDS})
  set_tests_properties(${test_name} PROPERTIES LABELS fuzz TIMEOUT 300
                       ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
