// Wider vectors for the hot loops, chosen when the program starts.
//
// A function marked ZUB_SIMD_CLONES is compiled twice: for the baseline x86-64 instruction
// set (SSE2 vectors of two doubles) and for AVX2 (four doubles, and three-operand
// instructions that save register copies). The loader picks the AVX2 copy on processors
// that have it, so one binary runs everywhere. Both copies compute the same operations;
// only the lane count of the vectorised sums differs, so results agree to rounding and
// repeat exactly on one machine. No FMA is enabled: products are rounded before they are
// added in both copies.
//
// A few kernels also have hand-written AVX2 forms (ZUB_AVX2_KERNELS below) that do the
// operations of their SSE2 forms on twice as many values per register.
//
// Build with -DZUB_WIDE_SIMD=OFF (CMake) for the baseline code only, e.g. to compare
// outputs bit for bit across machines.
#ifndef ZUB_SIMDCLONES_H
#define ZUB_SIMDCLONES_H

// GCC only: clang (as of version 14) refuses the attribute on function templates.
#if defined(ZUB_WIDE_SIMD) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    defined(__has_attribute)
#if __has_attribute(target_clones)
#define ZUB_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef ZUB_SIMD_CLONES
#define ZUB_SIMD_CLONES
#endif

// Kernels written with AVX2 intrinsics are compiled alongside their SSE2 forms and called
// when haveavx2() says the processor (and the operating system) supports them.
#if defined(ZUB_WIDE_SIMD) && defined(__x86_64__) && defined(__GNUC__)
#define ZUB_AVX2_KERNELS 1
#define ZUB_TARGET_AVX2 __attribute__((target("avx2")))
inline bool haveavx2() {
  static const bool yes = __builtin_cpu_supports("avx2") != 0;
  return yes;
}
#endif

#endif
