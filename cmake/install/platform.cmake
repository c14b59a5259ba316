# Run by the install after the modules: copies the platform that
# RZV_INSTALL_PLATFORM names (choice.cmake) into the prefix's bin/, where
# the host's defaults find the runtime folder and the application folder of
# a module installed in the prefix.  Given by the build: the built files
# (RZV_STANDIN_*, RZV_CORECLR_*), the runtime's own folder
# RZV_CORECLR_FRAMEWORK and the strip program RZV_STRIP.
#
#   stand-in                           real runtime
#   bin/libcoreclr.so (stand-in)       bin/libcoreclr.so and the framework's
#                                      other files
#   bin/libquarel.embed.coreclrwrap.so, bin/libquarel.embed.coreclrwrap.debug.so
#   bin/WrpInterop.Quarel.Ruzuvud.dll  bin/WrpInterop.Quarel.Ruzuvud.dll (C#)
#   (the stand-in's ELF assembly)
#                                      bin/native/libcoreclr.so (stand-in)
#                                      bin/native/WrpInterop.Quarel.Ruzuvud.so
#
# quarel.mirrorlib links the stand-in runtime by its name, libcoreclr.so,
# looking in bin/native/ and then in bin/: on the stand-in it finds the one
# the host loads, on the real runtime the one the C# side loads from
# native/, so that the module's siblings, the host and the C# side share one
# instance of it.  No file is a link: a wheel, which holds none, lays out
# the same tree.

cmake_policy(VERSION 3.16)

set(_bin "${CMAKE_INSTALL_PREFIX}/bin")
set(_native "${_bin}/native")
set(_dest_native "$ENV{DESTDIR}${_native}")
set(_built)  # the installed copies of what the build made, to strip

# A built file copied into `folder` (as RENAME), listed in the install's
# manifest and stripped below.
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
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} PARENT_SCOPE)
endfunction()

# What an earlier install left in bin/native/ (the links of an older one
# among it) is replaced or, on the stand-in, would be a second instance of
# the stand-in runtime.
file(REMOVE "${_dest_native}/libcoreclr.so" "${_dest_native}/libstandin-clr.so"
     "${_dest_native}/WrpInterop.Quarel.Ruzuvud.so")
if(IS_DIRECTORY "${_dest_native}")
  file(GLOB _left "${_dest_native}/*")
  if(NOT _left)
    file(REMOVE_RECURSE "${_dest_native}")
  endif()
endif()

# The files of bin/ that both platforms have, each its own, go first: an
# install copies a file only where its time differs from the one there by
# more than a second, and the other platform's, built within a second of
# this one's, would be kept.
file(REMOVE "$ENV{DESTDIR}${_bin}/libcoreclr.so" "$ENV{DESTDIR}${_bin}/libquarel.embed.coreclrwrap.so"
     "$ENV{DESTDIR}${_bin}/libquarel.embed.coreclrwrap.debug.so"
     "$ENV{DESTDIR}${_bin}/WrpInterop.Quarel.Ruzuvud.dll")

if(RZV_INSTALL_PLATFORM STREQUAL "coreclr")
  file(GLOB _framework LIST_DIRECTORIES false "${RZV_CORECLR_FRAMEWORK}/*")
  file(INSTALL DESTINATION "${_bin}" FILES ${_framework} USE_SOURCE_PERMISSIONS)
  _rzv_copy("${_bin}" "${RZV_CORECLR_WRAP}")
  _rzv_copy("${_bin}" "${RZV_CORECLR_WRAP_DEBUG}")
  file(INSTALL DESTINATION "${_bin}" TYPE FILE FILES "${RZV_CORECLR_ASSEMBLY}")
  _rzv_copy("${_native}" "${RZV_STANDIN_RUNTIME}" RENAME libcoreclr.so)
  _rzv_copy("${_native}" "${RZV_STANDIN_ASSEMBLY}" RENAME WrpInterop.Quarel.Ruzuvud.so)
else()
  _rzv_copy("${_bin}" "${RZV_STANDIN_RUNTIME}")
  _rzv_copy("${_bin}" "${RZV_STANDIN_WRAP}")
  _rzv_copy("${_bin}" "${RZV_STANDIN_WRAP_DEBUG}")
  _rzv_copy("${_bin}" "${RZV_STANDIN_ASSEMBLY}")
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
