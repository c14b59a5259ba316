# The wrapper generator: runs codegen/generate.py over api/ into
# ${CMAKE_BINARY_DIR}/generated whenever api/ or codegen/ change.
#
# Included by the root CMakeLists.txt after the interpreters are known; sets
#   RZV_GENERATED_MODULE_SOURCES   generated C++ of the module (every interpreter)
#   RZV_GENERATED_STANDIN_SOURCES  generated stand-in CLR classes (the stand-in assembly)
#   RZV_GENERATED_DIR              the output folder (its include/ holds rzvgen/*.h)
# and defines rzv_codegen_attach(), called once every target exists.
#
# The output list is known at configure time (--list-outputs); a change of
# api/ or codegen/ reconfigures, so that added or removed types change it.

set(RZV_CODEGEN_DIR "${CMAKE_SOURCE_DIR}/codegen")
set(RZV_API_DIR "${CMAKE_SOURCE_DIR}/api")
set(RZV_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")

if(DEFINED RZV_PY_311_EXE)
  set(RZV_CODEGEN_PYTHON "${RZV_PY_311_EXE}")
else()
  list(GET RZV_PY_TAGS 0 _rzv_first_tag)
  set(RZV_CODEGEN_PYTHON "${RZV_PY_${_rzv_first_tag}_EXE}")
endif()

file(GLOB RZV_API_FILES CONFIGURE_DEPENDS "${RZV_API_DIR}/*.api" "${RZV_API_DIR}/*.arrays")
file(GLOB RZV_CODEGEN_FILES CONFIGURE_DEPENDS "${RZV_CODEGEN_DIR}/*.py"
     "${RZV_CODEGEN_DIR}/rzvgen/*.py")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RZV_API_FILES}
             ${RZV_CODEGEN_FILES})

set(_rzv_codegen_command "${RZV_CODEGEN_PYTHON}" "${RZV_CODEGEN_DIR}/generate.py"
    --api "${RZV_API_DIR}" --out "${RZV_GENERATED_DIR}" --display-root api)
# Generated at configure time too, so that every listed source exists when
# the build files are written (other folders' targets compile some of them).
execute_process(COMMAND ${_rzv_codegen_command}
                OUTPUT_QUIET ERROR_VARIABLE _rzv_errors RESULT_VARIABLE _rzv_rc)
if(NOT _rzv_rc EQUAL 0)
  message(FATAL_ERROR "codegen: the description in api/ has errors:\n${_rzv_errors}")
endif()
execute_process(COMMAND ${_rzv_codegen_command} --list-outputs
                OUTPUT_VARIABLE _rzv_outputs ERROR_VARIABLE _rzv_errors
                RESULT_VARIABLE _rzv_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _rzv_rc EQUAL 0)
  message(FATAL_ERROR "codegen: the description in api/ has errors:\n${_rzv_errors}")
endif()

set(RZV_GENERATED_MODULE_SOURCES "")
set(RZV_GENERATED_STANDIN_SOURCES "")
set(_rzv_generated_files "")
string(REPLACE "\n" ";" _rzv_lines "${_rzv_outputs}")
foreach(_line ${_rzv_lines})
  string(REGEX MATCH "^([a-z]+) (.*)$" _m "${_line}")
  set(_kind "${CMAKE_MATCH_1}")
  set(_path "${CMAKE_MATCH_2}")
  list(APPEND _rzv_generated_files "${_path}")
  if(_kind STREQUAL "module")
    list(APPEND RZV_GENERATED_MODULE_SOURCES "${_path}")
  elseif(_kind STREQUAL "standin")
    list(APPEND RZV_GENERATED_STANDIN_SOURCES "${_path}")
  endif()
endforeach()

# The generator rewrites only the files whose content changed, so that an
# edit of one type rebuilds only what depends on it; the stamp records the
# run.
set(_rzv_stamp "${RZV_GENERATED_DIR}/codegen.stamp")
add_custom_command(
  OUTPUT "${_rzv_stamp}"
  BYPRODUCTS ${_rzv_generated_files}
  COMMAND ${_rzv_codegen_command}
  COMMAND ${CMAKE_COMMAND} -E touch "${_rzv_stamp}"
  DEPENDS ${RZV_API_FILES} ${RZV_CODEGEN_FILES}
  COMMENT "Generating the wrappers from api/"
  VERBATIM)
add_custom_target(rzv_codegen DEPENDS "${_rzv_stamp}")

# Gives every module target the generated headers, and adds the generator's
# own tests.  (The stand-in builds the generated CLR classes itself:
# standin/CMakeLists.txt.)
function(rzv_codegen_attach)
  foreach(_target ${ARGN})
    add_dependencies(${_target} rzv_codegen)
    target_include_directories(${_target} PRIVATE "${RZV_GENERATED_DIR}/include")
  endforeach()
  if(RZV_BUILD_TESTS)
    add_test(NAME codegen
             COMMAND "${RZV_CODEGEN_PYTHON}" -m unittest discover
                     -s "${CMAKE_SOURCE_DIR}/tests/codegen" -t "${CMAKE_SOURCE_DIR}/tests/codegen")
    # The compiler and include folders that tests/codegen compiles generated
    # fixtures with ("|"-separated, as the list separator is taken).
    list(GET RZV_PY_TAGS 0 _cc_tag)
    set(_cc_args "-I${CMAKE_SOURCE_DIR}/include|-I${CMAKE_SOURCE_DIR}/standin/include|-I${RZV_PY_${_cc_tag}_INCLUDE}")
    set_tests_properties(codegen PROPERTIES
      ENVIRONMENT "PYTHONPATH=${RZV_CODEGEN_DIR};RZV_API_DIR=${RZV_API_DIR};RZV_CXX=${CMAKE_CXX_COMPILER};RZV_CXX_ARGS=${_cc_args}")
  endif()
endfunction()
