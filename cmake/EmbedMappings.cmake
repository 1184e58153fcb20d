# Writes a C++ source that defines kBuiltInMappingTexts (audio/BuiltInMappingTexts.h):
# every *.xml of DIRECTORY, in file-name order, named by its file name
# without ".xml", its bytes as they stand, then an entry with a null name.
# Run as: cmake -DDIRECTORY=... -DOUTPUT=... -P EmbedMappings.cmake
file(GLOB documents LIST_DIRECTORIES false "${DIRECTORY}/*.xml")
list(SORT documents)
set(arrays "")
set(entries "")
set(index 0)
foreach(document IN LISTS documents)
  get_filename_component(stem "${document}" NAME_WE)
  if(NOT stem MATCHES "^[0-9a-z][0-9a-z.-]*$")
    message(FATAL_ERROR "${document}: a mapping file name is lower-case letters, digits, '-' and '.'")
  endif()
  file(READ "${document}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR byteCount "${hexLength} / 2")
  # A string literal of \xHH escapes, 32 bytes a line: a constant the
  # table below can point at before any code runs.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
  string(REGEX REPLACE "(([\\]x[0-9a-f][0-9a-f]){32})" "\\1\"\n    \"" bytes "${bytes}")
  string(APPEND arrays "const char kText${index}[] =\n    \"${bytes}\";\n")
  string(APPEND entries "    {\"${stem}\", kText${index}, ${byteCount}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${DIRECTORY}/*.xml; do not edit.
#include \"audio/BuiltInMappingTexts.h\"

namespace {
${arrays}} // namespace

const SBuiltInMappingText kBuiltInMappingTexts[] = {
${entries}    {nullptr, nullptr, 0},
};
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
