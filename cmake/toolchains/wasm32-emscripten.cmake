# WebAssembly with Debian's emscripten (3.1.6); programs run under Node.js.
#
# Node.js is the first `node` on PATH, version 16 or later (Debian: nodejs);
# it runs the test programs as the cross-compiling emulator.  Programs are
# linked for Node alone (-sENVIRONMENT=node), run their C exit path
# (-sEXIT_RUNTIME: stdio flushed, exit status passed on) and compile their
# .wasm synchronously: Node 18 and later define fetch(), with which
# emscripten 3.1.6's asynchronous loader would fetch the .wasm file by path
# and fail.  Standard streams and files are emscripten's in-memory ones; a
# program that must read the real file system adds -sNODERAWFS=1 to its own
# link options (in 3.1.6 that breaks dup() of the standard streams, which
# GoogleTest's capture of stderr uses, so the tests do without it).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(SPINPAIR_NODE NAMES node nodejs)
  if(NOT SPINPAIR_NODE)
    message(FATAL_ERROR "Node.js not found on PATH (Debian: nodejs)")
  endif()
  execute_process(COMMAND ${SPINPAIR_NODE} --version OUTPUT_VARIABLE _spinpair_node_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _spinpair_node_rc)
  if(NOT _spinpair_node_rc EQUAL 0 OR NOT _spinpair_node_version MATCHES "^v([0-9]+)\\."
     OR CMAKE_MATCH_1 LESS 16)
    message(FATAL_ERROR "${SPINPAIR_NODE} is Node.js '${_spinpair_node_version}'; "
                        "the WebAssembly tests need 16 or later (Debian: nodejs)")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SPINPAIR_NODE})
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-sENVIRONMENT=node -sEXIT_RUNTIME=1 -sWASM_ASYNC_COMPILATION=0")

include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# Tools that read WebAssembly objects, for the archive checks: emscripten's
# emnm (llvm-nm of emscripten's own LLVM) and that LLVM's llvm-objdump.
# Debian installs LLVM's tools under versioned names (llvm-nm-14); binutils'
# nm and objdump, which CMake would otherwise pick, do not know the format.
set(_spinpair_llvm_versions 20 19 18 17 16 15 14 13)
set(_spinpair_nm_names emnm)
set(_spinpair_objdump_names)
foreach(_v ${_spinpair_llvm_versions})
  list(APPEND _spinpair_nm_names llvm-nm-${_v})
  list(APPEND _spinpair_objdump_names llvm-objdump-${_v})
endforeach()
list(APPEND _spinpair_nm_names llvm-nm)
list(APPEND _spinpair_objdump_names llvm-objdump)
find_program(CMAKE_NM NAMES ${_spinpair_nm_names} NO_CMAKE_FIND_ROOT_PATH
             DOC "nm that reads WebAssembly objects")
find_program(CMAKE_OBJDUMP NAMES ${_spinpair_objdump_names} NO_CMAKE_FIND_ROOT_PATH
             DOC "objdump that disassembles WebAssembly")
