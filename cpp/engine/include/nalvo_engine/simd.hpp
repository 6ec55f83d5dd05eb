// Build a hot function twice on x86-64 (baseline and AVX2) and pick one at load time.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
#define NALVO_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define NALVO_CLONES
#endif

#if defined(__GNUC__)
#define NALVO_INLINE inline __attribute__((always_inline))
#define NALVO_INLINE_LAMBDA __attribute__((always_inline))
#else
#define NALVO_INLINE inline
#define NALVO_INLINE_LAMBDA
#endif
