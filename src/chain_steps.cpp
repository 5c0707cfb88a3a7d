#include "float_model.h"

#include "chain_steps.h"

#include <algorithm>
#include <cmath>

#include "model_constants.h"

namespace vantorel {

member_counts count_members(const labels& z, std::int32_t base,
                                       arma::uword k) {
  member_counts counts(k, 0);
  for (arma::uword i = 0; i < z.n_elem; ++i) ++counts[z[i] - base];
  return counts;
}

void mean_step_draws(const member_counts& counts, const arma::vec& sigma,
                     double proposal_sd, mean_step_rules rules, mt19937& rng,
                     normal_variate& std_normal, const arma::vec& mu,
                     mean_step_work& work) {
  const arma::uword k = mu.n_elem;
  for (arma::uword c = 0; c < k; ++c) {
    const double e = draw(std_normal, rng, 0.0, 1.0);
    const double s = sigma[c];
    work.proposal[c] = (e * proposal_sd) + mu[c];
    work.denominator[c] = (s + s) * s;
    work.data_term[c] = 0.0;
    if (!(rules.skip_empty && counts[c] == 0)) work.uniform[c] = uniform01(rng);
  }
}

namespace {

// Each member's term is divided on its own and added in ascending order of
// the observations, as a per-component scan would add them.
struct data_terms {
  const double* y;
  const std::int32_t* z;
  std::int32_t base;
  const double* cur;
  const double* prop;
  const double* den;
  double* data;

  explicit data_terms(const mean_data_pass& p)
      : y(p.y.memptr()), z(p.z.memptr()), base(p.base), cur(p.mu.memptr()),
        prop(p.work.proposal.data()), den(p.work.denominator.data()),
        data(p.work.data_term.data()) {}

  inline void add(arma::uword i) const {
    const arma::uword c = static_cast<arma::uword>(z[i] - base);
    const double a = y[i] - cur[c];
    const double b = y[i] - prop[c];
    data[c] += (a * a - b * b) / den[c];
  }
};

// Squared deviations from the component mean, added per component over
// the members in ascending order.
struct deviations {
  const double* y;
  const std::int32_t* z;
  std::int32_t base;
  const double* mu;
  double* ss;

  explicit deviations(const deviation_pass& p)
      : y(p.y.memptr()), z(p.z.memptr()), base(p.base), mu(p.mu.memptr()),
        ss(p.ss.data()) {}

