// The 512-bit kernel again, counting bits with the processor's vector
// population count instruction.
#define USE_VPOPCNTDQ
#include "kernel_avx512.cpp"
