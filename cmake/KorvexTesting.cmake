# Helpers for the test tree. GoogleTest comes from the system (libgtest-dev).
if(KORVEX_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# korvex_gtest(name SOURCES ... [DEPS ...]): a GoogleTest executable whose
# tests are registered with CTest one by one.
function(korvex_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  korvex_target_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
