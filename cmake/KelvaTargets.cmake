# One static library per package: sources are every src/**/*.cc that is not a test,
# fuzz target or benchmark; tests (*_test.cc) form one gtest binary per package.

set(KELVA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
    -Wno-missing-field-initializers)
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

# kelva_package(NAME DIR [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [EXCLUDE regex])
function(kelva_package name)
  cmake_parse_arguments(P "" "EXCLUDE" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cc)
  set(lib_srcs "")
  set(test_srcs "")
  set(bench_srcs "")
  foreach(s IN LISTS srcs)
    if(s MATCHES "_test\\.cc$")
      list(APPEND test_srcs ${s})
    elseif(s MATCHES "_bench\\.cc$")
      list(APPEND bench_srcs ${s})
    elseif(s MATCHES "_fuzz\\.cc$")
    elseif(P_EXCLUDE AND s MATCHES "${P_EXCLUDE}")
    else()
      list(APPEND lib_srcs ${s})
    endif()
  endforeach()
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

  if(KELVA_BUILD_TESTS AND test_srcs)
    add_executable(${name}_tests ${test_srcs})
    target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name}_tests PRIVATE ${name} ${P_PRIVATE_DEPS} ${P_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      KELVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KELVA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    kelva_apply_flags(${name}_tests)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KELVA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()

  # Each foo_bench.cc becomes its own bench_foo executable (Google Benchmark).
  if(KELVA_BUILD_BENCH)
    foreach(b IN LISTS bench_srcs)
      get_filename_component(stem ${b} NAME_WE)
      string(REGEX REPLACE "_bench$" "" stem ${stem})
      add_executable(bench_${stem} ${b})
      target_include_directories(bench_${stem} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
      target_link_libraries(bench_${stem} PRIVATE ${name} ${P_PRIVATE_DEPS} ${P_TEST_DEPS}
                            benchmark::benchmark benchmark::benchmark_main)
      target_compile_definitions(bench_${stem} PRIVATE
        KELVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KELVA_BINARY_DIR="${CMAKE_BINARY_DIR}")
      kelva_apply_flags(bench_${stem})
    endforeach()
  endif()
endfunction()
