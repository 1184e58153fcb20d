# tarvex_add_library(NAME FOLDER [extra link items...])
# Builds every .cpp of FOLDER (not of its subfolders) into tarvex_NAME.
# A folder without sources yet adds nothing.
set(TARVEX_LIBRARIES "")
function(tarvex_add_library name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
  # A program's main is not part of its folder's library.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(tarvex_${name} STATIC ${sources})
  target_link_libraries(tarvex_${name} PUBLIC tarvex_common tarvex_external ${ARGN})
  set(TARVEX_LIBRARIES ${TARVEX_LIBRARIES} tarvex_${name} PARENT_SCOPE)
endfunction()

# tarvex_all: what an executable links to get the whole program.
function(tarvex_finish_libraries)
  add_library(tarvex_all INTERFACE)
  string(JOIN "," group ${TARVEX_LIBRARIES})
  if(group)
    target_link_libraries(tarvex_all INTERFACE "$<LINK_GROUP:RESCAN,${group}>")
  endif()
  target_link_libraries(tarvex_all INTERFACE tarvex_common tarvex_external)
endfunction()
