// The floating-point model of every translation unit of the package.
//
// The samplers' results are reproducible to the last bit only if every
// product and every sum is rounded on its own.  A compiler allowed to
// contract a * b + c into one fused multiply-add (GCC's default outside ISO
// mode, and what -ffp-contract=fast, -march=haswell or aarch64 bring) rounds
// once instead of twice, and the chains move.  The build flags say
// -ffp-contract=off, but a user's own flags (~/.R/Makevars) come after them;
// these pragmas sit in the sources, so they win whatever the flags say.
// Include this header first, before any other header, so that the inline
// and template code of the standard library and Armadillo is covered too.
#ifndef VANTOREL_FLOAT_MODEL_H
#define VANTOREL_FLOAT_MODEL_H

#if defined(__FAST_MATH__)
#error "Vantorel must not be compiled with -ffast-math: its results are specified to the last bit"
#endif

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
