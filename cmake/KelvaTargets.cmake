# One static library per package: sources are every src/**/*.cc that is not a test,
# fuzz target or benchmark; tests (*_test.cc) form one gtest binary per package.

# -Wextra's missing-field-initializers stays on: an aggregate built without one of its
# fields is a mistake unless the field's declaration gives it a default. g++ 12 warns for
# designated lists too, so a field that a list may leave out carries one (`{}`: none).
set(KELVA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
if(KELVA_WERROR)
  list(APPEND KELVA_WARNINGS -Werror)
endif()

function(kelva_apply_flags target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KELVA_WARNINGS}>)
  if(KELVA_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(KELVA_TEST_HOOKS)
    target_compile_definitions(${target} PUBLIC KELVA_TEST_HOOKS=1)
  endif()
endfunction()

# kelva_sort_sources(PREFIX [EXCLUDE regex] FILES ...): sets PREFIX_lib, PREFIX_test
# (*_test.cc), PREFIX_window_test (*_window_test.cc), PREFIX_slow_test (*_slow_test.cc)
# and PREFIX_bench (*_bench.cc) in the caller's scope; fuzz targets (*_fuzz.cc) and the
# files EXCLUDE matches go into none of them.
function(kelva_sort_sources prefix)
  cmake_parse_arguments(S "" "EXCLUDE" "FILES" ${ARGN})
  set(kinds lib test window_test slow_test bench)
  foreach(kind IN LISTS kinds)
    set(${kind} "")
  endforeach()
  foreach(s IN LISTS S_FILES)
    if(s MATCHES "_bench\\.cc$")
      list(APPEND bench ${s})
    elseif(s MATCHES "_window_test\\.cc$")
      list(APPEND window_test ${s})
    elseif(s MATCHES "_slow_test\\.cc$")
      list(APPEND slow_test ${s})
    elseif(s MATCHES "_test\\.cc$")
      list(APPEND test ${s})
    elseif(s MATCHES "_fuzz\\.cc$" OR (S_EXCLUDE AND s MATCHES "${S_EXCLUDE}"))
    else()
      list(APPEND lib ${s})
    endif()
  endforeach()
  foreach(kind IN LISTS kinds)
    set(${prefix}_${kind} ${${kind}} PARENT_SCOPE)
  endforeach()
endfunction()

# kelva_gtest_binary(NAME SOURCES ... LINK ... [INCLUDE ...] [DEFINES ...] [DEPENDS ...]
#                    PROPERTIES ...): one gtest executable (KELVA_SOURCE_DIR and
# KELVA_BINARY_DIR defined in it), its tests found by CTest with those PROPERTIES.
function(kelva_gtest_binary name)
  cmake_parse_arguments(T "" "" "SOURCES;LINK;INCLUDE;DEFINES;DEPENDS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_INCLUDE)
    target_include_directories(${name} PRIVATE ${T_INCLUDE})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KELVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KELVA_BINARY_DIR="${CMAKE_BINARY_DIR}" ${T_DEFINES})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  kelva_apply_flags(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${T_PROPERTIES})
endfunction()

# kelva_bench_binaries(SOURCES ... LINK ... [INCLUDE ...] [DEFINES ...] [DEPENDS ...]):
# each foo_bench.cc becomes its own bench_foo executable (Google Benchmark), with
# KELVA_SOURCE_DIR and KELVA_BINARY_DIR defined.
function(kelva_bench_binaries)
  cmake_parse_arguments(B "" "" "SOURCES;LINK;INCLUDE;DEFINES;DEPENDS" ${ARGN})
  foreach(b IN LISTS B_SOURCES)
    get_filename_component(stem ${b} NAME_WE)
    string(REGEX REPLACE "_bench$" "" stem ${stem})
    add_executable(bench_${stem} ${b})
    if(B_INCLUDE)
      target_include_directories(bench_${stem} PRIVATE ${B_INCLUDE})
    endif()
    target_link_libraries(bench_${stem} PRIVATE ${B_LINK} benchmark::benchmark benchmark::benchmark_main)
    target_compile_definitions(bench_${stem} PRIVATE
      KELVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KELVA_BINARY_DIR="${CMAKE_BINARY_DIR}" ${B_DEFINES})
    if(B_DEPENDS)
      add_dependencies(bench_${stem} ${B_DEPENDS})
    endif()
    kelva_apply_flags(bench_${stem})
  endforeach()
endfunction()

# kelva_package(NAME DIR [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [EXCLUDE regex])
# A package's testing/ folder (testing/include/ its headers, testing/src/ its sources)
# holds the fakes its tests and those of the packages above use: the library
# NAME_testing, built only with the tests or benchmarks and linked into none of the
# shipped targets.
function(kelva_package name)
  cmake_parse_arguments(P "" "EXCLUDE" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cc)
  kelva_sort_sources(src EXCLUDE "${P_EXCLUDE}" FILES ${srcs})
  set(lib_srcs ${src_lib})
  if(NOT lib_srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cc)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    set(lib_srcs ${stub})
  endif()
  add_library(${name} STATIC ${lib_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${P_DEPS} PRIVATE ${P_PRIVATE_DEPS})
  kelva_apply_flags(${name})

  set(testing_lib "")
  if((KELVA_BUILD_TESTS OR KELVA_BUILD_BENCH) AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/testing)
    file(GLOB_RECURSE testing_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/src/*.cc)
    set(testing_lib ${name}_testing)
    add_library(${testing_lib} STATIC ${testing_srcs})
    target_include_directories(${testing_lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/include)
    target_link_libraries(${testing_lib} PUBLIC ${name})
    kelva_apply_flags(${testing_lib})
  endif()

  # Every test of a package, window and slow ones included, is in its one test binary.
  set(test_srcs ${src_test} ${src_window_test} ${src_slow_test})
  if(KELVA_BUILD_TESTS AND test_srcs)
    kelva_gtest_binary(${name}_tests SOURCES ${test_srcs}
      INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/src
      LINK ${name} ${testing_lib} ${P_PRIVATE_DEPS} ${P_TEST_DEPS}
      PROPERTIES ENVIRONMENT "KELVA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()

  if(KELVA_BUILD_BENCH)
    kelva_bench_binaries(SOURCES ${src_bench} INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/src
                         LINK ${name} ${testing_lib} ${P_PRIVATE_DEPS} ${P_TEST_DEPS})
  endif()
endfunction()
