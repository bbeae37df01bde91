# Include paths that follow the design's arrows. Each source folder is offered through a folder of
# the build tree that holds only a link to it, and a library puts that folder, not src/, on its
# public include path. A file can then include "x/..." only when its target links a library of
# folder x (directly or through a public link), so an include the design does not allow fails to
# compile.
#
# brenvelt_offer_folder(<target> <folder> [HEADERS <header>...])
# With HEADERS the target offers only those headers of the folder, each linked on its own, so that
# libraries sharing a folder (the update check, the installer hand-off and the controller) offer
# just their own part, and src/ itself (".") can offer a single header.
function(brenvelt_offer_folder target folder)
  cmake_parse_arguments(PARSE_ARGV 2 offer "" "" "HEADERS")
  if(offer_HEADERS)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    foreach(header IN LISTS offer_HEADERS)
      set(link ${root}/${folder}/${header})
      if(NOT IS_SYMLINK ${link})
        get_filename_component(link_folder ${link} DIRECTORY)
        file(MAKE_DIRECTORY ${link_folder})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder}/${header} ${link} SYMBOLIC)
      endif()
    endforeach()
  else()
    set(root ${CMAKE_BINARY_DIR}/include/${folder})
    if(NOT IS_SYMLINK ${root}/${folder})
      file(MAKE_DIRECTORY ${root})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
    endif()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
