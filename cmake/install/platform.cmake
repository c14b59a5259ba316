# Run by the install after the modules: copies the platform that
# RZV_INSTALL_PLATFORM names (choice.cmake) into the prefix's bin/, the
# folder of the interpreter, where the host's defaults find the runtime
# folder and the application folder.  Given by the build: the built files
# (RZV_STANDIN_*, RZV_CORECLR_*), the runtime's own folder
# RZV_CORECLR_FRAMEWORK and the strip program RZV_STRIP.
#
#   stand-in                           real runtime
#   bin/libcoreclr.so (stand-in)       bin/libcoreclr.so and the framework's
#                                      other files
#   bin/libquarel.embed.coreclrwrap.so, bin/libquarel.embed.coreclrwrap.debug.so
#   bin/WrpInterop.Quarel.Ruzuvud.dll  bin/WrpInterop.Quarel.Ruzuvud.dll (C#)
#   (the stand-in's ELF assembly)
#                                      bin/native/libstandin-clr.so
#                                      bin/native/WrpInterop.Quarel.Ruzuvud.so
#   bin/native/libcoreclr.so -> ../libcoreclr.so
#                                      bin/native/libcoreclr.so -> libstandin-clr.so
#
# bin/native/libcoreclr.so is the stand-in runtime that quarel.mirrorlib
# links by that name, so that the module's siblings, the host and the C#
# side share one instance of it.

cmake_policy(VERSION 3.16)

set(_bin "${CMAKE_INSTALL_PREFIX}/bin")
set(_native "${_bin}/native")
set(_dest_native "$ENV{DESTDIR}${_native}")
set(_built)  # the installed copies of what the build made, to strip

function(_rzv_copy folder file)
  cmake_parse_arguments(ARG "" "RENAME" "" ${ARGN})
  if(ARG_RENAME)
    set(_name "${ARG_RENAME}")
  else()
    get_filename_component(_name "${file}" NAME)
  endif()
  file(INSTALL DESTINATION "${folder}" TYPE FILE FILES "${file}" RENAME "${_name}"
       USE_SOURCE_PERMISSIONS)
  set(_built ${_built} "$ENV{DESTDIR}${folder}/${_name}" PARENT_SCOPE)
endfunction()

# A link inside bin/native/, listed in the install's manifest as a copied
# file is.
function(_rzv_link target name)
  file(MAKE_DIRECTORY "${_dest_native}")
  message(STATUS "Installing: ${_dest_native}/${name} -> ${target}")
  file(CREATE_LINK "${target}" "${_dest_native}/${name}" SYMBOLIC)
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${_dest_native}/${name}"
      PARENT_SCOPE)
endfunction()

if(RZV_INSTALL_PLATFORM STREQUAL "coreclr")
  file(GLOB _framework LIST_DIRECTORIES false "${RZV_CORECLR_FRAMEWORK}/*")
  file(INSTALL DESTINATION "${_bin}" FILES ${_framework} USE_SOURCE_PERMISSIONS)
  _rzv_copy("${_bin}" "${RZV_CORECLR_WRAP}")
  _rzv_copy("${_bin}" "${RZV_CORECLR_WRAP_DEBUG}")
  file(INSTALL DESTINATION "${_bin}" TYPE FILE FILES "${RZV_CORECLR_ASSEMBLY}")
  _rzv_copy("${_native}" "${RZV_STANDIN_RUNTIME}" RENAME libstandin-clr.so)
  _rzv_copy("${_native}" "${RZV_STANDIN_ASSEMBLY}" RENAME WrpInterop.Quarel.Ruzuvud.so)
  _rzv_link(libstandin-clr.so libcoreclr.so)
else()
  # what an install of the real runtime left in bin/native/ would be a
  # second instance of the stand-in runtime
  file(REMOVE "${_dest_native}/libstandin-clr.so" "${_dest_native}/WrpInterop.Quarel.Ruzuvud.so")
  _rzv_copy("${_bin}" "${RZV_STANDIN_RUNTIME}")
  _rzv_copy("${_bin}" "${RZV_STANDIN_WRAP}")
  _rzv_copy("${_bin}" "${RZV_STANDIN_WRAP_DEBUG}")
  _rzv_copy("${_bin}" "${RZV_STANDIN_ASSEMBLY}")
  _rzv_link(../libcoreclr.so libcoreclr.so)
endif()

# The stand-in's assembly links the stand-in runtime, which is loaded before
# it on both platforms: the build's search path goes, so that no copy names
# the build folder.
foreach(_file ${_built})
  file(RPATH_REMOVE FILE "${_file}")
  if(CMAKE_INSTALL_DO_STRIP AND RZV_STRIP)
    execute_process(COMMAND "${RZV_STRIP}" "${_file}" RESULT_VARIABLE _stripped)
    if(NOT _stripped EQUAL 0)
      message(FATAL_ERROR "${RZV_STRIP} failed on ${_file}")
    endif()
  endif()
endforeach()
