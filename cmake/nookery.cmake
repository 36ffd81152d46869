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
# GoogleTest executable registered with ctest under its own name. The answers it gets from the
# service are logged for the check against the OpenAPI document (tests/docs, api_responses_test).
set(NOOKERY_RESPONSE_LOG ${PROJECT_BINARY_DIR}/tests/responses/log)
function(nookery_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "NOOKERY_SOURCE_DIR=${PROJECT_SOURCE_DIR};NOOKERY_BINARY_DIR=${PROJECT_BINARY_DIR};NOOKERY_RESPONSE_LOG=${NOOKERY_RESPONSE_LOG}"
    FIXTURES_REQUIRED api_responses)
endfunction()

# The include-layer check (tools/include_layers.py) reads which folder builds which target and what
# each target links from ${PROJECT_BINARY_DIR}/module_map.tsv, written once every directory is
# configured: one line per target with its name, type, folder, sources and link libraries.
function(_nookery_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _nookery_collect_targets(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_nookery_write_module_map)
  _nookery_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(lines "root\t${PROJECT_SOURCE_DIR}\n")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
      set(sources "")
    elseif(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      get_target_property(links ${target} LINK_LIBRARIES)
      get_target_property(sources ${target} SOURCES)
    else()
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    if(NOT links)
      set(links "")
    endif()
    string(APPEND lines "target\t${target}\t${type}\t${dir}\t${sources}\t${links}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/module_map.tsv "${lines}")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _nookery_write_module_map)
