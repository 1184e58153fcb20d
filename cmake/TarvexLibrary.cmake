# tarvex_add_library(NAME FOLDER [library...] [PRIVATE third-party...])
# Builds every .cpp of FOLDER (not of its subfolders) into tarvex_NAME, which
# links only what is named: the libraries of lower layers it calls
# (scripts/layers.txt; public, as their headers are part of its own), and
# after PRIVATE the third-party libraries it includes itself (their headers
# and flags stay with it). A folder without sources yet adds nothing.
set(TARVEX_LIBRARIES "")
function(tarvex_add_library name folder)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "PRIVATE")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
  # A program's main is not part of its folder's library.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(tarvex_${name} STATIC ${sources})
  set(libraries "")
  foreach(library ${ARG_UNPARSED_ARGUMENTS})
    # The library of a folder without sources yet is left out.
    if(TARGET ${library})
      list(APPEND libraries ${library})
    endif()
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
