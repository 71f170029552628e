# Turns catalog files kept in the repository into a C++ source file at build time, so the
# texts are compiled into the binary instead of copied by hand.
#
# velk_embed_catalogs(OUT <var> FUNCTION <qualified function> HEADER <include path> FILES <files...>)
# generates a source defining `std::vector<velk::framework::i18n::EmbeddedFile> FUNCTION()`
# (declared in HEADER) and stores its path in <var>. The file is regenerated when an input changes.
#
# Run as a script (cmake -P) it does the generation itself.

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" files "${VELK_EMBED_FILES}")
  set(arrays "")
  set(entries "")
  set(i 0)
  foreach(f IN LISTS files)
    get_filename_component(name ${f} NAME)
    file(READ ${f} hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR size "${hexlen} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REPEAT "0x[0-9a-f][0-9a-f]," 16 row)
    string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
    string(APPEND arrays "constexpr unsigned char kFile${i}[] = {\n    ${bytes}0x00};\n")
    string(APPEND entries "      {\"${name}\", std::string_view(reinterpret_cast<const char*>(kFile${i}), ${size})},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  file(WRITE ${VELK_EMBED_OUTPUT}.tmp
"// Generated from catalog files at build time; edit the .toml files instead.
#include <string_view>
#include <vector>

#include \"${VELK_EMBED_HEADER}\"

namespace {
${arrays}}  // namespace

std::vector<velk::framework::i18n::EmbeddedFile> ${VELK_EMBED_FUNCTION}() {
  return {
${entries}  };
}
")
  file(COPY_FILE ${VELK_EMBED_OUTPUT}.tmp ${VELK_EMBED_OUTPUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${VELK_EMBED_OUTPUT}.tmp)
  return()
endif()

set(VELK_EMBED_CATALOGS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(velk_embed_catalogs)
  cmake_parse_arguments(A "" "OUT;FUNCTION;HEADER" "FILES" ${ARGN})
  string(MAKE_C_IDENTIFIER "${A_FUNCTION}" stem)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp)
  list(JOIN A_FILES "|" joined)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DVELK_EMBED_FILES=${joined} -DVELK_EMBED_OUTPUT=${output}
            -DVELK_EMBED_FUNCTION=${A_FUNCTION} -DVELK_EMBED_HEADER=${A_HEADER}
            -P ${VELK_EMBED_CATALOGS_SCRIPT}
    DEPENDS ${A_FILES} ${VELK_EMBED_CATALOGS_SCRIPT}
    COMMENT "Embedding catalogs for ${A_FUNCTION}"
    VERBATIM)
  set(${A_OUT} ${output} PARENT_SCOPE)
endfunction()
