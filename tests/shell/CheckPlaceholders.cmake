# Regenerates the placeholder classes into OUTPUT and fails when they differ
# from the COMMITTED source (run images/shell/placeholders/generate.cmake).
get_filename_component(generator "${TABLE}" DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -DTABLE=${TABLE} -DOUTPUT=${OUTPUT} -P ${generator}/generate.cmake
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "generating the placeholder classes failed")
endif()
file(READ "${OUTPUT}" generated)
file(READ "${COMMITTED}" committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "${COMMITTED} is not what ${TABLE} gives: regenerate it with\n"
                      "  cmake -DTABLE=${TABLE} -DOUTPUT=${COMMITTED} -P ${generator}/generate.cmake")
endif()
