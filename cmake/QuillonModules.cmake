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

# quillon_module(<name> [DEPS <targets>...] [NO_CORE])
# Builds src/<name>/*.cpp into the static library quillon_<name> (alias quillon::<name>).
# Unless NO_CORE is given, the module becomes part of quillon_core.
function(quillon_module name)
  cmake_parse_arguments(ARG "NO_CORE" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(quillon_${name} STATIC ${sources})
    target_link_libraries(quillon_${name} PUBLIC quillon_options ${ARG_DEPS})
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
# One GoogleTest executable test_<name> from tests/<folder>/*.cpp (or SOURCES), discovered by ctest.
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
  target_link_libraries(test_${name} PRIVATE quillon_options quillon_testkit ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # Parameterised cases are named by their suite's name generator, never by a dump of the parameter's bytes.
  gtest_discover_tests(test_${name} PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60
                       TEST_PREFIX "${name}." NO_PRETTY_VALUES)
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
