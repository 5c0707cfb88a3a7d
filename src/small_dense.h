// Cholesky factor and triangular solves of the small matrices of the
// marginal sampler (3K - 1 rows), in plain loops in a fixed order.
// Armadillo would hand these to LAPACK, whose results depend on the BLAS
// the R installation links; the sampler's proposals must not.
#ifndef VANTOREL_SMALL_DENSE_H
#define VANTOREL_SMALL_DENSE_H

#include "arma_config.h"

namespace vantorel {

// Lower-triangular L with L L' = a; false (and L unusable) when a is not
// symmetric positive definite to working precision.
bool cholesky_lower(const arma::mat& a, arma::mat& l);

// L x = b and L' x = b for lower-triangular L.
arma::vec solve_lower(const arma::mat& l, const arma::vec& b);
arma::vec solve_upper_t(const arma::mat& l, const arma::vec& b);

// (L L')^-1 from the factor.
arma::mat inverse_from_cholesky(const arma::mat& l);

// L x for lower-triangular L.
arma::vec lower_times(const arma::mat& l, const arma::vec& x);

// L L' for lower-triangular L.
arma::mat times_own_transpose(const arma::mat& l);

// m += a b' in plain loops.  (Armadillo's products go to BLAS: its results
// depend on the BLAS the R installation links, and the unit tests link
// none.)
void add_outer(arma::mat& m, const arma::vec& a, const arma::vec& b);

}  // namespace vantorel

#endif
