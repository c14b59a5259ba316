# Run by the install, first: decides which interpreters' modules and which
# platform go into the prefix, and says so.  Given by the build:
#   RZV_BUILT_VERSIONS   the interpreters the build is configured for (3.11;3.12)
#   RZV_BUILT_PLATFORMS  standin, and coreclr when the build has the real runtime
#   RZV_MODULE_<X.Y>     the module's file for interpreter X.Y
#   RZV_KNOWN_MINORS     the minor versions the build can make one for (5;6;...;12)
#   RZV_KNOWN_VERSIONS   the same, said ("3.5 to 3.12")
# Sets RZV_INSTALL_VERSIONS, RZV_INSTALL_EXE_<X.Y> (the prefix's interpreter
# of each) and RZV_INSTALL_PLATFORM, and makes
# CMAKE_INSTALL_PREFIX absolute (a relative one is taken from the current
# folder, as the user means it, for every rule after this one).

cmake_policy(VERSION 3.16)

if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
  execute_process(COMMAND pwd OUTPUT_VARIABLE _cwd OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _pwd_failed)
  if(_pwd_failed OR NOT IS_ABSOLUTE "${_cwd}")
    message(FATAL_ERROR "the prefix ${CMAKE_INSTALL_PREFIX} is relative, and the current "
            "folder is not known: give an absolute prefix")
  endif()
  get_filename_component(CMAKE_INSTALL_PREFIX "${_cwd}/${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
endif()

# The platform, first: a refusal of it leaves the prefix as it was.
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

set(_bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")

# The interpreters of the prefix: bin/python<X.Y>, each RZV_INSTALL_EXE_<X.Y>.
file(GLOB _found RELATIVE "${_bin}" "${_bin}/python3.*")
set(_prefix_versions)
foreach(_name ${_found})
  if(_name MATCHES "^python(3\\.[0-9]+)$")
    list(APPEND _prefix_versions "${CMAKE_MATCH_1}")
    set(RZV_INSTALL_EXE_${CMAKE_MATCH_1} "${_bin}/${_name}")
  endif()
endforeach()
# A venv made by an interpreter started as python or python3 before 3.9
# (pyenv's, say) has bin/python and bin/python3 alone: its interpreter is
# bin/python, of the version its pyvenv.cfg gives, as the venv itself has it.
set(_cfg "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/pyvenv.cfg")
if(NOT _prefix_versions AND EXISTS "${_bin}/python" AND EXISTS "${_cfg}")
  file(STRINGS "${_cfg}" _cfg_version REGEX "^version(_info)? *= *3\\.[0-9]+")
  if(_cfg_version MATCHES "= *(3\\.[0-9]+)")
    set(_prefix_versions "${CMAKE_MATCH_1}")
    set(RZV_INSTALL_EXE_${CMAKE_MATCH_1} "${_bin}/python")
  endif()
endif()

set(_built)
foreach(_ver ${RZV_BUILT_VERSIONS})
  if(EXISTS "${RZV_MODULE_${_ver}}")
    list(APPEND _built "${_ver}")
  endif()
endforeach()

set(_stage "$ENV{RZV_STAGE_VERSION}")
if(NOT _stage STREQUAL "")
  # the wheel's build: one interpreter's install into a folder of its own
  set(_prefix_versions "${_stage}")
  set(RZV_INSTALL_EXE_${_stage} "${_bin}/python${_stage}")
elseif(NOT _prefix_versions)
  message(FATAL_ERROR "the prefix ${CMAKE_INSTALL_PREFIX} holds no Python interpreter "
          "(bin/python3.X): give the prefix of the interpreter that is to import the module, "
          "a venv made with python3.X -m venv --copies ${CMAKE_INSTALL_PREFIX} or the "
          "interpreter's own installation (sys.prefix)")
endif()
set(RZV_INSTALL_VERSIONS)
foreach(_ver ${_prefix_versions})
  if(_ver IN_LIST _built)
    list(APPEND RZV_INSTALL_VERSIONS "${_ver}")
  elseif(_ver IN_LIST RZV_BUILT_VERSIONS)
    message(FATAL_ERROR "the prefix's interpreter ${RZV_INSTALL_EXE_${_ver}} has no module in the "
            "build yet: build what its install needs first (scripts/build --for ${_ver})")
  elseif(NOT _ver MATCHES "^3\\.([0-9]+)$" OR NOT CMAKE_MATCH_1 IN_LIST RZV_KNOWN_MINORS)
    message(FATAL_ERROR "the prefix's interpreter ${RZV_INSTALL_EXE_${_ver}} is not one the build "
            "is configured for (${RZV_BUILT_VERSIONS}), nor one it can be: the module is built "
            "for Python ${RZV_KNOWN_VERSIONS}")
  else()
    message(FATAL_ERROR "the prefix's interpreter ${RZV_INSTALL_EXE_${_ver}} is not one the build "
            "is configured for (${RZV_BUILT_VERSIONS}): configure it with "
            "-DRZV_PYTHON_VERSIONS=${_ver}, or build what its install needs (scripts/build "
            "--for ${_ver})")
  endif()
endforeach()

if(RZV_INSTALL_PLATFORM STREQUAL "coreclr")
  set(_what "the real .NET runtime")
else()
  set(_what "the stand-in platform")
endif()
string(REPLACE ";" ", " _versions "${RZV_INSTALL_VERSIONS}")
message(STATUS "Installing quarel.ruzuvud for Python ${_versions} on ${_what} "
        "(RUZUVUD_PLATFORM=${RZV_INSTALL_PLATFORM})")
