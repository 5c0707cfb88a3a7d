// The two samplers written out plainly, one step after another, as the
// oracle for the production code.  Nothing here is incremental or tabled:
// counts are recounted from z, logs and exps are taken where the formula
// names them, and the parameter trace is stored in full.
#include "support/literal_samplers.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include "random.h"

namespace literal {

namespace {

using vantorel::mt19937;

// n_iter - burnin with 32-bit two's-complement wrap-around, so an extreme
// pair of arguments has a defined value instead of a signed overflow.
std::int32_t wrapping_difference(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) -
                                   static_cast<std::uint32_t>(b));
}

// A standard-deviation floor that keeps a NaN: the comparison is false for
// NaN, so the NaN is returned unchanged (the chosen reading of "max").
double floor_keeping_nan(double floor, double sd) {
  return sd < floor ? floor : sd;
}

// Refuses an empty mu_init before anything is built (the chosen behaviour
// for K = 0, which would otherwise divide by zero in the block size).
void refuse_empty_mu_init(const arma::vec& mu_init) {
  if (mu_init.n_elem == 0) {
    throw std::invalid_argument(
        "mu_init has no elements: at least one component mean is needed");
  }
}

// Sample standard deviation (denominator n - 1, 0 for one value) as
// Armadillo computes it.  The Armadillo bundled here returns quietly for an
// empty vector, so the empty case raises its "no elements" error by hand,
// with the text and type of Armadillo's own checks.
double standard_deviation(const arma::vec& y) {
  if (y.n_elem == 0) {
    throw std::logic_error("stddev(): object has no elements");
  }
  return arma::stddev(y);
}

// Initial labels: even runs in component order, leftover draws from rng,
// then a Fisher-Yates shuffle driven by a generator seeded from entropy.
arma::Col<std::int32_t> make_initial_labels(
    std::int32_t n, std::int32_t K, std::int32_t label_base, mt19937& rng,
    const vantorel::entropy_source& entropy) {
  arma::Col<std::int32_t> z(n, arma::fill::zeros);

  // 1. Block size.
  std::int32_t block_size = n / K;
  if (block_size < 1) block_size = 1;

  // 2. Runs in component order; positions are never revisited.
  std::int32_t i = 0;
  for (std::int32_t c = 0; c < K; ++c) {
    for (std::int32_t b = 0; b < block_size; ++b) {
      if (i < n) {
        z(i) = c + label_base;
        i = i + 1;
      }
    }
  }

  // 3. Leftovers from rng.
  for (; i < n; ++i) {
    z(i) = vantorel::uniform_int(rng, label_base, K - 1 + label_base);
  }

  // 4. One entropy value, taken even when no shuffle draw follows.
  const std::uint32_t entropy_value = entropy();
  mt19937 shuffle_rng;
  vantorel::seed_generator(shuffle_rng, entropy_value);

  // 5. Fisher-Yates, from the last position down to 1.
  for (std::int32_t pos = n - 1; pos >= 1; --pos) {
    const std::int32_t j = vantorel::uniform_int(shuffle_rng, 0, pos);
    const std::int32_t tmp = z(pos);
    z(pos) = z(j);
    z(j) = tmp;
  }
  return z;
}

// z_prob_sum divided element by element by n_kept.
arma::mat divide_by_n_kept(const arma::mat& z_prob_sum, std::int32_t n_kept) {
  arma::mat z_probs = z_prob_sum;
  const double divisor = static_cast<double>(n_kept);
  for (arma::uword c = 0; c < z_probs.n_cols; ++c) {
    for (arma::uword r = 0; r < z_probs.n_rows; ++r) {
      z_probs(r, c) = z_probs(r, c) / divisor;
    }
  }
  return z_probs;
}

// Hard assignment (1-based) and the value of the entry that gave it.
void hard_assignment(const arma::mat& z_probs,
                     arma::Col<std::int32_t>& assigned_group,
                     arma::vec& confidence) {
  const arma::uword n = z_probs.n_rows;
  const arma::uword K = z_probs.n_cols;
  assigned_group.zeros(n);
  confidence.zeros(n);
  for (arma::uword i = 0; i < n; ++i) {
    double best = z_probs(i, 0);
    arma::uword position = 0;
    for (arma::uword c = 1; c < K; ++c) {
      // Ordered comparison: a NaN never replaces the running maximum.
      if (z_probs(i, c) > best) {
        position = c;
        best = z_probs(i, c);
      }
    }
    assigned_group(i) = static_cast<std::int32_t>(position) + 1;
    confidence(i) = best;
  }
}