  inline void add(arma::uword i) const {
    const arma::uword c = static_cast<arma::uword>(z[i] - base);
    const double d = y[i] - mu[c];
    ss[c] += d * d;
  }
};

// Two chains' passes in one loop, observation i of one and then of the
// other.  Each pass adds to its own sums in its own order; a sum waits for
// the previous addition to the same component, and the other chain's
// additions fill that wait.
template <class Pass>
void passes_together(const Pass& a, arma::uword n_a, const Pass& b,
                     arma::uword n_b) {
  const arma::uword both = n_a < n_b ? n_a : n_b;
  for (arma::uword i = 0; i < both; ++i) {
    a.add(i);
    b.add(i);
  }
  for (arma::uword i = both; i < n_a; ++i) a.add(i);
  for (arma::uword i = both; i < n_b; ++i) b.add(i);
}

}  // namespace

void mean_data_terms(const mean_data_pass& p) {
  const data_terms pass(p);
  for (arma::uword i = 0; i < p.y.n_elem; ++i) pass.add(i);
}

void mean_data_terms_together(const mean_data_pass& a,
                              const mean_data_pass& b) {
  passes_together(data_terms(a), a.y.n_elem, data_terms(b), b.y.n_elem);
}

void mean_step_accept(const member_counts& counts, const arma::vec& mu_init,
                      mean_step_rules rules, arma::vec& mu,
                      const mean_step_work& work, double* accept_count) {
  const arma::uword k = mu.n_elem;
  for (arma::uword c = 0; c < k; ++c) {
    if (rules.skip_empty && counts[c] == 0) continue;
    const double m0 = mu_init[c];
    const double from = mu[c] - m0;
    const double to = work.proposal[c] - m0;
    const double prior = (from * from - to * to) * 0.5;
    const double log_ratio = prior + work.data_term[c];
    // Strictly greater: a NaN ratio rejects, log(0) = -inf accepts.
    if (log_ratio > std::log(work.uniform[c])) {
      mu[c] = work.proposal[c];
      if (accept_count != nullptr) accept_count[c] += 1.0;
    }
  }
}

void mean_step(const arma::vec& y, const labels& z, std::int32_t base,
               const member_counts& counts,
               const arma::vec& mu_init, const arma::vec& sigma,
               double proposal_sd, mean_step_rules rules, mt19937& rng,
               normal_variate& std_normal, arma::vec& mu,
               mean_step_work& work, double* accept_count) {
  mean_step_draws(counts, sigma, proposal_sd, rules, rng, std_normal, mu,
                  work);
  // No mean changes before the acceptance tests.
  mean_data_terms(mean_data_pass{y, z, base, mu, work});
  mean_step_accept(counts, mu_init, rules, mu, work, accept_count);
}

void squared_deviations_together(const deviation_pass& a,
                                 const deviation_pass& b) {
  a.ss.assign(a.mu.n_elem, 0.0);
  b.ss.assign(b.mu.n_elem, 0.0);
  passes_together(deviations(a), a.y.n_elem, deviations(b), b.y.n_elem);
}

namespace {

// Gives each empty component the lowest-indexed observation of the largest
// component (the first on ties) when that has at least two members.  Every
// component of the pass sees the counts from before the pass; the live
// counts follow the moves and equal a recount afterwards.
void repair_empty(labels& z, member_counts& counts) {
  const arma::uword k = counts.size();
  const member_counts before = counts;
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

void mh_repair_and_weights(labels& z, member_counts& counts,
                           arma::vec& weights) {
  const arma::uword k = counts.size();
  if (std::find(counts.begin(), counts.end(), 0) != counts.end()) {
    repair_empty(z, counts);
  }
  const double total = static_cast<double>(k) * model::weight_pseudo_count +
                       static_cast<double>(z.n_elem);
  for (arma::uword c = 0; c < k; ++c) {
    weights[c] =
        (static_cast<double>(counts[c]) + model::weight_pseudo_count) / total;
  }
}

void squared_deviations(const deviation_pass& p) {
  p.ss.assign(p.mu.n_elem, 0.0);
  const deviations pass(p);
  for (arma::uword i = 0; i < p.y.n_elem; ++i) pass.add(i);
}

void squared_deviations(const arma::vec& y, const labels& z, std::int32_t base,
                        const arma::vec& mu, std::vector<double>& ss) {
  squared_deviations(deviation_pass{y, z, base, mu, ss});
}

void mh_sd_refresh(const arma::vec& y, const labels& z,
                   const member_counts& counts, const arma::vec& mu,
                   std::vector<double>& ss, arma::vec& sigma) {
  squared_deviations(y, z, 1, mu, ss);
  mh_sd_refresh_from(counts, ss, sigma);
}

void mh_sd_refresh_from(const member_counts& counts,
                        const std::vector<double>& ss, arma::vec& sigma) {
  for (arma::uword c = 0; c < sigma.n_elem; ++c) {
    if (counts[c] <= model::min_members_for_sd) continue;
    const double m = static_cast<double>(counts[c]);
    // Mean of the inverse gamma: scale / (shape - 1).
    const double v = (ss[c] * 0.5 + model::inverse_gamma_scale) /
                     ((m * 0.5 + model::inverse_gamma_shape) - 1.0);
    sigma[c] = floored(std::sqrt(v), model::mh_sd_floor);
  }
}

void dirichlet_weight_draw(const arma::vec& alpha_vec,
                           const member_counts& counts,
                           mt19937& rng, std::vector<double>& concentration,
                           arma::vec& weights) {
  const arma::uword k = alpha_vec.n_elem;
  for (arma::uword c = 0; c < k; ++c) {
    concentration[c] = alpha_vec[c] + static_cast<double>(counts[c]);
  }
  sample_dirichlet_into(concentration.data(), weights.memptr(), k, rng);
}

void dirichlet_sd_draw(const arma::vec& y, const labels& z,
                       const member_counts& counts,
                       const arma::vec& mu, mt19937& rng,
                       std::vector<double>& ss, arma::vec& sigma) {
  squared_deviations(y, z, 0, mu, ss);
  dirichlet_sd_draw_from(counts, ss, rng, sigma);
}

void dirichlet_sd_draw_from(const member_counts& counts,
                            const std::vector<double>& ss, mt19937& rng,
                            arma::vec& sigma) {
  for (arma::uword c = 0; c < sigma.n_elem; ++c) {
    if (counts[c] <= model::min_members_for_sd) continue;
    const double shape =
        static_cast<double>(counts[c]) * 0.5 + model::gamma_shape;
    const double scale = 1.0 / (ss[c] * 0.5 + model::gamma_rate);
    gamma_variate precision = make_gamma(shape, scale);
    const double g = draw(precision, rng);
    sigma[c] = floored(std::sqrt(1.0 / g), model::dirichlet_sd_floor);
  }
}

}  // namespace vantorel
