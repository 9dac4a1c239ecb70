# Fuzz targets: lumora_add_fuzzer(<name> SOURCES <files> CORPUS <dir> LIBS <targets>)
#
# Every build makes <name>-replay, which hands each file of the committed corpus to the target
# once, and registers it with CTest: the corpus is a regression test that needs no fuzzer.
# A build configured with clang and -DLUMORA_FUZZ=ON (see `make fuzz`) also makes <name>, the
# libFuzzer executable, and lists it with its corpus in fuzzers/<name>.txt for scripts/fuzz.

option(LUMORA_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(LUMORA_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_main.cpp)
set(LUMORA_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)

if(LUMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LUMORA_FUZZ needs clang (libFuzzer); configure with CXX=clang++")
  endif()
  # The code under test is instrumented for coverage and checked by the sanitizers.
  add_compile_options(-fsanitize=fuzzer-no-link ${LUMORA_FUZZ_SANITIZERS})
  add_link_options(${LUMORA_FUZZ_SANITIZERS})
  add_custom_target(lumora-fuzzers)
endif()

function(lumora_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 FUZZ "" "CORPUS" "SOURCES;LIBS")
  add_executable(${name}-replay ${FUZZ_SOURCES} ${LUMORA_FUZZ_REPLAY_MAIN})
  target_compile_options(${name}-replay PRIVATE ${LUMORA_WARNINGS})
  target_link_libraries(${name}-replay PRIVATE ${FUZZ_LIBS})
  add_test(NAME ${name}_corpus COMMAND ${name}-replay ${FUZZ_CORPUS})
  if(LUMORA_FUZZ)
    add_executable(${name} ${FUZZ_SOURCES})
    target_compile_options(${name} PRIVATE ${LUMORA_WARNINGS})
    target_link_libraries(${name} PRIVATE ${FUZZ_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(lumora-fuzzers ${name})
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers/${name}.txt
      CONTENT "$<TARGET_FILE:${name}>\n${FUZZ_CORPUS}\n")
  endif()
endfunction()
