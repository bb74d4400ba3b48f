# The one place where the build fixes floating-point code generation.
#
# The libraries' results are defined operation by operation, so the
# compiler must round every operation on its own:
#   -ffp-contract=off   no fusing of a*b+c into an FMA (GCC fuses by default
#                       wherever the target has FMA: aarch64, -march=native)
#   -msse2 -mfpmath=sse on 32-bit x86, where x87 would keep 80-bit
#                       intermediates
#   never the fast-math family (fast-math, Ofast, unsafe-math-optimizations,
#                       reciprocal-math, associative-math), which reorders,
#                       uses reciprocals and drops signed zeros
# A compiler or target that cannot honour these is a configuration error.

include(CheckCXXCompilerFlag)
include(CheckCCompilerFlag)

set(_spinpair_fp_flags -ffp-contract=off)

set(_spinpair_proc "${CMAKE_SYSTEM_PROCESSOR}")
string(TOLOWER "${_spinpair_proc}" _spinpair_proc)
if(_spinpair_proc MATCHES "^(i[3-6]86|x86|x86_32)$"
   OR (_spinpair_proc MATCHES "^(amd64|x86_64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4))
  list(APPEND _spinpair_fp_flags -msse2 -mfpmath=sse)
  set(SPINPAIR_X86_32 TRUE)
endif()

foreach(_flag IN LISTS _spinpair_fp_flags)
  string(MAKE_C_IDENTIFIER "SPINPAIR_HAS${_flag}" _var)
  check_cxx_compiler_flag("${_flag}" ${_var})
  if(NOT ${_var})
    message(FATAL_ERROR "The C++ compiler does not accept ${_flag}; "
                        "spinpair's bit-exact arithmetic needs it.")
  endif()
endforeach()

foreach(_var CMAKE_CXX_FLAGS CMAKE_C_FLAGS CMAKE_CXX_FLAGS_RELEASE
             CMAKE_CXX_FLAGS_RELWITHDEBINFO CMAKE_CXX_FLAGS_DEBUG
             CMAKE_CXX_FLAGS_MINSIZEREL)
  if("${${_var}}" MATCHES "-f(fast|unsafe|reciprocal|associative)-math|-O(fast)|-ffp-contract=(fast|on)|-mfpmath=387")
    message(FATAL_ERROR "${_var} holds '${${_var}}', which breaks bit-exact arithmetic.")
  endif()
endforeach()

add_compile_options(${_spinpair_fp_flags})
message(STATUS "spinpair floating point: ${_spinpair_fp_flags}")
