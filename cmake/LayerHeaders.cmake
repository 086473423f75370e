# SPDX-License-Identifier: Apache-2.0
# Layers enforced by the build. No target sees all of src/: each library
# target gets a view of it made of links to the headers of its own folders,
# and sees the layers below through the targets it links. So net/ cannot
# include forms/, and app/ cannot include a backend such as forms/qt/.
#
#   quorvel_layer_headers(<target> [PUBLIC <folder>...] [PRIVATE <folder>...]
#                         [INTERFACE <folder>...])
#
# A folder is relative to src/; only the headers directly in it are linked,
# never its subfolders.
function(quorvel_layer_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC;PRIVATE;INTERFACE")
  foreach(scope PUBLIC PRIVATE INTERFACE)
    if(NOT arg_${scope})
      continue()
    endif()
    string(TOLOWER ${scope} scopeName)
    set(view ${CMAKE_BINARY_DIR}/layers/${target}/${scopeName})
    foreach(folder IN LISTS arg_${scope})
      file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
      file(MAKE_DIRECTORY ${view}/${folder})
      foreach(header IN LISTS headers)
        get_filename_component(name ${header} NAME)
        file(CREATE_LINK ${header} ${view}/${folder}/${name} SYMBOLIC)
      endforeach()
    endforeach()
    target_include_directories(${target} ${scope} ${view})
  endforeach()
endfunction()
