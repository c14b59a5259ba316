# Finds every CPython from 3.5 to 3.12 on the machine and records, per minor
# version, its executable, include folder and extension suffix.
#
#   RZV_PY_TAGS              list of tags such as 36 311 312
#   RZV_PY_<tag>_EXE         interpreter executable
#   RZV_PY_<tag>_VERSION     "3.11"
#   RZV_PY_<tag>_INCLUDE     the interpreter's C API headers
#   RZV_PY_<tag>_SUFFIX      extension suffix (".cpython-311-x86_64-linux-gnu.so")
#
# RZV_PYTHON_VERSIONS (a ;-list such as "3.11;3.12") restricts the search.

# scripts/pyrun reads this line to name the versions a build can make.
set(_rzv_minors 5 6 7 8 9 10 11 12)
set(RZV_PY_TAGS "")

if(DEFINED ENV{PYENV_ROOT})
  set(_rzv_pyenv_root "$ENV{PYENV_ROOT}")
else()
  set(_rzv_pyenv_root "$ENV{HOME}/.pyenv")
endif()

foreach(_minor ${_rzv_minors})
  set(_ver "3.${_minor}")
  if(RZV_PYTHON_VERSIONS AND NOT _ver IN_LIST RZV_PYTHON_VERSIONS)
    continue()
  endif()
  set(_exe "")
  file(GLOB _candidates LIST_DIRECTORIES false
       "${_rzv_pyenv_root}/versions/${_ver}.*/bin/python${_ver}")
  list(SORT _candidates COMPARE NATURAL ORDER DESCENDING)
  foreach(_c ${_candidates})
    if(NOT _exe)
      set(_exe "${_c}")
    endif()
  endforeach()
  if(NOT _exe)
    unset(_rzv_found CACHE)
    find_program(_rzv_found NAMES "python${_ver}" NO_CACHE
                 PATHS /usr/bin /usr/local/bin NO_DEFAULT_PATH)
    if(NOT _rzv_found)
      find_program(_rzv_found NAMES "python${_ver}" NO_CACHE)
    endif()
    if(_rzv_found)
      set(_exe "${_rzv_found}")
    endif()
    unset(_rzv_found CACHE)
  endif()
  if(NOT _exe)
    continue()
  endif()
  execute_process(
    COMMAND "${_exe}" -c
      "import sys, sysconfig; v=sys.version_info; print('%d.%d' % v[:2]); print(sysconfig.get_paths()['include']); print(sysconfig.get_config_var('EXT_SUFFIX') or sysconfig.get_config_var('SO'))"
    OUTPUT_VARIABLE _out RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    continue()
  endif()
  string(REPLACE "\n" ";" _lines "${_out}")
  list(GET _lines 0 _got)
  list(GET _lines 1 _inc)
  list(GET _lines 2 _suffix)
  if(NOT _got STREQUAL _ver OR NOT EXISTS "${_inc}/Python.h")
    continue()
  endif()
  set(_tag "3${_minor}")
  list(APPEND RZV_PY_TAGS ${_tag})
  set(RZV_PY_${_tag}_EXE "${_exe}")
  set(RZV_PY_${_tag}_VERSION "${_ver}")
  set(RZV_PY_${_tag}_INCLUDE "${_inc}")
  set(RZV_PY_${_tag}_SUFFIX "${_suffix}")
  message(STATUS "CPython ${_ver}: ${_exe}")
endforeach()

if(NOT RZV_PY_TAGS)
  message(FATAL_ERROR "no CPython between 3.5 and 3.12 found")
endif()

# rzv_python_extension(<target> <tag> <module name> <output folder> SOURCES ...
#                      [LIBRARIES ...] [INCLUDES ...])
# Builds one extension module against the full C API of interpreter <tag>.
# Its object files are its own: nothing is shared between interpreters.
function(rzv_python_extension target tag modname outdir)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;INCLUDES;DEFINES" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${ARG_INCLUDES} "${RZV_PY_${tag}_INCLUDE}")
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINES})
  if(ARG_LIBRARIES)
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${modname}"
    SUFFIX "${RZV_PY_${tag}_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY "${outdir}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
