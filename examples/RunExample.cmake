# Runs one example program (see CMakeLists.txt): compile SOURCE, run the unit
# from the examples directory with the arguments of expected/NAME.args in
# each run mode, and compare its output with expected/NAME.out.
get_filename_component(name "${SOURCE}" NAME_WE)
get_filename_component(dir "${SOURCE}" DIRECTORY)
file(READ "${dir}/expected/${name}.out" expected)
set(script_args "")
if(EXISTS "${dir}/expected/${name}.args")
  file(READ "${dir}/expected/${name}.args" script_args)
  string(STRIP "${script_args}" script_args)
  separate_arguments(script_args UNIX_COMMAND "${script_args}")
  list(PREPEND script_args --)
endif()
execute_process(COMMAND "${KVC}" -o "${WORK}/${name}.kvb" "${SOURCE}"
                RESULT_VARIABLE compiled ERROR_VARIABLE compile_errors)
if(NOT compiled EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile:\n${compile_errors}")
endif()
set(failures "")
foreach(mode -Dinterp default -Ojit)
  set(mode_args "")
  if(NOT mode STREQUAL "default")
    set(mode_args ${mode})
  endif()
  execute_process(COMMAND "${KORVEX}" ${mode_args} "${WORK}/${name}.kvb" ${script_args}
                  WORKING_DIRECTORY "${dir}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT out STREQUAL expected OR NOT status EQUAL 0)
    string(APPEND failures "--- mode ${mode}: status ${status}\n--- output:\n${out}"
                           "--- expected:\n${expected}--- stderr:\n${err}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${SOURCE}:\n${failures}")
endif()
