// The standard deviation of the data that sets the initial sigma.
#ifndef VANTOREL_SAMPLE_SD_H
#define VANTOREL_SAMPLE_SD_H

#include <cstdint>

namespace vantorel {

// The sample standard deviation (denominator n - 1; 0 when n < 2) of
// x[0..n-1], computed with exactly the operations, in exactly the order, of
// stddev() of a column of doubles in Armadillo 12.0 (the version that
// RcppArmadillo 0.12.0.1 bundles), including its fallbacks when a sum
// overflows.  The value fixes every sigma at the start of a chain, so it is
// computed here rather than taken from whatever Armadillo the package is
// built against: a change of its summation order would move every chain.
double sample_sd(const double* x, std::uint32_t n);

}  // namespace vantorel

#endif
