/*
 * Updates the means, weights and standard deviations of the mixture from the data y, the labels z
 * and the member counts; the label sweeps run between these steps. Counts are built once by
 * count_members and must match z whenever a step reads them. The mh_ functions take labels from 1,
 * dirichlet_sd_draw takes them from 0. Steps share one generator, so the order and number of draws
 * are part of the result for a given seed.
 */
#include "float_model.h"

#include "sweep_steps.h"

#include <algorithm>
#include <cmath>

namespace vantorel {

// Each label must lie in base..base + k - 1, because it indexes the counts unchecked. With base 1,
// label 3 adds to counts[2].
std::vector<arma::uword> count_members(const labels& z, std::int32_t base,
                                       arma::uword k) {
  std::vector<arma::uword> counts(k, 0);
  for (arma::uword i = 0; i < z.n_elem; ++i) ++counts[z[i] - base];
  return counts;
}

// Random-walk Metropolis step for all means in one pass over the data. Batching gives the same
// result as one component at a time, because a component's ratio uses only its own members, mean
// and proposal. The work arrays must already hold k entries.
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
    work.proposal[c] = (e * proposal_sd) + mu[c];
    work.denominator[c] = (s + s) * s;
    work.data_term[c] = 0.0;
    // An empty component under skip_empty takes a normal but no uniform, so later draws follow
    // directly in the stream.
    if (!(rules.skip_empty && counts[c] == 0)) work.uniform[c] = uniform01(rng);
  }

  // Each member's term is divided on its own and added in ascending order
  // of the observations, as a per-component scan would add them.  No mean
  // changes before the acceptance tests below.
  const double* cur = mu.memptr();
  const double* prop = work.proposal.data();
  const double* den = work.denominator.data();
  double* data = work.data_term.data();
  const double* yv = y.memptr();
  const std::int32_t* zv = z.memptr();
  for (arma::uword i = 0; i < y.n_elem; ++i) {
    const arma::uword c = static_cast<arma::uword>(zv[i] - base);
    const double a = yv[i] - cur[c];
    const double b = yv[i] - prop[c];
    // Log-likelihood gain of the proposal for one observation. With y = 3, current mean 1,
    // proposal 2 and sigma 1 it adds (4 - 1) / 2 = 1.5.
    data[c] += (a * a - b * b) / den[c];
  }

  for (arma::uword c = 0; c < k; ++c) {
    // No uniform was drawn for this component, so work.uniform[c] must not be read.
    if (rules.skip_empty && counts[c] == 0) continue;
    const double m0 = mu_init[c];
    const double from = mu[c] - m0;
    const double to = work.proposal[c] - m0;
    // Log ratio of a normal prior with unit variance centred on mu_init; moving away from the
    // initial mean lowers it.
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

// Gives each empty component the lowest-indexed observation of the largest
// component (the first on ties) when that has at least two members.  Every
// component of the pass sees the counts from before the pass; the live
// counts follow the moves and equal a recount afterwards.
void repair_empty(labels& z, std::vector<arma::uword>& counts) {
  const arma::uword k = counts.size();
  // With counts {0, 3, 0}, both empty components pick component 1 as donor and the counts end as
  // {1, 1, 1}.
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
    // Taking the only member of a donor would just move the gap.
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
  // The snapshot and scans of the repair are needed only when some count is zero.
  if (std::find(counts.begin(), counts.end(), 0) != counts.end()) {
    repair_empty(z, counts);
  }
  const double total =
      static_cast<double>(k) * 5.0 + static_cast<double>(z.n_elem);
  for (arma::uword c = 0; c < k; ++c) {
    // Five pseudo-members per component keep each weight above zero, and the weights sum to 1 up
    // to rounding. Counts {7, 3} give 12 / 20 = 0.6 and 8 / 20 = 0.4.
    weights[c] = (static_cast<double>(counts[c]) + 5.0) / total;
  }
}

// Deviations are taken from the current mu, not from the sample means of the groups.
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
    // Components with two or fewer members keep their previous sigma.
    if (counts[c] <= 2) continue;
    const double m = static_cast<double>(counts[c]);
    // Inverse-gamma mean, scale over shape minus one. Four members with ss = 10 give 6 / 4 = 1.5
    // as the variance.
    const double v = (ss[c] * 0.5 + 1.0) / ((m * 0.5 + 3.0) - 1.0);
    sigma[c] = floored(std::sqrt(v), 0.2);
  }
}

// In the Dirichlet loop this runs before the label sweep, so the counts are those of the previous
// iteration's labels. concentration is scratch space that must already hold k entries.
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
    // A skipped component also draws nothing from rng.
    if (counts[c] <= 2) continue;
    const double shape = static_cast<double>(counts[c]) * 0.5 + 3.0;
    // The scale is the reciprocal of the rate ss / 2 + 1, so wider scatter gives smaller
    // precisions and a larger sigma.
    const double scale = 1.0 / (ss[c] * 0.5 + 1.0);
    gamma_variate precision = make_gamma(shape, scale);
    const double g = draw(precision, rng);
    sigma[c] = floored(std::sqrt(1.0 / g), 0.1);
  }
}

}  // namespace vantorel
