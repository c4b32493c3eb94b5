# kelmo_library(NAME DEPS... [TEST_DIR dir] [EXCLUDE regex] [TEST_DEPS...] [TEST_INCLUDES...]): a static
# library from NAME/src/**/*.cpp (less the sources EXCLUDE matches) with public headers in NAME/include, and
# one test executable from the tests folder (NAME/tests unless TEST_DIR names another) registered with CTest.
function(kelmo_library name)
  cmake_parse_arguments(ARG "" "TEST_DIR;EXCLUDE" "DEPS;TEST_DEPS;TEST_INCLUDES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  # An executable's entry point stays out of the library.
  list(FILTER sources EXCLUDE REGEX "/src/main\\.cpp$")
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  add_library(${name} STATIC ${sources} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(NOT ARG_TEST_DIR)
    set(ARG_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${ARG_TEST_DIR}/*.cpp)
  if(tests)
    add_executable(${name}-tests ${tests})
    target_include_directories(${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${ARG_TEST_DIR} ${ARG_TEST_INCLUDES})
    target_link_libraries(${name}-tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest_main GTest::gmock)
    kelmo_test_settings(${name}-tests)
  endif()
endfunction()

# The settings every test executable shares: the test support library (`kelmo-test-support/`), where the
# sources and the build are, and its tests in CTest, labelled with the executable's name (`ctest -L
# kelmo-core-tests` runs one executable's tests).
function(kelmo_test_settings target)
  target_link_libraries(${target} PRIVATE kelmo-test-support)
  target_compile_definitions(${target} PRIVATE KELMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             KELMO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${target} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "KELMO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" LABELS ${target})
endfunction()

# kelmo_test_runs(TEST PROGRAM...): the test executable TEST starts these programs, so they are built before
# it links; its sources still compile at once. (A target dependency would hold every object of TEST until
# the programs, and all they link, were built.)
function(kelmo_test_runs test)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${test} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()
