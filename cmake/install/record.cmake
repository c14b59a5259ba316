# Run by the install, last: writes ruzuvud-<version>.dist-info into the
# site-packages of each interpreter installed for (METADATA, INSTALLER and a
# RECORD of every file this install wrote, bin/ included) and removes what
# an earlier install's RECORD lists that this one did not write, through
# cmake/install/distinfo.py run by the prefix's own interpreter.  The files
# it writes join the install's manifest.  Given by the build:
# RZV_MODULE_VERSION; by choice.cmake: RZV_INSTALL_VERSIONS,
# RZV_INSTALL_EXE_<X.Y> and RZV_INSTALL_PLATFORM.  The wheel's
# build (RZV_STAGE_VERSION) writes the wheel's own instead.  The stand-in's
# distribution is <version>.dev0+standin, as its wheel's is (distinfo.py).

cmake_policy(VERSION 3.16)

if("$ENV{RZV_STAGE_VERSION}" STREQUAL "")
  set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(_sites)
  foreach(_ver ${RZV_INSTALL_VERSIONS})
    list(APPEND _sites "${_root}/lib/python${_ver}/site-packages")
  endforeach()
  list(GET RZV_INSTALL_VERSIONS 0 _ver)
  string(RANDOM LENGTH 12 _tag)
  set(_list "${_root}/.ruzuvud-install-${_tag}")
  string(REPLACE ";" "\n" _files "${CMAKE_INSTALL_MANIFEST_FILES}")
  file(WRITE "${_list}" "${_files}\n")
  get_filename_component(_here "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
  execute_process(
    COMMAND "${RZV_INSTALL_EXE_${_ver}}" -I -S "${_here}/distinfo.py" "${RZV_MODULE_VERSION}"
            "${RZV_INSTALL_PLATFORM}" "${_root}" "${_list}" ${_sites}
    OUTPUT_VARIABLE _written RESULT_VARIABLE _failed)
  file(REMOVE "${_list}")
  if(_failed)
    message(FATAL_ERROR "${RZV_INSTALL_EXE_${_ver}} could not write the distribution's "
            "metadata (${_failed})")
  endif()
  string(REPLACE "\n" ";" _written "${_written}")
  foreach(_file ${_written})
    if(NOT _file STREQUAL "")
      message(STATUS "Installing: ${_file}")
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_file}")
    endif()
  endforeach()
endif()
