# cmake -DOUTPUT=file.cpp -DNAMESPACE=ns -DFUNCTION=Name -DINPUTS="a;b" -P embed_texts.cmake
# Writes a C++ file whose function returns every input file's name and text, in the given order,
# so the program carries them and needs no source tree at run time.
set(body "")
foreach(input IN LISTS INPUTS)
  file(READ "${input}" text)
  get_filename_component(name "${input}" NAME)
  string(FIND "${text}" ")embedded\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} holds the embedding's closing delimiter")
  endif()
  string(APPEND body "    {\"${name}\", R\"embedded(${text})embedded\"},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${FUNCTION}'s input files at build time; do not edit.\n#include <span>\n#include <string_view>\n#include <utility>\n\nnamespace ${NAMESPACE} {\n\nstd::span<const std::pair<std::string_view, std::string_view>> ${FUNCTION}() {\n  static const std::pair<std::string_view, std::string_view> kTexts[] = {\n${body}    {\"\", \"\"},\n  };\n  return {kTexts, std::size(kTexts) - 1};\n}\n\n}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
