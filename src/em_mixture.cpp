#include "float_model.h"

#include "em_mixture.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "parallel_tasks.h"

namespace vantorel {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// A sum accumulated in extended precision, rounded to double at the end;
// one beyond the largest double is infinite (as R's sum() rounds it).
double rounded_sum(long double s) {
  if (s > DBL_MAX) return inf;
  if (s < -DBL_MAX) return -inf;
  return static_cast<double>(s);
}

// The sum of column j in extended precision (as colSums()).
double column_sum(const arma::mat& m, arma::uword j) {
  long double s = 0.0L;
  const double* c = m.colptr(j);
  for (arma::uword i = 0; i < m.n_rows; ++i) s += c[i];
  return static_cast<double>(s);
}

// Whether a sum of doubles over `v` could meet a value that is not finite:
// then the weighted sums are taken in extended precision, else in double
// (the choice R's crossprod() makes between its own loop and the BLAS).
bool may_have_non_finite(const double* v, arma::uword n) {
  arma::uword i = 0;
  if (n % 2 == 1) {
    if (!std::isfinite(v[0])) return true;
    i = 1;
  }
  for (; i < n; i += 2) {
    if (!std::isfinite(v[i] + v[i + 1])) return true;
  }
  return false;
}

// sum_i resp(i, j) * x(i) for every column j, in extended precision when
// `extended` (may_have_non_finite() of resp or x).
arma::vec weighted_sums(const arma::mat& resp, const arma::vec& x,
                        bool extended) {
  const arma::uword n = resp.n_rows;
  arma::vec out(resp.n_cols);
  for (arma::uword j = 0; j < resp.n_cols; ++j) {
    const double* r = resp.colptr(j);
    if (extended) {
      long double s = 0.0L;
      for (arma::uword i = 0; i < n; ++i) s += r[i] * x[i];
      out[j] = static_cast<double>(s);
    } else {
      double s = 0.0;
      for (arma::uword i = 0; i < n; ++i) s = s + r[i] * x[i];
      // Added to a zero result, as the BLAS does (a -0 sum becomes +0).
      out[j] = 0.0 + s;
    }
  }
  return out;
}

// sum_i resp(i, j) * (x(i) - mean)^2 in extended precision.
double weighted_square_sum(const arma::mat& resp, arma::uword j,
                           const arma::vec& x, double mean) {
  long double s = 0.0L;
  const double* r = resp.colptr(j);
  for (arma::uword i = 0; i < resp.n_rows; ++i) {
    const double d = x[i] - mean;
    s += r[i] * (d * d);
  }
  return rounded_sum(s);
}

}  // namespace

const char* em_stop_name(em_stop stop) {
  switch (stop) {
    case em_stop::converged: return "converged";
    case em_stop::max_steps: return "max_steps";
    case em_stop::empty: return "empty";
    case em_stop::not_finite: return "not_finite";
  }
  return "";
}

