# One folder is one package: qm_package() declares the library built from the
# folder's sources and the test binaries built from its *_test.cc files.
#
#   qm_package(DEPS base fmt::fmt)
#
# The target is named after the folder's path below the repository root with
# "/" replaced by "_" (internal/backoff -> internal_backoff). Sources are every
# *.cc that is not a test, a benchmark or a fuzz target. Tests named
# *_integration_test.cc form a second binary labelled "integration" (real
# sockets, processes and files); tests named *_concurrency_test.cc (threads and
# locks) form a third, labelled "concurrency" so that the ThreadSanitizer build
# can pick them out; the rest are labelled "unit". Extra test-only
# dependencies go after TEST_DEPS.
include_guard(GLOBAL)
include(GoogleTest)

function(qm_target_name out dir)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${dir}")
  string(REPLACE "/" "_" name "${rel}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

function(qm_package)
  cmake_parse_arguments(PKG "" "" "DEPS;TEST_DEPS" ${ARGN})
  qm_target_name(name "${CMAKE_CURRENT_SOURCE_DIR}")

  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  list(FILTER sources EXCLUDE REGEX "_(test|bench|fuzz)\\.cc$")
  file(GLOB unit_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc")
  set(integration_tests ${unit_tests})
  set(concurrency_tests ${unit_tests})
  list(FILTER unit_tests EXCLUDE REGEX "_(integration|concurrency)_test\\.cc$")
  list(FILTER integration_tests INCLUDE REGEX "_integration_test\\.cc$")
  list(FILTER concurrency_tests INCLUDE REGEX "_concurrency_test\\.cc$")

  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC qm_options ${PKG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE qm_options ${PKG_DEPS})
  endif()

  if(NOT QM_BUILD_TESTS)
    return()
  endif()
  if(unit_tests)
    qm_test_binary(${name}_test unit "${unit_tests}" ${name} ${PKG_TEST_DEPS})
  endif()
  if(integration_tests)
    qm_test_binary(${name}_integration_test integration "${integration_tests}"
                   ${name} ${PKG_TEST_DEPS})
  endif()
  if(concurrency_tests)
    qm_test_binary(${name}_concurrency_test concurrency "${concurrency_tests}"
                   ${name} ${PKG_TEST_DEPS})
  endif()
endfunction()

function(qm_test_binary target label sources)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gmock GTest::gmock_main)
  # A sanitizer build runs several times slower; the firmware boot under
  # the emulator needs well over two minutes there.
  set(timeout 120)
  if(QM_SANITIZE OR QM_TSAN)
    set(timeout 300)
  endif()
  gtest_discover_tests(${target}
    NO_PRETTY_TYPES NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT ${timeout})
endfunction()

# qm_benchmark(name source DEPS ...): a Google Benchmark binary, built but
# never run by the test suite.
function(qm_benchmark name source)
  cmake_parse_arguments(BENCH "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${source})
  target_link_libraries(bench_${name} PRIVATE qm_options ${BENCH_DEPS}
                        benchmark::benchmark benchmark::benchmark_main)
endfunction()

# qm_fuzz_target(name source DEPS ...): a libFuzzer target, built only when
# QM_FUZZ is on (clang).
function(qm_fuzz_target name source)
  cmake_parse_arguments(FUZZ "" "" "DEPS" ${ARGN})
  if(NOT QM_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${source})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE qm_options ${FUZZ_DEPS})
endfunction()
