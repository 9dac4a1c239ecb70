# Writes the C++ source of one embedded directory (see LumoraEmbed.cmake). The output only
# changes when a file is added, removed or modified, so unchanged trees are not recompiled.
set(files "")
if(IS_DIRECTORY "${DIR}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
  list(SORT files)
endif()

# PE/COFF (the Windows build) names its read-only section .rdata and has no symbol visibility
# (the directive is then commented out), nor .previous.
if(COFF)
  set(section ".section .rdata,\"dr\"")
  set(hidden "#")
  set(back ".text")
else()
  set(section ".section .rodata")
  set(hidden ".hidden")
  set(back ".previous")
endif()

set(asm "")
set(entries "")
set(index 0)
foreach(f IN LISTS files)
  set(path "${DIR}/${f}")
  file(SIZE "${path}" size)
  file(TIMESTAMP "${path}" stamp "%Y-%m-%dT%H:%M:%S" UTC)
  string(REPLACE "\\" "\\\\" asm_path "${path}")
  string(REPLACE "\"" "\\\"" asm_path "${asm_path}")
  set(sym "lumora_embed_${NAME}_${index}")
  string(APPEND asm "// ${f} ${size} ${stamp}\n__asm__(R\"lumora(
  ${section}
  .balign 16
  .globl ${sym}
  ${hidden} ${sym}
${sym}:
  .incbin \"${asm_path}\"
  .globl ${sym}_end
  ${hidden} ${sym}_end
${sym}_end:
  .byte 0
  ${back}
)lumora\");
extern \"C\" const char ${sym}[];
extern \"C\" const char ${sym}_end[];
")
  string(APPEND entries "    {R\"lumora(${f})lumora\", {${sym}, static_cast<size_t>(${sym}_end - ${sym})}},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(table "  static const std::span<const EmbeddedFile> files;\n")
else()
  set(table "  static const EmbeddedFile files[] = {\n${entries}  };\n")
endif()

set(source "// Generated from ${LABEL}; do not edit.
#include \"core/embedded_tree.hpp\"

${asm}
namespace lumora::host::embedded {

const EmbeddedTree& ${NAME}() {
${table}  static const EmbeddedTree tree{R\"lumora(${LABEL})lumora\", files};
  return tree;
}

}  // namespace lumora::host::embedded
")

file(WRITE "${OUT}.new" "${source}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
