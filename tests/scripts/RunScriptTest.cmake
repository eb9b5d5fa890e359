# Runs one script test (see CMakeLists.txt): compile SOURCE into WORK once,
# run the unit in each run mode and compare output and status exactly.
string(REGEX REPLACE "\\.ks$" "" base "${SOURCE}")
if(NOT EXISTS "${base}.out")
  message(FATAL_ERROR "${SOURCE}: no expected output ${base}.out")
endif()
file(READ "${base}.out" expected)
set(expected_status 0)
if(EXISTS "${base}.status")
  file(READ "${base}.status" expected_status)
  string(STRIP "${expected_status}" expected_status)
endif()

get_filename_component(dir "${WORK}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
get_filename_component(name "${WORK}" NAME)
set(unit "${WORK}.kvb")
set(sources "")
if(EXISTS "${base}.parts")
  get_filename_component(source_dir "${SOURCE}" DIRECTORY)
  file(STRINGS "${base}.parts" parts)
  foreach(part IN LISTS parts)
    list(APPEND sources "${source_dir}/${part}")
  endforeach()
endif()
list(APPEND sources "${SOURCE}")
execute_process(COMMAND "${KVC}" -o "${unit}" ${sources}
                RESULT_VARIABLE compiled ERROR_VARIABLE compile_errors)
if(NOT compiled EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile:\n${compile_errors}")
endif()

set(failures "")
# The compiled modes run with and without the common-subexpression filters
# (-Dnocse), which must not change any output.
foreach(mode -Dinterp default -Ojit default+-Dnocse -Ojit+-Dnocse)
  set(args "")
  if(NOT mode STREQUAL "default")
    string(REPLACE "default+" "" args "${mode}")
    string(REPLACE "+" ";" args "${args}")
  endif()
  # The unit is run from its directory, so files a script writes stay there.
  execute_process(COMMAND "${KORVEX}" ${args} "${name}.kvb"
                  WORKING_DIRECTORY "${dir}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT out STREQUAL expected OR NOT status STREQUAL expected_status)
    string(APPEND failures "--- mode ${mode}: status ${status} (expected ${expected_status})\n"
                           "--- output:\n${out}--- expected:\n${expected}--- stderr:\n${err}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${SOURCE}:\n${failures}")
endif()
