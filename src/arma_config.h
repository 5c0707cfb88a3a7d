// Armadillo as the compiled core uses it.  The macros match RcppArmadillo's
// configuration (32-bit words, header-only), so the core built inside R and
// the core built on its own for unit tests have the same size limits and
// the same error texts.
#ifndef VANTOREL_ARMA_CONFIG_H
#define VANTOREL_ARMA_CONFIG_H

#if !defined(ARMA_64BIT_WORD) && !defined(ARMA_32BIT_WORD)
#define ARMA_32BIT_WORD 1
#endif
#if !defined(ARMA_DONT_USE_WRAPPER)
#define ARMA_DONT_USE_WRAPPER
#endif

#include <armadillo>

#endif
