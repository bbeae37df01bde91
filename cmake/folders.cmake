# Include paths that follow the design's arrows. Each source folder is offered through a folder of
# the build tree that holds only a link to it, and a library puts that folder, not src/, on its
# public include path. A file can then include "x/..." only when its target links a library of
# folder x (directly or through a public link), so an include the design does not allow fails to
# compile.
function(brenvelt_offer_folder target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