em_e_result em_e_step(const arma::vec& x, const arma::vec& weights,
                      const arma::vec& means, const arma::vec& vars) {
  const arma::uword n = x.n_elem;
  const arma::uword k = means.n_elem;
  em_e_result out;
  arma::mat& terms = out.resp;
  terms.set_size(n, k);
  for (arma::uword j = 0; j < k; ++j) {
    const double shift = std::log(weights[j]) - 0.5 * std::log(vars[j]);
    double* t = terms.colptr(j);
    for (arma::uword i = 0; i < n; ++i) {
      const double d = x[i] - means[j];
      t[i] = shift - 0.5 * (d * d) / vars[j];
    }
  }
  // Each row's largest term (the first of equal ones), NaN for a row with
  // a NaN term.
  std::vector<double> top(terms.colptr(0), terms.colptr(0) + n);
  std::vector<char> has_nan(n, 0);
  for (arma::uword j = 0; j < k; ++j) {
    const double* t = terms.colptr(j);
    for (arma::uword i = 0; i < n; ++i) {
      if (std::isnan(t[i])) has_nan[i] = 1;
      if (top[i] < t[i]) top[i] = t[i];
    }
  }
  for (arma::uword i = 0; i < n; ++i) {
    if (has_nan[i]) top[i] = std::numeric_limits<double>::quiet_NaN();
  }
  // Row totals accumulated column by column in extended precision.
  std::vector<long double> totals(n, 0.0L);
  for (arma::uword j = 0; j < k; ++j) {
    double* t = terms.colptr(j);
    for (arma::uword i = 0; i < n; ++i) {
      t[i] = std::exp(t[i] - top[i]);
      totals[i] += t[i];
    }
  }
  long double loglik = 0.0L;
  std::vector<double> total(n);
  for (arma::uword i = 0; i < n; ++i) {
    total[i] = static_cast<double>(totals[i]);
    double log_total = top[i] + std::log(total[i]);
    if (top[i] == -inf) log_total = -inf;
    loglik += log_total;
  }
  for (arma::uword j = 0; j < k; ++j) {
    double* t = terms.colptr(j);
    for (arma::uword i = 0; i < n; ++i) t[i] = t[i] / total[i];
  }
  out.loglik = rounded_sum(loglik);
  return out;
}

em_run em_mixture(const arma::vec& x, const arma::mat& resp, double var_floor,
                  int max_steps, double tolerance, double min_size) {
  const arma::uword n = x.n_elem;
  const arma::uword k = resp.n_cols;
  em_run run;
  run.resp = resp;
  run.loglik = -inf;
  run.steps = 0;
  run.stop = em_stop::max_steps;
  arma::vec size(k);
  arma::vec next_vars(k);
  bool extended = false;
  for (int step = 0; step < max_steps; ++step) {
    bool empty = false;
    for (arma::uword j = 0; j < k; ++j) {
      size[j] = column_sum(run.resp, j);
      // Written so that a NaN size counts as empty.
      if (!(size[j] >= min_size)) empty = true;
    }
    if (empty) {
      run.stop = em_stop::empty;
      break;
    }
    // Every step after the first starts from an E step's responsibilities,
    // which lie in [0, 1], so only the data and the starting
    // responsibilities can call for the extended sums.
    if (step == 0) {
      extended = may_have_non_finite(run.resp.memptr(), run.resp.n_elem) ||
                 may_have_non_finite(x.memptr(), n);
    }
    arma::vec next_means = weighted_sums(run.resp, x, extended);
    arma::vec next_weights(k);
    for (arma::uword j = 0; j < k; ++j) {
      next_means[j] = next_means[j] / size[j];
      const double v = weighted_square_sum(run.resp, j, x, next_means[j]) / size[j];
      // The floor, keeping a NaN variance NaN.
      next_vars[j] = v < var_floor ? var_floor : v;
      next_weights[j] = size[j] / static_cast<double>(n);
    }
    em_e_result e = em_e_step(x, next_weights, next_means, next_vars);
    if (!std::isfinite(e.loglik)) {
      run.stop = em_stop::not_finite;
      break;
    }
    run.weights = next_weights;
    run.means = next_means;
    run.vars = next_vars;
    run.resp = std::move(e.resp);
    const double previous = run.loglik;
    run.loglik = e.loglik;
    ++run.steps;
    if (run.loglik - previous < tolerance * static_cast<double>(n)) {
      run.stop = em_stop::converged;
      break;
    }
  }
  return run;
}

std::vector<em_run> em_mixtures(const arma::vec& x,
                                const std::vector<arma::mat>& starts,
                                double var_floor, int max_steps,
                                double tolerance, double min_size,
                                unsigned threads) {
  std::vector<em_run> runs(starts.size());
  run_tasks(starts.size(), threads, [&](std::size_t i) {
    runs[i] = em_mixture(x, starts[i], var_floor, max_steps, tolerance,
                         min_size);
  });
  return runs;
}

}  // namespace vantorel
