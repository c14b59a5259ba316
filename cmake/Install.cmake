# The installation: `cmake --install <build> --prefix <prefix>` lays out what
# a user's own interpreter needs to import quarel.ruzuvud with no variable
# set, where the host's defaults find it: the runtime folder and the
# application folder of an installed module are the bin/ of its prefix, the
# interpreter's own (a venv, or the interpreter's installation).
#
#   lib/python<X.Y>/site-packages/quarel/  the module and its four siblings
#   bin/                                   the platform: the wrapper library
#                                          (and its debug twin), the runtime
#                                          and the wrapper assembly
#   bin/native/                            the stand-in runtime that
#                                          quarel.mirrorlib links, as
#                                          libcoreclr.so; on the real
#                                          runtime, the stand-in's CLR side
#                                          that the C# forwarders call
#
# Every file is a copy and none is a link, so that a wheel (which holds no
# links) lays out the same tree: nothing points into the build folder or the
# runtime's cache.
#
# Last, site-packages gets ruzuvud-<version>.dist-info, whose RECORD lists
# every installed file (bin/ included), so that pip knows the module, lists
# its files and uninstalls it; the files that an earlier install's RECORD
# lists and this one does not write go.  build/install_manifest.txt lists
# the same files.
#
# The modules go in for the interpreters of the prefix (each
# bin/python<X.Y> there, or, in a venv that has none, its bin/python of the
# version its pyvenv.cfg gives); a prefix without one is refused (the wheel's build,
# cmake/install/wheel_backend.py, stages one interpreter's install into a
# plain folder with RZV_STAGE_VERSION=X.Y), and a relative prefix is taken
# from the current folder.  The platform is the real runtime when the build
# has it, else the stand-in; RUZUVUD_PLATFORM=standin or coreclr in the
# environment of the install picks one.  An install of one platform over the
# other leaves the tree that a fresh install of it leaves.
# Target rzv_install_py<tag> (scripts/build --for X.Y) builds what one
# interpreter's install needs.
#
# The installed tree needs nothing of the build: each install rule reads the
# built files once.  install(CODE) rules run in the order written, sharing
# their variables, so the choice made first holds for the rest.

set(_rzv_install_versions)
set(_rzv_install_modules)
foreach(tag ${RZV_PY_TAGS})
  list(APPEND _rzv_install_versions "${RZV_PY_${tag}_VERSION}")
  string(APPEND _rzv_install_modules
         "set(RZV_MODULE_${RZV_PY_${tag}_VERSION} \"$<TARGET_FILE:ruzuvud_py${tag}>\")\n")
endforeach()
set(_rzv_install_platforms standin)
if(RZV_CORECLR)
  list(APPEND _rzv_install_platforms coreclr)
endif()
# The version the module reports (quarel.ruzuvud.VERSION), for its metadata.
file(STRINGS "${CMAKE_SOURCE_DIR}/host/module_entry.cpp" _rzv_version_line
     REGEX "add_version_attr\\(root, \"VERSION\"")
if(NOT _rzv_version_line MATCHES "\"([0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+)\"\\)")
  message(FATAL_ERROR "host/module_entry.cpp: no VERSION of the module found")
endif()
set(RZV_MODULE_VERSION "${CMAKE_MATCH_1}")

foreach(tag ${RZV_PY_TAGS})
  add_custom_target(rzv_install_py${tag} DEPENDS ruzuvud_py${tag} standin_platform_py${tag})
  if(RZV_CORECLR)
    add_dependencies(rzv_install_py${tag} coreclr_platform)
  endif()
endforeach()

# The minor versions the build can make a module for (cmake/Interpreters.cmake).
list(GET _rzv_minors 0 _rzv_first_minor)
list(GET _rzv_minors -1 _rzv_last_minor)
install(CODE "
set(RZV_BUILT_VERSIONS \"${_rzv_install_versions}\")
set(RZV_KNOWN_VERSIONS \"3.${_rzv_first_minor} to 3.${_rzv_last_minor}\")
set(RZV_KNOWN_MINORS \"${_rzv_minors}\")
set(RZV_BUILT_PLATFORMS \"${_rzv_install_platforms}\")
${_rzv_install_modules}include(\"${CMAKE_SOURCE_DIR}/cmake/install/choice.cmake\")
")

# Each interpreter's modules, in a folder of their own: the rules of a folder
# that the choice leaves out end before they copy anything.
foreach(tag ${RZV_PY_TAGS})
  set(RZV_INSTALL_TAG ${tag})
  add_subdirectory("${CMAKE_SOURCE_DIR}/cmake/install/python"
                   "${CMAKE_BINARY_DIR}/install/py${RZV_PY_${tag}_VERSION}")
endforeach()

# The platform's files, by platform, read when the install runs.
set(_rzv_platform_files "
set(RZV_STANDIN_RUNTIME \"$<TARGET_FILE:standin_clr>\")
set(RZV_STANDIN_WRAP \"$<TARGET_FILE:standin_wrap>\")
set(RZV_STANDIN_WRAP_DEBUG \"$<TARGET_FILE:standin_wrap_debug>\")
set(RZV_STANDIN_ASSEMBLY \"$<TARGET_FILE:standin_assembly>\")
set(RZV_STRIP \"${CMAKE_STRIP}\")
")
if(RZV_CORECLR)
  string(APPEND _rzv_platform_files "
set(RZV_CORECLR_FRAMEWORK \"${RZV_CORECLR_FRAMEWORK}\")
set(RZV_CORECLR_WRAP \"$<TARGET_FILE:coreclr_wrap>\")
set(RZV_CORECLR_WRAP_DEBUG \"$<TARGET_FILE:coreclr_wrap_debug>\")
set(RZV_CORECLR_ASSEMBLY \"${RZV_CORECLR_ASSEMBLY}\")
")
endif()
install(CODE "${_rzv_platform_files}
include(\"${CMAKE_SOURCE_DIR}/cmake/install/platform.cmake\")
")

# The distribution's metadata and RECORD, written by the prefix's interpreter.
install(CODE "
set(RZV_MODULE_VERSION \"${RZV_MODULE_VERSION}\")
include(\"${CMAKE_SOURCE_DIR}/cmake/install/record.cmake\")
")
