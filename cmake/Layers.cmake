# Every library of Tarnwick is a layer: it sees its own headers and the headers of the libraries
# it links, nothing else. Sources include headers by layer ("platform/ToolRun.h"), so each library
# exports a folder of its own in the build tree that holds a single link, named after the layer,
# to the library's source folder. A consumer's include path then lists exactly the layers it
# links, and an include of a layer it does not link (an upward one, above all) fails to compile.
#
#   tarnwick_add_library(<target> [LAYER <name>] [SOURCE_DIR <dir>]
#                        SOURCES <files...>
#                        [PUBLIC <targets...>] [PRIVATE <targets...>])
#
# LAYER is the folder name sources write in their includes (default: the current folder's
# name); SOURCE_DIR the folder it stands for (default: the current source folder). Several
# libraries may share one layer (the model and its DMG build): the folder is made once.
set(TARNWICK_LAYER_ROOT "${CMAKE_BINARY_DIR}/layers")

function(tarnwick_export_layer target layer source_dir)
  set(root "${TARNWICK_LAYER_ROOT}/${layer}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${source_dir}" "${root}/${layer}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
  set_property(TARGET ${target} PROPERTY TARNWICK_LAYER "${layer}")
endfunction()

function(tarnwick_add_library target)
  cmake_parse_arguments(L "" "LAYER;SOURCE_DIR" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT L_LAYER)
    get_filename_component(L_LAYER "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  endif()
  if(NOT L_SOURCE_DIR)
    set(L_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_library(${target} STATIC ${L_SOURCES})
  tarnwick_export_layer(${target} "${L_LAYER}" "${L_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC tarnwick_settings ${L_PUBLIC} PRIVATE ${L_PRIVATE})
endfunction()
