# Warning flags shared by every target of the project.
set(KORVEX_WARNING_FLAGS
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wcast-align
    -Wno-unused-parameter -Wno-missing-field-initializers)
# -Wshadow=local is g++'s; clang (the fuzz build) has no such option.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KORVEX_WARNING_FLAGS -Wshadow=local)
endif()
if(KORVEX_WERROR)
  list(APPEND KORVEX_WARNING_FLAGS -Werror)
endif()

# korvex_target_warnings(target): applies the project's warnings to a target.
function(korvex_target_warnings target)
  target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:${KORVEX_WARNING_FLAGS}>
      $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
endfunction()

# korvex_library(name SOURCES ... [DEPS ...]): one subsystem library.
function(korvex_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  korvex_target_warnings(${name})
endfunction()
