# Runs the generator into a temporary file and fails when the checked-in module differs from it.
execute_process(COMMAND ${TOOL} ${FRESH} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kelmo-wire-types failed (${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${FRESH} ${CHECKED_IN} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${CHECKED_IN} is not current: run `cmake --build build --target web-wire-types`")
endif()
