# The built-in skin: a host program draws every image and writes them as a
# generated source compiled into the GUI toolkit library.
# It writes its output through the program's file replacement, compiled in
# (the host tool links none of the program's libraries).
add_executable(tarvex_skin_generator ${CMAKE_SOURCE_DIR}/gui/toolkit/skin/SkinGenerator.cpp
  ${CMAKE_SOURCE_DIR}/platform/FileReplacement.cpp)
target_include_directories(tarvex_skin_generator PRIVATE ${CMAKE_SOURCE_DIR})
# A build tool: optimised and without the sanitizers of the program's code.
set_target_properties(tarvex_skin_generator PROPERTIES COMPILE_OPTIONS "-O2;-Wall;-Wextra" LINK_OPTIONS "")
set(TARVEX_SKIN_CPP ${CMAKE_BINARY_DIR}/generated/BuiltInSkinData.cpp)
add_custom_command(OUTPUT ${TARVEX_SKIN_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND tarvex_skin_generator ${TARVEX_SKIN_CPP}
  DEPENDS tarvex_skin_generator
  COMMENT "Drawing the built-in skin")
target_sources(tarvex_gui_toolkit PRIVATE ${TARVEX_SKIN_CPP})
