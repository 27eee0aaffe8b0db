# `cpack -G DEB` in the build folder makes talvexon_<version>-1_<arch>.deb from the install rules
# of Install.cmake, with Regina's prefix as the package's prefix: the library lands in Regina's
# add-on folder. dpkg-shlibdeps names the libraries it needs (Regina's runtime, libc, libstdc++,
# libssl, libssh2); the interpreter itself is a dependency too, since the library is of no use
# without it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvexon)
set(CPACK_PACKAGE_VENDOR "The talvexon developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The talvexon developers <talvexon@users.noreply.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TCP/IP functions for Regina REXX scripts")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A function package for the Regina REXX interpreter: scripts open TCP
connections (IPv4 and IPv6), exchange text lines, start TLS on them, listen
for and accept a connection, run connects and line reads under a time limit,
save what a connection delivers into a file, and move files over an FTP data
connection (retrieve, store and directory listings, in active or passive
mode, plain or FTPS) while the script drives the FTP control connection
itself, and move files over SFTP with the server's host key checked.

Scripts load it with RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'; the
manual page talvexon(3) describes the forty-eight functions.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The add-on folder belongs to one Regina version (3.6 on Debian 12): a later Regina looks elsewhere.
get_filename_component(regina_version ${REGINA_ADDON_DIR} NAME)
if(regina_version MATCHES "^([0-9]+)\\.([0-9]+)$")
  math(EXPR next_minor "${CMAKE_MATCH_2} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "regina-rexx, libregina3 (>= ${regina_version}), libregina3 (<< ${CMAKE_MATCH_1}.${next_minor}~)")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "regina-rexx")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX ${REGINA_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/" "/\\\\.git/" "__pycache__")
include(CPack)
