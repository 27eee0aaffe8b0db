# cmake -P AddonDirTest.cmake: the add-on folder choice compares version names as versions.
include(${CMAKE_CURRENT_LIST_DIR}/ReginaAddonDir.cmake)

function(expect_newest expected)
  talvexon_newest_version_dir(got ${ARGN})
  if(NOT "${got}" STREQUAL "${expected}")
    message(FATAL_ERROR "newest of '${ARGN}': got '${got}', expected '${expected}'")
  endif()
endfunction()

expect_newest(/r/3.10 /r/3.6 /r/3.10 /r/3.9)
expect_newest(/r/3.10 /r/3.10 /r/3.9.1)
expect_newest(/r/3.9.1 /r/3.9 /r/3.9.1 /r/3.1)
expect_newest(/r/10.0 /r/9.99 /r/10.0)
expect_newest(/r/3.6 /r/3.6)
expect_newest("")
message(STATUS "add-on folder choice: versions compared as versions")
