// Put in front of the 512-bit kernel's source (-include) when the tests build
// it without any AVX-512 flag: every 512-bit intrinsic then names SIMDe's
// portable version, which runs on any x86-64 processor. The compiler's own
// intrinsics come first, so that SIMDe takes over their vector types and the
// kernel's own #include of them adds nothing. The kernel uses only
// intrinsics that SIMDe 0.7.4 has (aligned whole-block loads and stores, no
// masked ones, and its own sum of lanes).
#pragma once

#include <immintrin.h>
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
