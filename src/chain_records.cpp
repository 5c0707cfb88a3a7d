#include "float_model.h"

#include "chain_records.h"

#include <algorithm>
#include <cmath>

#include "exponential.h"

namespace vantorel {

namespace {

// log w_k - log sigma_k - log sqrt(2 pi) of every component.
void density_offsets(const arma::vec& weights, const arma::vec& sigma,
                     double* offset, double* inv_sigma) {
  const double half_log_2pi = 0.91893853320467274178;
  for (arma::uword c = 0; c < sigma.n_elem; ++c) {
    offset[c] = std::log(weights[c]) - std::log(sigma[c]) - half_log_2pi;
    inv_sigma[c] = 1.0 / sigma[c];
  }
}

// The log densities by log-sum-exp over the components, so observations
// far from every component keep a finite value instead of log(0).
template <class Exp>
inline double log_densities(Exp exp, const double* y, arma::uword n,
                            const double* offset, const double* mu,
                            const double* inv_sigma, arma::uword k,
                            double* lp, double* out) {
  double total = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    double m = -HUGE_VAL;
    for (arma::uword c = 0; c < k; ++c) {
      const double d = (y[i] - mu[c]) * inv_sigma[c];
      lp[c] = offset[c] - 0.5 * d * d;
      m = lp[c] > m ? lp[c] : m;
    }
    double value = m;  // every density 0, or a NaN or +inf term
    if (m > -HUGE_VAL && m < HUGE_VAL) {
      double s = 0.0;
      for (arma::uword c = 0; c < k; ++c) s += exp(lp[c] - m);
      value = m + std::log(s);
    }
    out[i] = value;
    total += value;
  }
  return total;
}

#if VANTOREL_FUSED_EXP
VANTOREL_TARGET_FMA __attribute__((flatten)) double log_densities_fused(
    const double* y, arma::uword n, const double* offset, const double* mu,
    const double* inv_sigma, arma::uword k, double* lp, double* out) {
  return log_densities(fused_exp{}, y, n, offset, mu, inv_sigma, k, lp, out);
}
#endif

}  // namespace

double log_mixture_density(const arma::vec& y, const arma::vec& weights,
                           const arma::vec& mu, const arma::vec& sigma,
                           std::vector<double>& out) {
  const arma::uword k = mu.n_elem;
  std::vector<double> offset(k), inv_sigma(k), lp(k);
  density_offsets(weights, sigma, offset.data(), inv_sigma.data());
  out.resize(y.n_elem);
#if VANTOREL_FUSED_EXP
  if (fused_exp_usable()) {
    return log_densities_fused(y.memptr(), y.n_elem, offset.data(),
                               mu.memptr(), inv_sigma.data(), k, lp.data(),
                               out.data());
  }
#endif
  return log_densities(library_exp{}, y.memptr(), y.n_elem, offset.data(),
                       mu.memptr(), inv_sigma.data(), k, lp.data(),
                       out.data());
}

void add_pointwise(const std::vector<double>& log_density, pointwise_sums& p) {
  const arma::uword n = log_density.size();
  if (p.draws == 0) {
    p.density_shift = arma::vec(log_density);
    p.density_sum.ones(n);
    p.mean_log_density = arma::vec(log_density);
    p.sq_dev_log_density.zeros(n);
    p.draws = 1;
    return;
  }
  ++p.draws;
  const double inv_count = 1.0 / static_cast<double>(p.draws);
  for (arma::uword i = 0; i < n; ++i) {
    const double v = log_density[i];
    double& shift = p.density_shift[i];
    // A draw far above the shift (or a shift of log 0) moves the shift up,
    // so the sum never overflows.
    if (v == -HUGE_VAL) {
      // A density of 0 adds nothing.
    } else if (v - shift < 500.0) {
      p.density_sum[i] += std::exp(v - shift);
    } else {
      p.density_sum[i] = p.density_sum[i] * std::exp(shift - v) + 1.0;
      shift = v;
    }
    double& mean = p.mean_log_density[i];
    const double delta = v - mean;
    mean += delta * inv_count;
    p.sq_dev_log_density[i] += delta * (v - mean);
  }
}

double log_sum_density(const pointwise_sums& p, arma::uword i) {
  return p.density_shift[i] + std::log(p.density_sum[i]);
}

component_order identity_order(arma::uword k) {
  component_order order(k);
  for (arma::uword c = 0; c < k; ++c) order[c] = c;
  return order;
}

component_order order_by_means(const arma::vec& mu) {
  const arma::uword k = mu.n_elem;
  std::vector<arma::uword> by_mean = identity_order(k);
  // A NaN mean sorts after every number, so the order is a strict weak one.
  std::stable_sort(by_mean.begin(), by_mean.end(),
                   [&](arma::uword a, arma::uword b) {
                     if (std::isnan(mu[a])) return false;
                     return std::isnan(mu[b]) || mu[a] < mu[b];
                   });
  component_order order(k);
  for (arma::uword r = 0; r < k; ++r) order[by_mean[r]] = r;
  return order;
}

bool is_permutation(const component_order& order) {
  std::vector<bool> seen(order.size(), false);
  for (arma::uword r : order) {
    if (r >= order.size() || seen[r]) return false;
    seen[r] = true;
  }
  return true;
}

void reorder_columns(arma::mat& sums, const component_order& from,
                     const component_order& to) {
  const arma::uword k = from.size();
  // Column c must come to hold reference to[c], now held where from has it.
  std::vector<arma::uword> holder(k);
  for (arma::uword c = 0; c < k; ++c) holder[from[c]] = c;
  std::vector<arma::uword> source(k);
  for (arma::uword c = 0; c < k; ++c) source[c] = holder[to[c]];
  // Follow each cycle of the permutation with one spare column.
  std::vector<bool> done(k, false);
  arma::vec spare(sums.n_rows);
  for (arma::uword start = 0; start < k; ++start) {
    if (done[start] || source[start] == start) {
      done[start] = true;
      continue;
    }
    spare = sums.col(start);
    arma::uword c = start;
    while (source[c] != start) {
      sums.col(c) = sums.col(source[c]);
      done[c] = true;
      c = source[c];
    }
    sums.col(c) = spare;
    done[c] = true;
  }
}

arma::mat in_reference_order(const arma::mat& sums,
                             const component_order& order) {
  arma::mat out(sums.n_rows, sums.n_cols);
  for (arma::uword c = 0; c < sums.n_cols; ++c) {
    out.col(order[c]) = sums.col(c);
  }
  return out;
}

void record_draw(std::int32_t iteration, const arma::vec& weights,
                 const arma::vec& mu, const arma::vec& sigma,
                 const component_order& order, double log_lik,
                 const member_counts& counts, chain_trace& trace) {
  const arma::uword k = mu.n_elem;
  const std::size_t at = trace.weights.size();
  trace.weights.resize(at + k);
  trace.means.resize(at + k);
  trace.sds.resize(at + k);
  std::int32_t non_empty = 0;
  for (arma::uword c = 0; c < k; ++c) {
    trace.weights[at + order[c]] = weights[c];
    trace.means[at + order[c]] = mu[c];
    trace.sds[at + order[c]] = sigma[c];
    non_empty += counts[c] > 0;
  }
  trace.iteration.push_back(iteration);
  trace.log_lik.push_back(log_lik);
  trace.non_empty.push_back(non_empty);
}

}  // namespace vantorel
