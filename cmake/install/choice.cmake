# Run by the install, first: decides which interpreters' modules and which
# platform go into the prefix, and says so.  Given by the build:
#   RZV_BUILT_VERSIONS   the interpreters the build is configured for (3.11;3.12)
#   RZV_BUILT_PLATFORMS  standin, and coreclr when the build has the real runtime
#   RZV_MODULE_<X.Y>     the module's file for interpreter X.Y
# Sets RZV_INSTALL_VERSIONS and RZV_INSTALL_PLATFORM.

cmake_policy(VERSION 3.16)

set(_bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")

# The interpreters of the prefix: bin/python<X.Y>.
file(GLOB _found RELATIVE "${_bin}" "${_bin}/python3.*")
set(_prefix_versions)
foreach(_name ${_found})
  if(_name MATCHES "^python(3\\.[0-9]+)$")
    list(APPEND _prefix_versions "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(_built)
foreach(_ver ${RZV_BUILT_VERSIONS})
  if(EXISTS "${RZV_MODULE_${_ver}}")
    list(APPEND _built "${_ver}")
  endif()
endforeach()

if(_prefix_versions)
  set(RZV_INSTALL_VERSIONS)
  foreach(_ver ${_prefix_versions})
    if(_ver IN_LIST _built)
      list(APPEND RZV_INSTALL_VERSIONS "${_ver}")
    elseif(_ver IN_LIST RZV_BUILT_VERSIONS)
      message(FATAL_ERROR "the prefix's interpreter ${_bin}/python${_ver} has no module in the "
              "build yet: build it first (scripts/build)")
    else()
      message(FATAL_ERROR "the prefix's interpreter ${_bin}/python${_ver} is not one the build "
              "is configured for (${RZV_BUILT_VERSIONS}): configure it with "
              "-DRZV_PYTHON_VERSIONS=${_ver}")
    endif()
  endforeach()
else()
  set(RZV_INSTALL_VERSIONS ${_built})
  if(NOT RZV_INSTALL_VERSIONS)
    message(FATAL_ERROR "the build has made no module yet: build it first (scripts/build)")
  endif()
endif()

# The host takes the folder of the executable as the kernel names it
# (/proc/self/exe), links resolved: an interpreter that is a link (a venv
# made without --copies) looks for the runtime beside its target.
foreach(_ver ${RZV_INSTALL_VERSIONS})
  set(_exe "${_bin}/python${_ver}")
  if(IS_SYMLINK "${_exe}")
    get_filename_component(_real "${_exe}" REALPATH)
    get_filename_component(_real_dir "${_real}" DIRECTORY)
    get_filename_component(_bin_real "${_bin}" REALPATH)
    if(NOT _real_dir STREQUAL _bin_real)
      message(WARNING "${_exe} is a link to ${_real}: the module looks for its runtime and "
              "assembly in ${_real_dir}, the folder of the executable the link names, not in "
              "${_bin}.  Make the venv with --copies (python${_ver} -m venv --copies "
              "${CMAKE_INSTALL_PREFIX}) and install again.")
    endif()
  endif()
endforeach()

set(RZV_INSTALL_PLATFORM "$ENV{RUZUVUD_PLATFORM}")
if(RZV_INSTALL_PLATFORM STREQUAL "")
  if("coreclr" IN_LIST RZV_BUILT_PLATFORMS)
    set(RZV_INSTALL_PLATFORM coreclr)
  else()
    set(RZV_INSTALL_PLATFORM standin)
  endif()
elseif(NOT RZV_INSTALL_PLATFORM MATCHES "^(standin|coreclr)$")
  message(FATAL_ERROR "RUZUVUD_PLATFORM=${RZV_INSTALL_PLATFORM}: the platforms are standin and "
          "coreclr")
elseif(NOT RZV_INSTALL_PLATFORM IN_LIST RZV_BUILT_PLATFORMS)
  message(FATAL_ERROR "RUZUVUD_PLATFORM=coreclr: the build is configured without the real "
          "runtime (-DRZV_CORECLR=OFF)")
endif()
if(RZV_INSTALL_PLATFORM STREQUAL "coreclr")
  set(_what "the real .NET runtime")
else()
  set(_what "the stand-in platform")
endif()
string(REPLACE ";" ", " _versions "${RZV_INSTALL_VERSIONS}")
message(STATUS "Installing quarel.ruzuvud for Python ${_versions} on ${_what} "
        "(RUZUVUD_PLATFORM=${RZV_INSTALL_PLATFORM})")
