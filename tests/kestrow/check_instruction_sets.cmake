# Reads the disassembly of the emulated kernels' objects and of the test
# programs held to them, and fails when one holds a VEX- or EVEX-encoded
# instruction (a mnemonic that starts with v) or a mask-register instruction
# (k...): those run only on processors with AVX or AVX-512, while the
# emulated kernels and their programs must run on every x86-64 processor.
# The native 512-bit objects are read as well and must hold such code, so
# that the check is seen to find it.
#
#   cmake -DOBJDUMP=... -DEMULATED="a.o|Program" -DNATIVE="c.o|d.o" -P check_instruction_sets.cmake

function(read_code object out_wide out_sse)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${object}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE problem)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${object}: ${problem}")
  endif()
  string(REGEX MATCHALL "\n *[0-9a-f]+:[ \t]+[vk][a-z0-9]*[^\n]*" wide "${listing}")
  string(REGEX MATCHALL "%xmm[0-9]+" sse "${listing}")
  list(LENGTH wide wide_count)
  list(LENGTH sse sse_count)
  set(${out_wide} ${wide_count} PARENT_SCOPE)
  set(${out_sse} ${sse_count} PARENT_SCOPE)
  if(wide_count GREATER 0)
    list(GET wide 0 first)
    string(STRIP "${first}" first)
    set(first_wide "${first}" PARENT_SCOPE)
  endif()
endfunction()

string(REPLACE "|" ";" emulated "${EMULATED}")
string(REPLACE "|" ";" native "${NATIVE}")
if(NOT emulated OR NOT native)
  message(FATAL_ERROR "no objects given")
endif()

foreach(object IN LISTS emulated)
  read_code(${object} wide sse)
  if(wide GREATER 0)
    message(FATAL_ERROR "${object} holds ${wide} AVX or AVX-512 instructions, the first: ${first_wide}")
  endif()
  if(sse EQUAL 0)
    message(FATAL_ERROR "${object} holds no vector code at all")
  endif()
  message(STATUS "${object}: ${sse} uses of 128-bit registers, no wider code")
endforeach()

foreach(object IN LISTS native)
  read_code(${object} wide sse)
  if(wide EQUAL 0)
    message(FATAL_ERROR "${object} should hold AVX-512 code, but none is found: the check reads nothing")
  endif()
  message(STATUS "${object}: ${wide} AVX or AVX-512 instructions")
endforeach()
