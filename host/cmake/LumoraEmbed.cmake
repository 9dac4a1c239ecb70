# lumora_embed_directory(<target> DIRECTORY <dir> NAME <identifier> [LABEL <text>])
#
# Builds the static library <target> holding every file below <dir>, reachable as
#   const lumora::host::EmbeddedTree& lumora::host::embedded::<identifier>();
# The file list is taken at build time, so files added after configuring are picked up, and
# the bytes are included by the assembler (.incbin): no conversion to source text. A missing
# or empty directory gives an empty tree.
function(lumora_embed_directory target)
  cmake_parse_arguments(EMBED "" "DIRECTORY;NAME;LABEL" "" ${ARGN})
  if(NOT EMBED_LABEL)
    set(EMBED_LABEL ${EMBED_DIRECTORY})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${EMBED_NAME}.cpp)
  set(generator ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_generate.cmake)
  add_custom_target(${target}_files
    COMMAND ${CMAKE_COMMAND} -DDIR=${EMBED_DIRECTORY} -DNAME=${EMBED_NAME}
            -DLABEL=${EMBED_LABEL} -DOUT=${out} -DCOFF=${WIN32} -P ${generator}
    BYPRODUCTS ${out}
    COMMENT "Embedding ${EMBED_LABEL}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  add_dependencies(${target} ${target}_files)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
endfunction()
