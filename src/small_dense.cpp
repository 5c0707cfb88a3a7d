/*
 * Factors a symmetric positive definite matrix into a lower triangle L, then solves, inverts and
 * multiplies with that triangle. The solves divide by the diagonal of L without testing it, so
 * cholesky_lower must have returned true first. Inversion chains the two solves, one unit vector
 * at a time.
 */
#include "float_model.h"

#include "small_dense.h"

#include <cmath>

namespace vantorel {

// Works column by column, reading only the lower triangle of a. l must be a separate matrix, since
// it is cleared before a is read.
bool cholesky_lower(const arma::mat& a, arma::mat& l) {
  const arma::uword d = a.n_rows;
  l.zeros(d, d);
  for (arma::uword j = 0; j < d; ++j) {
    double diag = a(j, j);
    for (arma::uword m = 0; m < j; ++m) diag -= l(j, m) * l(j, m);
    // Written as a negation so that a NaN pivot, which fails every comparison, is refused too.
    if (!(diag > 0.0) || !std::isfinite(diag)) return false;
    const double root = std::sqrt(diag);
    l(j, j) = root;
    for (arma::uword i = j + 1; i < d; ++i) {
      double v = a(i, j);
      for (arma::uword m = 0; m < j; ++m) v -= l(i, m) * l(j, m);
      l(i, j) = v / root;
    }
  }
  return true;
}

arma::vec solve_lower(const arma::mat& l, const arma::vec& b) {
  const arma::uword d = l.n_rows;
  arma::vec x(d);
  for (arma::uword i = 0; i < d; ++i) {
    double v = b[i];
    for (arma::uword m = 0; m < i; ++m) v -= l(i, m) * x[m];
    x[i] = v / l(i, i);
  }
  return x;
}

// Back substitution from the last row up; l(m, ii) is read as entry (ii, m) of L', so no transpose
// is formed.
arma::vec solve_upper_t(const arma::mat& l, const arma::vec& b) {
  const arma::uword d = l.n_rows;
  arma::vec x(d);
  // The index is unsigned: testing before decrementing lets row 0 run and still ends the loop.
  for (arma::uword ii = d; ii-- > 0;) {
    double v = b[ii];
    for (arma::uword m = ii + 1; m < d; ++m) v -= l(m, ii) * x[m];
    x[ii] = v / l(ii, ii);
  }
  return x;
}

arma::mat inverse_from_cholesky(const arma::mat& l) {
  const arma::uword d = l.n_rows;
  arma::mat inv(d, d);
  arma::vec e(d);
  for (arma::uword j = 0; j < d; ++j) {
    e.zeros();
    e[j] = 1.0;
    inv.col(j) = solve_upper_t(l, solve_lower(l, e));
  }
  // Exactly symmetric: the upper triangle mirrors the lower.
  for (arma::uword j = 0; j < d; ++j) {
    for (arma::uword i = 0; i < j; ++i) inv(i, j) = inv(j, i);
  }
  return inv;
}

arma::vec lower_times(const arma::mat& l, const arma::vec& x) {
  const arma::uword d = l.n_rows;
  arma::vec out(d);
  for (arma::uword i = 0; i < d; ++i) {
    double v = 0.0;
    for (arma::uword m = 0; m <= i; ++m) v += l(i, m) * x[m];
    out[i] = v;
  }
  return out;
}

arma::mat times_own_transpose(const arma::mat& l) {
  const arma::uword d = l.n_rows;
  arma::mat out(d, d);
  for (arma::uword j = 0; j < d; ++j) {
    for (arma::uword i = j; i < d; ++i) {
      double v = 0.0;
      // Stops at j because l(j, m) is zero beyond the diagonal.
      for (arma::uword m = 0; m <= j; ++m) v += l(i, m) * l(j, m);
      out(i, j) = v;
      out(j, i) = v;
    }
  }
  return out;
}

void add_outer(arma::mat& m, const arma::vec& a, const arma::vec& b) {
  for (arma::uword j = 0; j < b.n_elem; ++j) {
    for (arma::uword i = 0; i < a.n_elem; ++i) m(i, j) += a[i] * b[j];
  }
}

}  // namespace vantorel
