# Shared libraries that the C++ unit tests load at run time.  Included from
# tests/CMakeLists.txt; sets
#   RZV_CPP_TEST_DEFINES  compile definitions of the test binary (the paths
#                         of the built libraries)
#   RZV_CPP_TEST_DEPENDS  targets the test binary depends on
#
# The libraries are MODULEs (no soname), so two copies of one library at two
# paths load as two independent libraries.

set(_rzv_fixture_dir "${CMAKE_CURRENT_LIST_DIR}/fixtures")
set(_rzv_fixture_out "${CMAKE_CURRENT_BINARY_DIR}/cpp_fixtures")

function(_rzv_fixture_lib target source output_name)
  add_library(${target} MODULE "${_rzv_fixture_dir}/${source}")
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${output_name}"
    LIBRARY_OUTPUT_DIRECTORY "${_rzv_fixture_out}")
endfunction()

_rzv_fixture_lib(rzv_test_tiny_lib tiny_lib.c rzv_test_tiny_lib)
_rzv_fixture_lib(rzv_test_tiny_lib2 tiny_lib.c rzv_test_tiny_lib2)
_rzv_fixture_lib(rzv_test_fake_wrap fake_coreclrwrap.c rzv_test_fake_wrap)
_rzv_fixture_lib(rzv_test_fake_wrap_no_load fake_coreclrwrap.c rzv_test_fake_wrap_no_load)
target_compile_definitions(rzv_test_fake_wrap_no_load PRIVATE FAKEWRAP_WITHOUT_LOAD)

set(RZV_CPP_TEST_DEFINES
  "RZV_TINY_LIB_PATH=\"$<TARGET_FILE:rzv_test_tiny_lib>\""
  "RZV_TINY_LIB2_PATH=\"$<TARGET_FILE:rzv_test_tiny_lib2>\""
  "RZV_FAKE_WRAP_PATH=\"$<TARGET_FILE:rzv_test_fake_wrap>\""
  "RZV_FAKE_WRAP_NO_LOAD_PATH=\"$<TARGET_FILE:rzv_test_fake_wrap_no_load>\"")
set(RZV_CPP_TEST_DEPENDS
  rzv_test_tiny_lib rzv_test_tiny_lib2 rzv_test_fake_wrap rzv_test_fake_wrap_no_load)
