# zd_add_package_dirs(<folder>): add_subdirectory for every <folder>/<pkg>/CMakeLists.txt,
# in name order.
function(zd_add_package_dirs parent)
  file(GLOB lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${parent}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l ${lists})
    get_filename_component(d ${l} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()

# zd_add_test(<name> SOURCES ... LIBS ...): one GoogleTest binary = one CTest test.
# Test binaries run in their own scratch working directory (tests/support).
function(zd_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zd_testsupport GTest::gtest GTest::gmock)
  zd_use_test_pch(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TZ=Asia/Shanghai;ZD_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZD_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  # A fresh checkout has no timings of earlier runs, so CTest starts the tests
  # in folder order and a long attack sweep (minutes of Chromium or sqlmap)
  # could start last and run on its own. Started first, the short tests fill
  # in beside it.
  if(name MATCHES "_sweep_test$")
    set_tests_properties(${name} PROPERTIES COST 1000)
  endif()
endfunction()

# zd_test_pch_target(): the target zd_test_pch whose precompiled header (GoogleTest,
# nlohmann-json, the standard library) every test program reuses. GCC only:
# clang refuses a precompiled header built with other macro definitions, and
# the test programs differ in theirs.
function(zd_test_pch_target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(anchor ${CMAKE_CURRENT_BINARY_DIR}/zd_test_pch.cpp)
  if(NOT EXISTS ${anchor})
    file(WRITE ${anchor} "// The precompiled header's own translation unit.\n")
  endif()
  add_library(zd_test_pch OBJECT ${anchor})
  target_link_libraries(zd_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json Threads::Threads)
  # -pthread defines _REENTRANT, which the C library's headers read: the header
  # and every user of it must agree on it, and some tests get it from their
  # libraries' flags.
  target_compile_options(zd_test_pch PRIVATE -pthread)
  target_precompile_headers(zd_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <algorithm> <atomic> <chrono> <cstdint> <filesystem> <fstream> <functional> <map>
    <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <vector>)
endfunction()

# zd_use_test_pch(<target>): compile <target> with the tests' precompiled header.
function(zd_use_test_pch target)
  if(TARGET zd_test_pch)
    target_precompile_headers(${target} REUSE_FROM zd_test_pch)
    target_compile_options(${target} PRIVATE -pthread)
  endif()
endfunction()

# zd_package(<name> [ALIAS ns::name] [LIBS ...]): a library of every .cpp in the
# current folder. Packages with no source yet define nothing.
function(zd_package name)
  cmake_parse_arguments(P "" "ALIAS" "LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_library(${name} ${sources})
  if(P_ALIAS)
    add_library(${P_ALIAS} ALIAS ${name})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${P_LIBS} PRIVATE ${P_PRIVATE_LIBS})
endfunction()

# Every baselib library that exists, for packages that stand on all of them.
function(zd_all_baselib out)
  set(libs)
  file(GLOB dirs RELATIVE ${PROJECT_SOURCE_DIR}/baselib ${PROJECT_SOURCE_DIR}/baselib/*)
  foreach(d ${dirs})
    if(TARGET baselib_${d})
      list(APPEND libs baselib_${d})
    endif()
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# Every web package library that exists (web/<pkg>/ defines target <pkg>).
function(zd_all_web out)
  set(libs)
  file(GLOB dirs RELATIVE ${PROJECT_SOURCE_DIR}/web ${PROJECT_SOURCE_DIR}/web/*)
  foreach(d ${dirs})
    if(TARGET ${d})
      list(APPEND libs ${d})
    endif()
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# zd_test_cost(<seconds> <test> ...): how long the tests run on a two-core
# machine. CTest starts the costliest tests first; on a fresh checkout it has
# no timings of earlier runs, and a long test started last would run on its
# own at the end while the other core idles.
function(zd_test_cost seconds)
  set_tests_properties(${ARGN} PROPERTIES COST ${seconds})
endfunction()

# zd_heavy_module_tests(<test> ...): tests that start the payment and SMS
# module programs. Those load some forty shared libraries at every start
# (libcurl's), and the sanitizer build makes that slower still; beside a
# full set of parallel tests a start can then miss the modules' fixed 2 s
# announcement limit. Such a test counts as half the machine's processors,
# so CTest runs it beside at most as many tests again: four on eight
# processors. On two it counts as one: run alone there, these tests kept
# the other processor idle for much of five minutes of the suite.
include(ProcessorCount)
ProcessorCount(ZD_HOST_PROCESSORS)  # the processors this run may use (taskset counts)
function(zd_heavy_module_tests)
  math(EXPR half "${ZD_HOST_PROCESSORS} / 2")
  if(half LESS 1)
    set(half 1)
  endif()
  set_tests_properties(${ARGN} PROPERTIES PROCESSORS ${half})
endfunction()

# zd_glob_tests(<prefix> LIBS ...): every <name>_test.cpp of the current folder
# becomes the test binary <prefix><name>_test.
function(zd_glob_tests prefix)
  cmake_parse_arguments(G "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    zd_add_test(${prefix}${n} SOURCES ${t} LIBS ${G_LIBS})
  endforeach()
endfunction()