// Group statistics, one group at a time, with a growable vector of the
// group's values and an ordered map as the histogram.
vantorel::group_statistics group_statistics(
    const arma::vec& y, const arma::Col<std::int32_t>& assigned_group,
    std::int32_t K) {
  const arma::uword n = y.n_elem;
  vantorel::group_statistics out;
  out.assigned_group = assigned_group;
  out.min_assigned.zeros(n);
  out.max_assigned.zeros(n);
  out.mean_assigned.zeros(n);
  out.mode_assigned.zeros(n);

  for (std::int32_t g = 1; g <= K; ++g) {
    // 1. Collect.
    std::vector<double> group_values;
    for (arma::uword i = 0; i < n; ++i) {
      if (assigned_group(i) == g) group_values.push_back(y(i));
    }
    // 2. Empty group.
    if (group_values.empty()) continue;

    // 3. Min and max: start from the first value and replace it only by a
    // strictly smaller / larger one (the chosen reading; a NaN first value
    // therefore stays).
    double group_min = group_values[0];
    double group_max = group_values[0];
    for (double v : group_values) {
      if (v < group_min) group_min = v;
      if (v > group_max) group_max = v;
    }

    // 4. Mean: a sequential sum from 0.0, divided by the count.
    double sum = 0.0;
    for (double v : group_values) sum = sum + v;
    const std::int32_t count = static_cast<std::int32_t>(group_values.size());
    const double group_mean = sum / static_cast<double>(count);

    // 5. Bin count, clamped to 3..20.
    std::int32_t bin_count = count / 5;
    if (bin_count > 20) bin_count = 20;
    if (bin_count < 3) bin_count = 3;

    // 6. Bin width with its lower limit (NaN compares false and stays).
    double bin_width = (group_max - group_min) / static_cast<double>(bin_count);
    if (bin_width < 1e-10) bin_width = 0.1;

    // 7. Tally.
    std::map<std::int32_t, std::int32_t> bin_tally;
    for (double v : group_values) {
      const double q = (v - group_min) / bin_width;
      if (std::isnan(q)) continue;
      // b = q truncated toward zero; compared as a double first so that
      // the conversion to an integer is always defined.
      const double b = std::trunc(q);
      if (b < static_cast<double>(bin_count)) {
        bin_tally[static_cast<std::int32_t>(b)] += 1;
      }
    }

    // 8. Mode bin: the first key with a strictly larger count.
    std::int32_t best_count = 0;
    std::int32_t mode_bin = 0;
    for (const auto& entry : bin_tally) {
      if (entry.second > best_count) {
        best_count = entry.second;
        mode_bin = entry.first;
      }
    }

    // 9. Centre of the mode bin.
    const double group_mode =
        bin_width * (static_cast<double>(mode_bin) + 0.5) + group_min;

    // 10. Write back.
    for (arma::uword i = 0; i < n; ++i) {
      if (assigned_group(i) == g) {
        out.min_assigned(i) = group_min;
        out.max_assigned(i) = group_max;
        out.mean_assigned(i) = group_mean;
        out.mode_assigned(i) = group_mode;
      }
    }
  }
  return out;
}

}  // namespace

