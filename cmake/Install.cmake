# What `cmake --install` and the Debian package (debian/) put where.
#
# The library goes into Regina's add-on folder, where `regina` finds lib<module>.so by itself.
# The install prefix defaults to Regina's own (/usr on Debian), so a plain `cmake --install build`
# lands there; `--prefix DIR` or -DCMAKE_INSTALL_PREFIX=DIR moves the whole tree under DIR, the
# add-on folder keeping its place relative to the prefix. Installed files are stripped unless
# -DTALVEXON_INSTALL_STRIP=OFF; `cmake --build build --target uninstall` removes what was installed.
include(${CMAKE_CURRENT_LIST_DIR}/ReginaAddonDir.cmake)

talvexon_regina_addon_dir(${REGINA_LIBRARY} REGINA_ADDON_DIR REGINA_PREFIX)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${REGINA_PREFIX} CACHE PATH "Install prefix (Regina's own by default)" FORCE)
endif()
include(GNUInstallDirs)
file(RELATIVE_PATH addon_relative ${REGINA_PREFIX} ${REGINA_ADDON_DIR})
set(TALVEXON_INSTALL_ADDONDIR ${addon_relative} CACHE STRING "Regina's add-on folder, relative to the install prefix")
set(TALVEXON_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/talvexon CACHE STRING
    "Documentation folder, relative to the install prefix")
option(TALVEXON_INSTALL_STRIP "strip the installed library" ON)
message(STATUS "Install: library into <prefix>/${TALVEXON_INSTALL_ADDONDIR}, prefix ${CMAKE_INSTALL_PREFIX}")

include(${CMAKE_CURRENT_LIST_DIR}/Docs.cmake)

if(TALVEXON_INSTALL_STRIP)
  # What `cmake --install --strip` sets; the library's install step below strips when it is set.
  install(CODE "if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)\n  set(CMAKE_INSTALL_DO_STRIP 1)\nendif()")
endif()
install(TARGETS talvexon LIBRARY DESTINATION ${TALVEXON_INSTALL_ADDONDIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Regina loads lib<module>.so with the module name as the script spells it, and file names are
# case-sensitive: the spellings scripts use get a link each.
install(CODE "
foreach(spelling TALVEXON Talvexon)
  set(link \"\${CMAKE_INSTALL_PREFIX}/${TALVEXON_INSTALL_ADDONDIR}/lib\${spelling}.so\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${link}\")
  file(CREATE_LINK libtalvexon.so \"\$ENV{DESTDIR}\${link}\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
endforeach()
")

# The Debian package replaces LICENSE by its copyright file (debian/rules).
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/reference.md ${CMAKE_SOURCE_DIR}/docs/migrating.md
              ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${TALVEXON_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${TALVEXON_INSTALL_DOCDIR}/examples
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(TALVEXON_MAN)
  install(FILES ${TALVEXON_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
endif()

# Removes every file that the last install recorded in install_manifest.txt.
if(NOT TARGET uninstall)
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake
    COMMENT "Removing the installed files")
endif()

if(BUILD_TESTING)
  add_test(NAME install_addon_dir_choice COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/AddonDirTest.cmake)
endif()
