# Turns every file under a folder into a generated C++ source that carries
# the bytes in the program, with a table from name to bytes:
#
#   include(${PROJECT_SOURCE_DIR}/desktop/ui/embed_files.cmake)
#   qm_embed_files(desktop_ui SET assets DIR ${CMAKE_CURRENT_SOURCE_DIR}/assets
#                  PREFIX assets/ NAMESPACE qm::ui::embedded)
#
# adds to the target desktop_ui a source defining
#
#   std::span<const qm::ui::EmbeddedFile> qm::ui::embedded::assets();
#
# with one entry per file, named PREFIX + the path below DIR ("assets/index.html").
# The files are listed with CONFIGURE_DEPENDS, so an added or removed file
# reconfigures, and the generated source depends on each file, so a changed
# file regenerates it. Only CMake runs: the generator is this same file in
# script mode.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: OUT, DIR, PREFIX, NAMESPACE, SET and FILES (";"-separated,
  # relative to DIR) come as -D definitions.
  string(REPLACE "|" ";" files "${FILES}")
  set(body "")
  set(table "")
  set(index 0)
  foreach(rel IN LISTS files)
    file(READ "${DIR}/${rel}" hex HEX)
    file(SIZE "${DIR}/${rel}" size)
    # Every byte as a \xNN escape; a string literal compiles far faster than a
    # brace list of the same bytes. 40 bytes to a line.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    string(REPEAT "\\\\x.." 40 forty)
    string(REGEX REPLACE "(${forty})"
           "\\1\"\n    \"" escaped "${escaped}")
    string(APPEND body "constexpr char kFile${index}[] =\n    \"${escaped}\";\n")
    string(APPEND table "    {\"${PREFIX}${rel}\", std::string_view(kFile${index}, ${size})},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  if(index EQUAL 0)
    set(table "    {\"\", std::string_view()},\n")
    set(count 0)
  else()
    set(count ${index})
  endif()
  set(text "// Generated from ${DIR} by embed_files.cmake; do not edit.
#include <span>
#include <string_view>

#include \"desktop/ui/embedded_file.h\"

namespace ${NAMESPACE} {
namespace {

${body}
constexpr qm::ui::EmbeddedFile kFiles[] = {
${table}};

}  // namespace

std::span<const qm::ui::EmbeddedFile> ${SET}() {
  return std::span<const qm::ui::EmbeddedFile>(kFiles, ${count});
}

}  // namespace ${NAMESPACE}
")
  file(WRITE "${OUT}.tmp" "${text}")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

set(QM_EMBED_FILES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL "")

function(qm_embed_files target)
  cmake_parse_arguments(EMBED "" "SET;DIR;PREFIX;NAMESPACE" "" ${ARGN})
  file(GLOB_RECURSE paths LIST_DIRECTORIES false CONFIGURE_DEPENDS "${EMBED_DIR}/*")
  list(SORT paths)
  set(rels "")
  foreach(path IN LISTS paths)
    file(RELATIVE_PATH rel "${EMBED_DIR}" "${path}")
    list(APPEND rels "${rel}")
  endforeach()
  string(REPLACE ";" "|" joined "${rels}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${EMBED_SET}.cc")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DOUT=${out}" "-DDIR=${EMBED_DIR}" "-DPREFIX=${EMBED_PREFIX}"
            "-DNAMESPACE=${EMBED_NAMESPACE}" "-DSET=${EMBED_SET}" "-DFILES=${joined}"
            -P "${QM_EMBED_FILES_SCRIPT}"
    DEPENDS ${paths} "${QM_EMBED_FILES_SCRIPT}"
    COMMENT "Embedding ${EMBED_PREFIX} files"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
