# The layers of the library, each a library of its own:
#
#   talvexon_layer(NAME SOURCES file... [BELOW layer...] [LIBRARIES target...])
#
# A layer sees its own headers and those of the layers it names BELOW (and theirs), nothing
# else: its include path holds only a folder with a link to its own source folder, and it links
# the layers below it. An include of a layer above it, or beside it, finds no file and the
# build fails.
function(talvexon_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "" "SOURCES;BELOW;LIBRARIES")
  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${view})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${view}/${name} SYMBOLIC)
  add_library(talvexon_${name} OBJECT ${LAYER_SOURCES})
  target_include_directories(talvexon_${name} PUBLIC ${view})
  foreach(below IN LISTS LAYER_BELOW)
    target_link_libraries(talvexon_${name} PUBLIC talvexon_${below})
  endforeach()
  target_link_libraries(talvexon_${name} PUBLIC ${LAYER_LIBRARIES})
  target_compile_options(talvexon_${name} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  if(TALVEXON_WERROR)
    target_compile_options(talvexon_${name} PRIVATE -Werror)
  endif()
  set_target_properties(talvexon_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set_property(GLOBAL APPEND PROPERTY TALVEXON_LAYERS talvexon_${name})
  set_property(GLOBAL APPEND PROPERTY TALVEXON_LAYER_VIEWS ${view})
endfunction()
