/*
 * Turns a draw's parameters into per-observation log mixture densities, keeps running sums of them
 * over the draws, and handles the component numbering in which draws and column sums are recorded.
 * The vector filled by log_mixture_density() is the one add_pointwise() folds into a
 * pointwise_sums, from which log_sum_density() reads back. Both numeric loops are templates over
 * the exponential, run with the fused one where the build has it and fused_exp_usable() agrees,
 * else with the library's. A component_order maps chain component to reference component;
 * reorder_columns(), in_reference_order() and record_draw() rely on it being a permutation and do
 * not check.
 */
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
  // A weight of 0 gives an offset of -inf, so the component's scores are -inf and it adds nothing
  // to a sum that has a finite maximum.
  for (arma::uword c = 0; c < sigma.n_elem; ++c) {
    offset[c] = std::log(weights[c]) - std::log(sigma[c]) - half_log_2pi;
    inv_sigma[c] = 1.0 / sigma[c];
  }
}

// Also the stride of the score buffer: component c's scores start at lp + c * block, even in a
// shorter last block, so lp needs k * block entries.
constexpr arma::uword block = 64;

// The log densities by log-sum-exp over the components, so observations
// far from every component keep a finite value instead of log(0).  A
// block of observations at a time: the scores and maxima in loops over the
// block that vectorise, then the exponentials, independent of each other.
template <class Exp>
inline double log_densities(Exp exp, const double* y, arma::uword n,
                            const double* offset, const double* mu,
                            const double* inv_sigma, arma::uword k,
                            double* lp, double* out) {
  double total = 0.0;
  double m[block], s[block];
  for (arma::uword first = 0; first < n; first += block) {
    const arma::uword len = n - first < block ? n - first : block;
    const double* yb = y + first;
    // Starting from log 0 lets any finite score replace it, and leaves -inf where every
    // component's score is -inf.
    for (arma::uword j = 0; j < len; ++j) m[j] = -HUGE_VAL;
    for (arma::uword c = 0; c < k; ++c) {
      double* l = lp + c * block;
      const double mc = mu[c], ic = inv_sigma[c], oc = offset[c];
      for (arma::uword j = 0; j < len; ++j) {
        const double d = (yb[j] - mc) * ic;
        l[j] = oc - 0.5 * d * d;
        m[j] = l[j] > m[j] ? l[j] : m[j];
      }
    }
    for (arma::uword j = 0; j < len; ++j) s[j] = 0.0;
    for (arma::uword c = 0; c < k; ++c) {
      const double* l = lp + c * block;
      // With the maximum subtracted the largest term is exp(0) = 1, so a finite maximum gives a
      // sum between 1 and k. Scores -1000 and -1001 give 1 + 0.368 = 1.368 and the result -1000 +
      // 0.313 = -999.687, where exp(-1000) alone would underflow to 0.
      for (arma::uword j = 0; j < len; ++j) s[j] += exp(l[j] - m[j]);
    }
    for (arma::uword j = 0; j < len; ++j) {
      // Every density 0, or a NaN or +inf term: the maximum says it.
      const double value =
          m[j] > -HUGE_VAL && m[j] < HUGE_VAL ? m[j] + std::log(s[j]) : m[j];
      out[first + j] = value;
      total += value;
    }
  }
  return total;
}

// Adds one draw's log densities to the per-observation sums.
template <class Exp>
inline void add_draw(Exp exp, const double* v, arma::uword n,
                     double inv_count, double* shift, double* sum,
                     double* mean, double* sq_dev) {
  for (arma::uword i = 0; i < n; ++i) {
    // A density of 0 adds nothing; a draw far above the shift (or a shift
    // of log 0) moves the shift up, so the sum never overflows.
    const double above = v[i] - shift[i];
    // exp(500) is about 1e217, which leaves ample room below the largest double for many such
    // terms. When both the value and the shift are -inf the difference is NaN, neither branch runs
    // and the sum stays as it is.
    if (above < 500.0) {
      if (v[i] != -HUGE_VAL) sum[i] += exp(above);
    } else if (above == above) {
      // Rescales the old sum to the new shift, so exp(shift) * sum still stands for the same
      // total. Shift -1000, sum 3 and value -400 give 3 * exp(-600) + 1, practically 1, at shift
      // -400. From a shift of -inf the factor is 0, which drops the placeholder 1 of a first draw
      // with density 0.
      sum[i] = sum[i] * exp(-above) + 1.0;
      shift[i] = v[i];
    }
    // The deviation from the old mean is multiplied by that from the new one, so the mean must be
    // updated between the two uses. After a single value 2, the value 4 gives delta 2, mean 3 and
    // a sum of squares of 2 * 1 = 2.
    const double delta = v[i] - mean[i];
    mean[i] += delta * inv_count;
    sq_dev[i] += delta * (v[i] - mean[i]);
  }
}