vantorel::mh_result literal_mh(const arma::vec& y, const arma::vec& mu_init,
                               std::int32_t n_iter, std::int32_t burnin,
                               double proposal_sd, std::int32_t seed,
                               const vantorel::entropy_source& entropy) {
  const std::int32_t label_base = 1;

  // ---- Setup ----
  refuse_empty_mu_init(mu_init);
  // 1. Sizes and n_kept.
  const std::int32_t K = static_cast<std::int32_t>(mu_init.n_elem);
  const std::int32_t n = static_cast<std::int32_t>(y.n_elem);
  const std::int32_t n_kept = wrapping_difference(n_iter, burnin);

  // 2. Generator and the call's standard normal.
  mt19937 rng;
  vantorel::seed_generator(rng, seed);
  vantorel::normal_variate std_normal;

  // 3. z_prob_sum.
  arma::mat z_prob_sum(n, K, arma::fill::zeros);

  // 5. mu.
  arma::vec mu = mu_init;

  // 6. sd_y, after refusing an empty y.
  const double sd_y = standard_deviation(y);

  // 7. sigma and weights.
  arma::vec sigma(K);
  sigma.fill(sd_y);
  arma::vec weights(K);
  weights.fill(1.0 / K);

  // 8. Initial labels.
  arma::Col<std::int32_t> z =
      make_initial_labels(n, K, label_base, rng, entropy);

  // 9. accept_count.
  arma::vec accept_count(K, arma::fill::zeros);

  // A 32-bit signed counter, as the chain keeps it.  The sum is formed with
  // unsigned wrap-around only so that the build has no undefined behaviour;
  // the tests never come near 2^31.
  std::int32_t proposal_total = 0;

  // ---- Sweep ----
  for (std::int32_t t = 0; t < n_iter; ++t) {
    const bool kept = burnin <= t;

    // 1. Mean step.
    for (std::int32_t k = 0; k < K; ++k) {
      const double c = mu(k);
      const double s = sigma(k);
      const double m0 = mu_init(k);
      const double e = vantorel::draw(std_normal, rng, 0.0, 1.0);
      const double p = (e * proposal_sd) + c;
      double D = 0.0;
      std::int32_t m = 0;
      for (std::int32_t i = 0; i < n; ++i) {
        if (z(i) == k + label_base) {
          const double dc = y(i) - c;
          const double dp = y(i) - p;
          D = D + (dc * dc - dp * dp) / ((s + s) * s);
          m = m + 1;
        }
      }
      if (m == 0) continue;
      const double pc = c - m0;
      const double pp = p - m0;
      const double P = (pc * pc - pp * pp) * 0.5;
      const double A = P + D;
      const double u = vantorel::uniform01(rng);
      if (A > std::log(u)) {
        mu(k) = p;
        accept_count(k) += 1.0;
      }
    }
    proposal_total = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(proposal_total) +
        static_cast<std::uint32_t>(K));

    // 2. Label sweep.
    for (std::int32_t i = 0; i < n; ++i) {
      arma::vec others_count(K, arma::fill::zeros);
      for (std::int32_t c = 0; c < n; ++c) {
        if (c != i) others_count(z(c) - 1) += 1.0;
      }
      arma::vec log_score(K);
      double M = -1e100;
      for (std::int32_t k = 0; k < K; ++k) {
        const double d = (y(i) - mu(k)) / sigma(k);
        log_score(k) = ((std::log(weights(k)) - (d * 0.5) * d) -
                        std::log(sigma(k))) -
                       others_count(k) * 0.01;
        if (log_score(k) > M) M = log_score(k);
      }
      double S = 0.0;
      for (std::int32_t k = 0; k < K; ++k) {
        S = S + std::exp(log_score(k) - M);
      }
      arma::vec label_prob(K);
      for (std::int32_t k = 0; k < K; ++k) {
        label_prob(k) = std::exp(log_score(k) - M) * (1 / S);
      }
      const double u = vantorel::uniform01(rng);
      std::int32_t new_label = 1;
      double r = 0.0;
      for (std::int32_t k = 0; k < K; ++k) {
        r = r + label_prob(k);
        if (r >= u) {
          new_label = k + 1;
          break;
        }
      }
      z(i) = new_label;
      if (kept) {
        for (std::int32_t k = 0; k < K; ++k) {
          z_prob_sum(i, k) += label_prob(k);
        }
      }
    }

    // 3. Count, repair, recount.
    arma::vec member_count(K, arma::fill::zeros);
    for (std::int32_t i = 0; i < n; ++i) member_count(z(i) - 1) += 1.0;
    for (std::int32_t k = 0; k < K; ++k) {
      if (member_count(k) == 0) {
        std::int32_t best = 0;
        std::int32_t d = 0;
        for (std::int32_t c = 0; c < K; ++c) {
          if (member_count(c) > best) {
            best = static_cast<std::int32_t>(member_count(c));
            d = c;
          }
        }
        if (best > 1) {
          for (std::int32_t i = 0; i < n; ++i) {
            if (z(i) == d + 1) {
              z(i) = k + 1;
              break;
            }
          }
        }
      }
    }
    member_count.zeros();
    for (std::int32_t i = 0; i < n; ++i) member_count(z(i) - 1) += 1.0;

    // 4. Weights.
    for (std::int32_t k = 0; k < K; ++k) {
      weights(k) = (member_count(k) + 5.0) /
                   (static_cast<double>(K) * 5.0 + static_cast<double>(n));
    }

    // 5. Standard-deviation refresh every 20th iteration.
    if (t % 20 == 0) {
      for (std::int32_t k = 0; k < K; ++k) {
        double SS = 0.0;
        std::int32_t m = 0;
        for (std::int32_t i = 0; i < n; ++i) {
          if (z(i) == k + 1) {
            const double dev = y(i) - mu(k);
            SS = SS + dev * dev;
            m = m + 1;
          }
        }
        if (m > 2) {
          const double v = (SS * 0.5 + 1.0) /
                           ((static_cast<double>(m) * 0.5 + 3.0) - 1.0);
          sigma(k) = floor_keeping_nan(0.2, std::sqrt(v));
        }
      }
    }
  }

  // ---- Summaries ----
  vantorel::mh_result result;
  result.z_probs = divide_by_n_kept(z_prob_sum, n_kept);

  // Acceptance: accept_count / (proposal_total / K).  While K * n_iter stays
  // below 2^31 this is the chosen divisor "number of iterations run"
  // (n_iter, or 0 for n_iter <= 0, which gives NaN = 0 / 0).
  const std::int32_t T = proposal_total / K;
  result.mean_acceptance = accept_count;
  for (std::int32_t k = 0; k < K; ++k) {
    result.mean_acceptance(k) =
        result.mean_acceptance(k) / static_cast<double>(T);
  }

  arma::Col<std::int32_t> assigned_group;
  arma::vec unused_confidence;
  hard_assignment(result.z_probs, assigned_group, unused_confidence);
  result.groups = group_statistics(y, assigned_group, K);
  return result;
}

