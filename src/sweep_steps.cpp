#include "sweep_steps.h"

#include <algorithm>
#include <cmath>

namespace vantorel {

std::vector<arma::uword> count_members(const labels& z, std::int32_t base,
                                       arma::uword k) {
  std::vector<arma::uword> counts(k, 0);
  for (arma::uword i = 0; i < z.n_elem; ++i) ++counts[z[i] - base];
  return counts;
}

void mean_step(const arma::vec& y, const labels& z, std::int32_t base,
               const std::vector<arma::uword>& counts,
               const arma::vec& mu_init, const arma::vec& sigma,
               double proposal_sd, mean_step_rules rules, mt19937& rng,
               normal_variate& std_normal, arma::vec& mu,
               mean_step_work& work, double* accept_count) {
  const arma::uword k = mu.n_elem;
  for (arma::uword c = 0; c < k; ++c) {
    const double e = draw(std_normal, rng, 0.0, 1.0);
    const double s = sigma[c];
    work.current[c] = mu[c];
    work.proposal[c] = (e * proposal_sd) + mu[c];
    work.denominator[c] = (s + s) * s;
    work.data_term[c] = 0.0;
    if (!(rules.skip_empty && counts[c] == 0)) work.uniform[c] = uniform01(rng);
  }

  // Each member's term is divided on its own and added in ascending order
  // of the observations, as a per-component scan would add them.
  const double* cur = work.current.data();
  const double* prop = work.proposal.data();
  const double* den = work.denominator.data();
  double* data = work.data_term.data();
  const double* yv = y.memptr();
  const std::int32_t* zv = z.memptr();
  for (arma::uword i = 0; i < y.n_elem; ++i) {
    const arma::uword c = static_cast<arma::uword>(zv[i] - base);
    const double a = yv[i] - cur[c];
    const double b = yv[i] - prop[c];
    data[c] += (a * a - b * b) / den[c];
  }

  for (arma::uword c = 0; c < k; ++c) {
    if (rules.skip_empty && counts[c] == 0) continue;
    const double m0 = mu_init[c];
    const double from = work.current[c] - m0;
    const double to = work.proposal[c] - m0;
    const double prior = (from * from - to * to) * 0.5;
    const double log_ratio = prior + data[c];
    // Strictly greater: a NaN ratio rejects, log(0) = -inf accepts.
    if (log_ratio > std::log(work.uniform[c])) {
      mu[c] = work.proposal[c];
      if (accept_count != nullptr) accept_count[c] += 1.0;
    }
  }
}

namespace {

// Running maximum of the scores: starts at -1e100 and takes a score only
// when it is greater, so a NaN score never becomes the maximum.
inline double running_max(const double* score, arma::uword k) {
  double m = -1e100;
  for (arma::uword c = 0; c < k; ++c) {
    if (score[c] > m) m = score[c];
  }
  return m;
}

// exp(score - max) for every component and their sum in ascending order.
// A component at the maximum gives exp(0) = 1 exactly, without the call.
inline double exponentials(const double* score, double m, double* expo,
                           arma::uword k) {
  double sum = 0.0;
  for (arma::uword c = 0; c < k; ++c) {
    const double t = score[c] - m;
    expo[c] = t == 0.0 ? 1.0 : std::exp(t);
    sum += expo[c];
  }
  return sum;
}

// The first component whose running sum of `mass` reaches `threshold`, or
// 0 when none does (a zero or NaN total).  Written without an early exit so
// the choice costs no mispredicted branch.
inline arma::uword first_reaching(const double* mass, double threshold,
                                  arma::uword k) {
  arma::uword label = 0;
  bool found = false;
  double r = 0.0;
  for (arma::uword c = 0; c < k; ++c) {
    r += mass[c];
    const bool hit = !found && r >= threshold;
    label = hit ? c : label;
    found = found || hit;
  }
  return label;
}

// Moves observation i to a new component.  Most observations keep their
// label; updating the counts only on a change turns the dependence of the
// next observation's scores on this draw into a well-predicted branch.
inline void relabel(arma::uword own, arma::uword label, std::int32_t base,
                    arma::uword* cnt, std::int32_t& z_i) {
  if (label == own) return;
  --cnt[own];
  ++cnt[label];
  z_i = static_cast<std::int32_t>(label) + base;
}

}  // namespace

void mh_label_sweep(const arma::vec& y, const arma::vec& mu,
                    const arma::vec& sigma, const arma::vec& weights,
                    bool kept, mt19937& rng, labels& z,
                    std::vector<arma::uword>& counts, arma::mat& z_prob_sum,
                    label_sweep_work& work) {
  constexpr arma::uword block = label_sweep_work::block;
  const arma::uword k = mu.n_elem;
  const arma::uword n = y.n_elem;
  for (arma::uword c = 0; c < k; ++c) {
    work.log_weight[c] = std::log(weights[c]);
    work.log_sigma[c] = std::log(sigma[c]);
  }
  const double* yv = y.memptr();
  double* data = work.data_score.data();
  double* score = work.score.data();
  double* prob = work.expo.data();
  arma::uword* cnt = counts.data();
  std::int32_t* zv = z.memptr();
  double* sums = z_prob_sum.memptr();

  for (arma::uword first = 0; first < n; first += block) {
    const arma::uword len = n - first < block ? n - first : block;
    // The score without its count term, (log w - d^2 / 2) - log sigma:
    // it does not depend on the labels, so a block is computed at once.
    for (arma::uword c = 0; c < k; ++c) {
      const double m = mu[c], s = sigma[c];
      const double lw = work.log_weight[c], ls = work.log_sigma[c];
      double* out = data + c * block;
      for (arma::uword j = 0; j < len; ++j) {
        const double d = (yv[first + j] - m) / s;
        out[j] = (lw - (d * 0.5) * d) - ls;
      }
    }
    for (arma::uword j = 0; j < len; ++j) {
      const arma::uword i = first + j;
      const arma::uword own = static_cast<arma::uword>(zv[i] - 1);
      for (arma::uword c = 0; c < k; ++c) {
        const double others = static_cast<double>(cnt[c] - (c == own));
        score[c] = data[c * block + j] - others * 0.01;
      }
      const double m = running_max(score, k);
      const double s = exponentials(score, m, prob, k);
      // Products with 1 / S, not quotients by S: the MH sampler's rounding.
      const double inv_s = 1 / s;
      for (arma::uword c = 0; c < k; ++c) prob[c] = prob[c] * inv_s;
      const arma::uword label = first_reaching(prob, uniform01(rng), k);
      relabel(own, label, 1, cnt, zv[i]);
      if (kept) {
        for (arma::uword c = 0; c < k; ++c) sums[c * n + i] += prob[c];
      }
    }
  }
}

std::vector<double> log_count_table(arma::uword n, double alpha) {
  std::vector<double> table(n);
  for (arma::uword c = 0; c < n; ++c) {
    table[c] = std::log(static_cast<double>(c) + alpha);
  }
  return table;
}

void dirichlet_label_sweep(const arma::vec& y, const arma::vec& mu,
                           const arma::vec& sigma,
                           const std::vector<double>& log_count_alpha,
                           bool kept, mt19937& rng, labels& z,
                           std::vector<arma::uword>& counts,
                           arma::mat& z_prob_sum, label_sweep_work& work) {
  constexpr arma::uword block = label_sweep_work::block;
  const arma::uword k = mu.n_elem;
  const arma::uword n = y.n_elem;
  for (arma::uword c = 0; c < k; ++c) work.log_sigma[c] = std::log(sigma[c]);
  const double* yv = y.memptr();
  const double* lca = log_count_alpha.data();
  double* data = work.data_score.data();
  double* score = work.score.data();
  double* expo = work.expo.data();
  arma::uword* cnt = counts.data();
  std::int32_t* zv = z.memptr();
  double* sums = z_prob_sum.memptr();

  for (arma::uword first = 0; first < n; first += block) {
    const arma::uword len = n - first < block ? n - first : block;
    // The score without its count term, -d^2 / 2 - log sigma.
    for (arma::uword c = 0; c < k; ++c) {
      const double m = mu[c], s = sigma[c], ls = work.log_sigma[c];
      double* out = data + c * block;
      for (arma::uword j = 0; j < len; ++j) {
        const double d = (yv[first + j] - m) / s;
        out[j] = (d * -0.5) * d - ls;
      }
    }
    for (arma::uword j = 0; j < len; ++j) {
      const arma::uword i = first + j;
      const arma::uword own = static_cast<arma::uword>(zv[i]);
      for (arma::uword c = 0; c < k; ++c) {
        score[c] = data[c * block + j] + lca[cnt[c] - (c == own)];
      }
      const double m = running_max(score, k);
      const double s = exponentials(score, m, expo, k);
      // The draw compares running sums of the unnormalised terms with u * S.
      const arma::uword label = first_reaching(expo, uniform01(rng) * s, k);
      relabel(own, label, 0, cnt, zv[i]);
      if (kept) {
        // Quotients by S, not products with 1 / S: this sampler's rounding.
        for (arma::uword c = 0; c < k; ++c) sums[c * n + i] += expo[c] / s;
      }
    }
  }
}

namespace {

// Gives each empty component the lowest-indexed observation of the largest
// component (the first on ties) when that has at least two members.  Every
// component of the pass sees the counts from before the pass; the live
// counts follow the moves and equal a recount afterwards.
void repair_empty(labels& z, std::vector<arma::uword>& counts) {
  const arma::uword k = counts.size();
  const std::vector<arma::uword> before = counts;
  for (arma::uword c = 0; c < k; ++c) {
    if (before[c] != 0) continue;
    arma::uword best = 0;
    arma::uword donor = 0;
    for (arma::uword j = 0; j < k; ++j) {
      if (before[j] > best) {
        best = before[j];
        donor = j;
      }
    }
    if (best <= 1) continue;
    const std::int32_t donor_label = static_cast<std::int32_t>(donor + 1);
    // A donor already emptied by earlier moves of this pass gives nothing.
    for (arma::uword i = 0; i < z.n_elem; ++i) {
      if (z[i] == donor_label) {
        z[i] = static_cast<std::int32_t>(c + 1);
        --counts[donor];
        ++counts[c];
        break;
      }
    }
  }
}

}  // namespace

void mh_repair_and_weights(labels& z, std::vector<arma::uword>& counts,
                           arma::vec& weights) {
  const arma::uword k = counts.size();
  if (std::find(counts.begin(), counts.end(), 0) != counts.end()) {
    repair_empty(z, counts);
  }
  const double total =
      static_cast<double>(k) * 5.0 + static_cast<double>(z.n_elem);
  for (arma::uword c = 0; c < k; ++c) {
    weights[c] = (static_cast<double>(counts[c]) + 5.0) / total;
  }
}

void squared_deviations(const arma::vec& y, const labels& z, std::int32_t base,
                        const arma::vec& mu, std::vector<double>& ss) {
  ss.assign(mu.n_elem, 0.0);
  const double* muv = mu.memptr();
  for (arma::uword i = 0; i < y.n_elem; ++i) {
    const arma::uword c = static_cast<arma::uword>(z[i] - base);
    const double d = y[i] - muv[c];
    ss[c] += d * d;
  }
}

void mh_sd_refresh(const arma::vec& y, const labels& z,
                   const std::vector<arma::uword>& counts, const arma::vec& mu,
                   std::vector<double>& ss, arma::vec& sigma) {
  squared_deviations(y, z, 1, mu, ss);
  for (arma::uword c = 0; c < mu.n_elem; ++c) {
    if (counts[c] <= 2) continue;
    const double m = static_cast<double>(counts[c]);
    const double v = (ss[c] * 0.5 + 1.0) / ((m * 0.5 + 3.0) - 1.0);
    sigma[c] = floored(std::sqrt(v), 0.2);
  }
}

void dirichlet_weight_draw(const arma::vec& alpha_vec,
                           const std::vector<arma::uword>& counts,
                           mt19937& rng, std::vector<double>& concentration,
                           arma::vec& weights) {
  const arma::uword k = alpha_vec.n_elem;
  for (arma::uword c = 0; c < k; ++c) {
    concentration[c] = alpha_vec[c] + static_cast<double>(counts[c]);
  }
  sample_dirichlet_into(concentration.data(), weights.memptr(), k, rng);
}

void dirichlet_sd_draw(const arma::vec& y, const labels& z,
                       const std::vector<arma::uword>& counts,
                       const arma::vec& mu, mt19937& rng,
                       std::vector<double>& ss, arma::vec& sigma) {
  squared_deviations(y, z, 0, mu, ss);
  for (arma::uword c = 0; c < mu.n_elem; ++c) {
    if (counts[c] <= 2) continue;
    const double shape = static_cast<double>(counts[c]) * 0.5 + 3.0;
    const double scale = 1.0 / (ss[c] * 0.5 + 1.0);
    gamma_variate precision = make_gamma(shape, scale);
    const double g = draw(precision, rng);
    sigma[c] = floored(std::sqrt(1.0 / g), 0.1);
  }
}

}  // namespace vantorel
