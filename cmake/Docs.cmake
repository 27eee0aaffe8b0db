# Files made at build time for the install: the manual page talvexon(3), generated from
# docs/reference.md (the one text of the reference) with go-md2man.
option(TALVEXON_MAN "build and install the manual page (needs go-md2man)" ON)
find_program(GZIP_PROGRAM gzip REQUIRED)

if(TALVEXON_MAN)
  find_program(GO_MD2MAN go-md2man)
  if(NOT GO_MD2MAN)
    message(FATAL_ERROR "go-md2man makes the manual page: apt-get install go-md2man, or -DTALVEXON_MAN=OFF")
  endif()
  set(TALVEXON_MAN_PAGE ${CMAKE_BINARY_DIR}/talvexon.3.gz)
  add_custom_command(OUTPUT ${TALVEXON_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/docs/reference.md -DOUTPUT=${CMAKE_BINARY_DIR}/talvexon.3
            -DGO_MD2MAN=${GO_MD2MAN} -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/ManPage.cmake
    COMMAND ${GZIP_PROGRAM} -9nf ${CMAKE_BINARY_DIR}/talvexon.3
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/reference.md ${CMAKE_CURRENT_LIST_DIR}/ManPage.cmake
    COMMENT "Manual page talvexon(3) from docs/reference.md" VERBATIM)
  add_custom_target(man ALL DEPENDS ${TALVEXON_MAN_PAGE})
endif()