vantorel::dirichlet_result literal_dirichlet(
    const arma::vec& y, const arma::vec& mu_init, std::int32_t n_iter,
    std::int32_t burnin, double proposal_sd, double alpha, std::int32_t seed,
    const vantorel::entropy_source& entropy) {
  const std::int32_t label_base = 0;

  // ---- Setup ----
  refuse_empty_mu_init(mu_init);
  // 1. Sizes and n_kept.
  const std::int32_t K = static_cast<std::int32_t>(mu_init.n_elem);
  const std::int32_t n = static_cast<std::int32_t>(y.n_elem);
  const std::int32_t n_kept = wrapping_difference(n_iter, burnin);

  // 2. Generator and the call's standard normal.
  mt19937 rng;
  vantorel::seed_generator(rng, seed);
  vantorel::normal_variate std_normal;

  // 3. z_prob_sum.
  arma::mat z_prob_sum(n, K, arma::fill::zeros);

  // 4. The parameter trace, n_kept taken as an unsigned slice count: a
  // negative n_kept asks for an impossible size and Armadillo refuses it.
  arma::cube param_draws(
      K, 3, static_cast<arma::uword>(static_cast<std::uint32_t>(n_kept)),
      arma::fill::zeros);

  // 5. mu.
  arma::vec mu = mu_init;

  // 6. sd_y, after refusing an empty y.
  const double sd_y = standard_deviation(y);

  // 7. sigma, weights, alpha_vec.
  arma::vec sigma(K);
  sigma.fill(0.5 * sd_y);
  arma::vec weights(K);
  weights.fill(1.0 / K);
  arma::vec alpha_vec(K);
  alpha_vec.fill(alpha);

  // 8. Initial labels.
  arma::Col<std::int32_t> z =
      make_initial_labels(n, K, label_base, rng, entropy);

  std::int32_t kept_index = 0;

  // ---- Sweep ----
  for (std::int32_t t = 0; t < n_iter; ++t) {
    const bool kept = burnin <= t;

    // 1. Mean step: a uniform is drawn for every component.
    for (std::int32_t k = 0; k < K; ++k) {
      const double c = mu(k);
      const double s = sigma(k);
      const double m0 = mu_init(k);
      const double e = vantorel::draw(std_normal, rng, 0.0, 1.0);
      const double p = (e * proposal_sd) + c;
      double D = 0.0;
      for (std::int32_t i = 0; i < n; ++i) {
        if (z(i) == k + label_base) {
          const double dc = y(i) - c;
          const double dp = y(i) - p;
          D = D + (dc * dc - dp * dp) / ((s + s) * s);
        }
      }
      const double pc = c - m0;
      const double pp = p - m0;
      const double P = (pc * pc - pp * pp) * 0.5;
      const double A = P + D;
      const double u = vantorel::uniform01(rng);
      if (A > std::log(u)) mu(k) = p;
    }

    // 2. Weight draw from the labels left by the previous iteration.
    arma::vec member_count(K, arma::fill::zeros);
    for (std::int32_t i = 0; i < n; ++i) member_count(z(i)) += 1.0;
    const arma::vec concentration = alpha_vec + member_count;
    weights = vantorel::sample_dirichlet(concentration, rng);

    // 3. Label sweep.
    for (std::int32_t i = 0; i < n; ++i) {
      arma::vec log_score(K);
      double M = -1e100;
      for (std::int32_t j = 0; j < K; ++j) {
        std::int32_t c = 0;
        for (std::int32_t m = 0; m < n; ++m) {
          if (m != i && z(m) == j) c = c + 1;
        }
        const double d = (y(i) - mu(j)) / sigma(j);
        log_score(j) = ((d * (-0.5)) * d - std::log(sigma(j))) +
                       std::log(static_cast<double>(c) + alpha_vec(j));
        if (log_score(j) > M) M = log_score(j);
      }
      double S = 0.0;
      for (std::int32_t j = 0; j < K; ++j) {
        S = S + std::exp(log_score(j) - M);
      }
      const double u = vantorel::uniform01(rng);
      const double T = u * S;
      std::int32_t new_label = 0;
      double r = 0.0;
      for (std::int32_t j = 0; j < K; ++j) {
        r = r + std::exp(log_score(j) - M);
        if (r >= T) {
          new_label = j;
          break;
        }
      }
      z(i) = new_label;
      if (kept) {
        for (std::int32_t j = 0; j < K; ++j) {
          z_prob_sum(i, j) += std::exp(log_score(j) - M) / S;
        }
      }
    }

    // 4. Standard-deviation draw for components with more than 2 members.
    for (std::int32_t k = 0; k < K; ++k) {
      double SS = 0.0;
      std::int32_t m = 0;
      for (std::int32_t i = 0; i < n; ++i) {
        if (z(i) == k) {
          const double dev = y(i) - mu(k);
          SS = SS + dev * dev;
          m = m + 1;
        }
      }
      if (m > 2) {
        const double a = static_cast<double>(m) * 0.5 + 3.0;
        const double b = 1.0 / (SS * 0.5 + 1.0);
        vantorel::gamma_variate gamma = vantorel::make_gamma(a, b);
        const double g = vantorel::draw(gamma, rng);
        sigma(k) = floor_keeping_nan(0.1, std::sqrt(1.0 / g));
      }
    }

    // 5. Parameter record.
    if (kept) {
      for (std::int32_t m = 0; m < K; ++m) {
        param_draws(m, 0, kept_index) = mu(m);
        param_draws(m, 1, kept_index) = sigma(m);
        param_draws(m, 2, kept_index) = weights(m);
      }
      kept_index = kept_index + 1;
    }
  }

  // ---- Summaries ----
  vantorel::dirichlet_result result;
  result.z_probs = divide_by_n_kept(z_prob_sum, n_kept);

  arma::Col<std::int32_t> assigned_group;
  hard_assignment(result.z_probs, assigned_group,
                  result.assignment_confidence);
  result.groups = group_statistics(y, assigned_group, K);

  // Posterior summaries: a sequential sum over the slices divided by
  // n_kept.  With no slice this is 0.0 / 0.0, NaN (the chosen content when
  // nothing was kept).
  result.posterior_means.zeros(K);
  result.posterior_sds.zeros(K);
  result.posterior_weights.zeros(K);
  for (std::int32_t k = 0; k < K; ++k) {
    double sum_mu = 0.0;
    double sum_sd = 0.0;
    double sum_w = 0.0;
    for (arma::uword j = 0; j < param_draws.n_slices; ++j) {
      sum_mu = sum_mu + param_draws(k, 0, j);
      sum_sd = sum_sd + param_draws(k, 1, j);
      sum_w = sum_w + param_draws(k, 2, j);
    }
    result.posterior_means(k) = sum_mu / static_cast<double>(n_kept);
    result.posterior_sds(k) = sum_sd / static_cast<double>(n_kept);
    result.posterior_weights(k) = sum_w / static_cast<double>(n_kept);
  }

  result.mean_acceptance.set_size(K);
  result.mean_acceptance.fill(0.5);
  return result;
}

}  // namespace literal
