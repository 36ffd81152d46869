# nookery_library(NAME SOURCES a.cpp ... DEPS lib ...)
# One static library per module; headers are included as "internal/<module>/<file>.hpp"
# from the project root, so nothing climbs with "../".
function(nookery_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# nookery_test(NAME SOURCES a.cpp ... DEPS lib ... [LABELS unit|db|http|smtp])
# GoogleTest executable registered with ctest under its own name.
function(nookery_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "NOOKERY_SOURCE_DIR=${PROJECT_SOURCE_DIR};NOOKERY_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
