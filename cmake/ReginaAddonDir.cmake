# Regina's add-on folder: <libdir>/regina-rexx/<version> beside libregina, where Regina keeps its
# own libregutil.so and where `regina` looks for lib<module>.so without any environment variable.

# The folder among `dirs` whose name is the highest version, compared as versions: 3.10 comes
# after 3.9, which a sort as text gets wrong.
function(talvexon_newest_version_dir out)
  set(best "")
  foreach(dir IN LISTS ARGN)
    get_filename_component(version ${dir} NAME)
    if(best STREQUAL "" OR version VERSION_GREATER best_version)
      set(best ${dir})
      set(best_version ${version})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Sets addon_var to Regina's add-on folder and prefix_var to Regina's install prefix. The folder of
# the version that the installed `regina` reports comes first; without it, the newest version
# folder that holds libregutil.so; without any, the folder of libregina itself.
function(talvexon_regina_addon_dir regina_library addon_var prefix_var)
  get_filename_component(library_dir ${regina_library} DIRECTORY)
  set(addon "")
  find_program(REGINA_PROGRAM regina)
  if(REGINA_PROGRAM)
    execute_process(COMMAND ${REGINA_PROGRAM} -v OUTPUT_VARIABLE banner ERROR_QUIET)
    if(banner MATCHES "Regina_([0-9]+(\\.[0-9]+)*)" AND EXISTS ${library_dir}/regina-rexx/${CMAKE_MATCH_1})
      set(addon ${library_dir}/regina-rexx/${CMAKE_MATCH_1})
    endif()
  endif()
  if(addon STREQUAL "")
    file(GLOB utils ${library_dir}/regina-rexx/*/libregutil.so)
    set(dirs "")
    foreach(util IN LISTS utils)
      get_filename_component(dir ${util} DIRECTORY)
      list(APPEND dirs ${dir})
    endforeach()
    talvexon_newest_version_dir(addon ${dirs})
  endif()
  if(addon STREQUAL "")
    set(addon ${library_dir})
  endif()

  # Regina's prefix: what regina-config says, else the part of the library folder before /lib.
  set(prefix "")
  find_program(REGINA_CONFIG regina-config)
  if(REGINA_CONFIG)
    execute_process(COMMAND ${REGINA_CONFIG} --prefix OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
  if(prefix STREQUAL "" OR NOT IS_DIRECTORY ${prefix})
    string(REGEX REPLACE "/lib(32|64)?(/.*)?$" "" prefix ${library_dir})
  endif()
  set(${addon_var} "${addon}" PARENT_SCOPE)
  set(${prefix_var} "${prefix}" PARENT_SCOPE)
endfunction()
