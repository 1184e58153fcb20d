# tarvex_add_library(NAME FOLDER [library...] [PRIVATE third-party...])
# Builds every .cpp of FOLDER (not of its subfolders) into tarvex_NAME, which
# links only what is named: the libraries of lower layers it calls
# (scripts/layers.txt; public, as their headers are part of its own), and
# after PRIVATE the third-party libraries it includes itself (their headers
# and flags stay with it). A folder without sources yet adds nothing.
set(TARVEX_LIBRARIES "")

# The layer of each folder from scripts/layers.txt (global properties
# TARVEX_LAYER_<folder>): a library may link only libraries of lower layers.
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/layers.txt tarvex_layer_lines)
set(tarvex_layer 0)
foreach(line IN LISTS tarvex_layer_lines)
  string(REGEX REPLACE "#.*$" "" line "${line}")
  string(REGEX REPLACE "[|].*$" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  separate_arguments(folders UNIX_COMMAND "${line}")
  foreach(folder IN LISTS folders)
    set_property(GLOBAL PROPERTY TARVEX_LAYER_${folder} ${tarvex_layer})
  endforeach()
  math(EXPR tarvex_layer "${tarvex_layer} + 1")
endforeach()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/scripts/layers.txt)

function(tarvex_add_library name folder)
  get_property(layer GLOBAL PROPERTY TARVEX_LAYER_${folder})
  if(layer STREQUAL "")
    message(FATAL_ERROR "${folder}/ is not in the layer table scripts/layers.txt")
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "PRIVATE")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
  # A program's main is not part of its folder's library.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    set_property(GLOBAL APPEND PROPERTY TARVEX_EMPTY_LIBRARIES tarvex_${name})
    return()
  endif()
  add_library(tarvex_${name} STATIC ${sources})
  set_target_properties(tarvex_${name} PROPERTIES TARVEX_FOLDER ${folder})
  # The library compiles its sources in batches of eight, one compiler run a
  # batch (a unity build): the headers they share are read once a batch
  # instead of once a source. TARVEX_UNITY_BUILD=OFF compiles each source on
  # its own, which shows a source that misses an include of its own.
  if(TARVEX_UNITY_BUILD)
    set_target_properties(tarvex_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  set(libraries "")
  foreach(library ${ARG_UNPARSED_ARGUMENTS})
    # The library of a folder without sources yet is left out; any other
    # must have been added before, lower in the order.
    if(NOT TARGET ${library})
      get_property(empty GLOBAL PROPERTY TARVEX_EMPTY_LIBRARIES)
      if(library IN_LIST empty)
        continue()
      endif()
      message(FATAL_ERROR "tarvex_${name} (${folder}/) links ${library}, "
        "which is not a library added below it (scripts/layers.txt)")
    endif()
    get_target_property(below ${library} TARVEX_FOLDER)
    get_property(belowLayer GLOBAL PROPERTY TARVEX_LAYER_${below})
    if(NOT below OR belowLayer STREQUAL "" OR NOT belowLayer LESS layer)
      message(FATAL_ERROR "tarvex_${name} (${folder}/) links ${library} (${below}/), "
        "which is not below it in scripts/layers.txt")
    endif()
    list(APPEND libraries ${library})
  endforeach()
  target_link_libraries(tarvex_${name} PUBLIC tarvex_common ${libraries} PRIVATE ${ARG_PRIVATE})
  set(TARVEX_LIBRARIES ${TARVEX_LIBRARIES} tarvex_${name} PARENT_SCOPE)
endfunction()

# tarvex_all: what an executable links to get the whole program. Each
# library brings the ones below it, so no rescanned group is needed.
function(tarvex_finish_libraries)
  add_library(tarvex_all INTERFACE)
  target_link_libraries(tarvex_all INTERFACE tarvex_common ${TARVEX_LIBRARIES})
endfunction()
