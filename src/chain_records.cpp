#include "float_model.h"

#include "chain_records.h"

#include <algorithm>
#include <cmath>

namespace vantorel {

double log_mixture_density(const arma::vec& y, const arma::vec& weights,
                           const arma::vec& mu, const arma::vec& sigma,
                           std::vector<double>& out) {
  const arma::uword k = mu.n_elem;
  const arma::uword n = y.n_elem;
  // log w_k - log sigma_k - log sqrt(2 pi), once per draw.
  std::vector<double> offset(k), lp(k);
  const double half_log_2pi = 0.91893853320467274178;
  for (arma::uword c = 0; c < k; ++c) {
    offset[c] = std::log(weights[c]) - std::log(sigma[c]) - half_log_2pi;
  }
  out.resize(n);
  double total = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    // log-sum-exp over the components: observations far from every
    // component keep a finite log density instead of log(0).
    double m = -HUGE_VAL;
    for (arma::uword c = 0; c < k; ++c) {
      const double d = (y[i] - mu[c]) / sigma[c];
      lp[c] = offset[c] - 0.5 * d * d;
      if (lp[c] > m) m = lp[c];
    }
    double value;
    if (m == -HUGE_VAL || !std::isfinite(m)) {
      value = m;  // every density 0 (or a NaN or +inf term): no rescaling
    } else {
      double s = 0.0;
      for (arma::uword c = 0; c < k; ++c) s += std::exp(lp[c] - m);
      value = m + std::log(s);
    }
    out[i] = value;
    total += value;
  }
  return total;
}

void add_pointwise(const std::vector<double>& log_density, pointwise_sums& p) {
  const arma::uword n = log_density.size();
  if (p.draws == 0) {
    p.log_sum_density.zeros(n);
    p.mean_log_density.zeros(n);
    p.sq_dev_log_density.zeros(n);
  }
  ++p.draws;
  const double count = static_cast<double>(p.draws);
  for (arma::uword i = 0; i < n; ++i) {
    const double v = log_density[i];
    double& lse = p.log_sum_density[i];
    if (p.draws == 1) {
      lse = v;
    } else {
      const double hi = std::max(lse, v), lo = std::min(lse, v);
      lse = hi == -HUGE_VAL ? hi : hi + std::log1p(std::exp(lo - hi));
    }
    double& mean = p.mean_log_density[i];
    const double delta = v - mean;
    mean += delta / count;
    p.sq_dev_log_density[i] += delta * (v - mean);
  }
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