#if VANTOREL_FUSED_EXP
// flatten inlines the template and its exponential here, so the loops are compiled under this
// function's own target.
VANTOREL_TARGET_FMA __attribute__((flatten)) double log_densities_fused(
    const double* y, arma::uword n, const double* offset, const double* mu,
    const double* inv_sigma, arma::uword k, double* lp, double* out) {
  return log_densities(fused_exp{}, y, n, offset, mu, inv_sigma, k, lp, out);
}

VANTOREL_TARGET_FMA __attribute__((flatten)) void add_draw_fused(
    const double* v, arma::uword n, double inv_count, double* shift,
    double* sum, double* mean, double* sq_dev) {
  add_draw(fused_exp{}, v, n, inv_count, shift, sum, mean, sq_dev);
}
#endif

}  // namespace

double log_mixture_density(const arma::vec& y, const arma::vec& weights,
                           const arma::vec& mu, const arma::vec& sigma,
                           std::vector<double>& out) {
  // The component count comes from mu; weights and sigma must have as many entries, since
  // density_offsets() fills buffers of this size.
  const arma::uword k = mu.n_elem;
  std::vector<double> offset(k), inv_sigma(k), lp(k * block);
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
  // The first draw sizes the vectors, so later calls must pass the same number of observations. It
  // becomes the shift itself, with sum 1: exp(shift) * 1 is its density.
  if (p.draws == 0) {
    p.density_shift = arma::vec(log_density);
    p.density_sum.ones(n);
    p.mean_log_density = arma::vec(log_density);
    p.sq_dev_log_density.zeros(n);
    p.draws = 1;
    return;
  }
  // Counted before the division, because the mean's update needs the number of draws with this one
  // included.
  ++p.draws;
  const double inv_count = 1.0 / static_cast<double>(p.draws);
  double* shift = p.density_shift.memptr();
  double* sum = p.density_sum.memptr();
  double* mean = p.mean_log_density.memptr();
  double* sq_dev = p.sq_dev_log_density.memptr();
#if VANTOREL_FUSED_EXP
  if (fused_exp_usable()) {
    add_draw_fused(log_density.data(), n, inv_count, shift, sum, mean, sq_dev);
    return;
  }
#endif
  add_draw(library_exp{}, log_density.data(), n, inv_count, shift, sum, mean,
           sq_dev);
}

double log_sum_density(const pointwise_sums& p, arma::uword i) {
  // Added on the log scale, so exp(shift) is never formed and cannot underflow. This is the sum
  // over the draws, not their average.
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
  // by_mean lists components by rank; the result is its inverse, the rank of each component. Means
  // (5, 1, 3) give by_mean (1, 2, 0) and order (2, 0, 1).
  for (arma::uword r = 0; r < k; ++r) order[by_mean[r]] = r;
  return order;
}

bool is_permutation(const component_order& order) {
  std::vector<bool> seen(order.size(), false);
  for (arma::uword r : order) {
    // The range test comes first so that seen[r] is a valid index. As many distinct in-range
    // entries as places make a permutation; an empty order counts as one.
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
  // Inverts `from`, so both orders must be permutations of the same size, one entry per column of
  // sums.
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
    // From (0, 1, 2) to (2, 0, 1), source is (2, 0, 1): column 0 is set aside, then 0 takes 2, 2
    // takes 1, and 1 takes the spare. Each column is overwritten only after its content has been
    // moved on. The walk ends because a permutation's cycle returns to its start.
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
  // One offset serves all three vectors, so they must stay equally long.
  const std::size_t at = trace.weights.size();
  trace.weights.resize(at + k);
  trace.means.resize(at + k);
  trace.sds.resize(at + k);
  std::int32_t non_empty = 0;
  for (arma::uword c = 0; c < k; ++c) {
    // With K = 3, two draws already stored and order (2, 0, 1), component 0 goes to 6 + 2 = 8.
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
