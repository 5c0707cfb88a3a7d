// Floating-point model of the compiled core: every product, quotient, sum
// and difference is rounded on its own, as the chains' exactness needs.
//
// Included first in every source file of the core, so that the setting
// holds for everything compiled after it, the library headers included,
// whatever flags a user's Makevars adds (-O3, -march=native,
// -ffp-contract=fast): a fused multiply-add rounds once where two
// roundings are expected, and would change every Metropolis-Hastings draw.
// The inline exponential (exponential.h) calls the fused operation
// explicitly, where the C library's algorithm has one.
#ifndef VANTOREL_FLOAT_MODEL_H
#define VANTOREL_FLOAT_MODEL_H

#if defined(__FAST_MATH__)
#error "Vantorel must not be compiled with -ffast-math: it reorders and fuses floating-point operations the samplers' results depend on"
#endif

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
