#include "float_model.h"

#include "sample_sd.h"

#include <cmath>

namespace vantorel {

namespace {

// Two running sums, of the even and of the odd positions, added at the end
// (Armadillo's arrayops::accumulate when non-finite values are allowed).
double accumulate(const double* x, std::uint32_t n) {
  double acc1 = 0.0;
  double acc2 = 0.0;
  std::uint32_t j;
  for (j = 1; j < n; j += 2) {
    acc1 += x[j - 1];
    acc2 += x[j];
  }
  if (j - 1 < n) acc1 += x[j - 1];
  return acc1 + acc2;
}

// The sum divided by n (op_mean::direct_mean).  Armadillo falls back to a
// running mean when this is not finite; that cannot change the deviation:
// with a mean that is not finite every deviation from it is not finite
// either, so the variance below takes its own fallback, which does not use
// the mean.
double mean_of(const double* x, std::uint32_t n) {
  return accumulate(x, n) / static_cast<double>(n);
}

// Welford's running variance (op_var::direct_var_robust, n >= 2).
double running_variance(const double* x, std::uint32_t n) {
  double r_mean = x[0];
  double r_var = 0.0;
  for (std::uint32_t i = 1; i < n; ++i) {
    const double tmp = x[i] - r_mean;
    const double i_plus_1 = static_cast<double>(i + 1);
    r_var = static_cast<double>(i - 1) / static_cast<double>(i) * r_var +
            (tmp * tmp) / i_plus_1;
    r_mean = r_mean + tmp / i_plus_1;
  }
  return r_var;
}

// op_var::direct_var with denominator n - 1: the corrected two-pass sum of
// squares, pairs of elements a step, or the running variance when the
// result is not finite.
double variance(const double* x, std::uint32_t n) {
  if (n < 2) return 0.0;
  const double acc1 = mean_of(x, n);
  double acc2 = 0.0;
  double acc3 = 0.0;
  std::uint32_t i, j;
  for (i = 0, j = 1; j < n; i += 2, j += 2) {
    const double tmpi = acc1 - x[i];
    const double tmpj = acc1 - x[j];
    acc2 += tmpi * tmpi + tmpj * tmpj;
    acc3 += tmpi + tmpj;
  }
  if (i < n) {
    const double tmpi = acc1 - x[i];
    acc2 += tmpi * tmpi;
    acc3 += tmpi;
  }
  const double norm_val = static_cast<double>(n - 1);
  const double var_val = (acc2 - acc3 * acc3 / static_cast<double>(n)) / norm_val;
  return std::isfinite(var_val) ? var_val : running_variance(x, n);
}

}  // namespace

double sample_sd(const double* x, std::uint32_t n) {
  return std::sqrt(variance(x, n));
}

}  // namespace vantorel
