// The iteration loops of the two samplers.
//
// MH sampler, per iteration: mean step, label sweep, repair of empty
// components and weights from the counts, and every 20th iteration the
// standard deviations from their inverse-gamma means.
// Dirichlet sampler, per iteration: mean step, weights drawn from their
// Dirichlet full conditional, label sweep, precisions drawn from their gamma
// full conditionals, and in kept iterations the parameter record.
#include "float_model.h"

#include "samplers.h"

#include <utility>

#include "label_sweeps.h"
#include "summaries.h"
#include "sweep_steps.h"

namespace vantorel {

namespace {

// Iteration t is kept from the burn-in on (a signed comparison).
inline bool is_kept(std::int32_t t, std::int32_t burnin) { return burnin <= t; }

}  // namespace

mh_result run_mh(const arma::vec& y, const arma::vec& mu_init,
                 std::int32_t n_iter, std::int32_t burnin, double proposal_sd,
                 std::int32_t seed, const entropy_source& entropy) {
  const chain_args args{n_iter, burnin, proposal_sd, 0.0, seed};
  chain_state s = setup_chain(y, mu_init, args, mh_traits(), entropy);
  const arma::uword k = mu_init.n_elem;
  arma::vec accept_count(k, arma::fill::zeros);

  std::vector<arma::uword> counts = count_members(s.z, 1, k);
  mean_step_work mean_work(k);
  label_sweep_work label_work(k);
  std::vector<double> ss(k);
  for (std::int32_t t = 0; t < n_iter; ++t) {
    mean_step(y, s.z, 1, counts, mu_init, s.sigma, proposal_sd,
              mean_step_rules{true}, s.rng, s.std_normal, s.mu, mean_work,
              accept_count.memptr());
    mh_label_sweep(y, s.mu, s.sigma, s.weights, is_kept(t, burnin), s.rng,
                   s.z, counts, s.z_prob_sum, label_work);
    mh_repair_and_weights(s.z, counts, s.weights);
    if (t % 20 == 0) mh_sd_refresh(y, s.z, counts, s.mu, ss, s.sigma);
  }

  mh_result r;
  average_probabilities(s.z_prob_sum, s.n_kept);
  r.z_probs = std::move(s.z_prob_sum);
  // Every iteration proposes once per component, so the rate's divisor is
  // the number of iterations run; kept as a count of iterations it cannot
  // overflow the way K * n_iter proposals in 32 bits would.  No iteration
  // gives 0 / 0.
  const double proposals = n_iter > 0 ? static_cast<double>(n_iter) : 0.0;
  r.mean_acceptance = std::move(accept_count);
  for (arma::uword c = 0; c < k; ++c) {
    r.mean_acceptance[c] = r.mean_acceptance[c] / proposals;
  }
  r.groups = summarise_groups(y, hard_assignment(r.z_probs, nullptr), k);
  return r;
}

dirichlet_result run_dirichlet(const arma::vec& y, const arma::vec& mu_init,
                               std::int32_t n_iter, std::int32_t burnin,
                               double proposal_sd, double alpha,
                               std::int32_t seed,
                               const entropy_source& entropy) {
  const chain_args args{n_iter, burnin, proposal_sd, alpha, seed};
  chain_state s = setup_chain(y, mu_init, args, dirichlet_traits(), entropy);
  const arma::uword k = mu_init.n_elem;
  const arma::uword n = y.n_elem;
  arma::vec alpha_vec(k);
  alpha_vec.fill(alpha);

  // The parameter record is only ever averaged over its slices, so it is
  // kept as running sums in slice order; slices never written are zeros and
  // add nothing.
  arma::vec sum_mu(k, arma::fill::zeros);
  arma::vec sum_sigma(k, arma::fill::zeros);
  arma::vec sum_weight(k, arma::fill::zeros);

  std::vector<arma::uword> counts = count_members(s.z, 0, k);
  const std::vector<double> log_count_alpha = log_count_table(n, alpha);
  mean_step_work mean_work(k);
  label_sweep_work label_work(k);
  std::vector<double> concentration(k);
  std::vector<double> ss(k);
  for (std::int32_t t = 0; t < n_iter; ++t) {
    const bool kept = is_kept(t, burnin);
    mean_step(y, s.z, 0, counts, mu_init, s.sigma, proposal_sd,
              mean_step_rules{false}, s.rng, s.std_normal, s.mu, mean_work,
              nullptr);
    dirichlet_weight_draw(alpha_vec, counts, s.rng, concentration, s.weights);
    dirichlet_label_sweep(y, s.mu, s.sigma, log_count_alpha, kept, s.rng, s.z,
                          counts, s.z_prob_sum, label_work);
    dirichlet_sd_draw(y, s.z, counts, s.mu, s.rng, ss, s.sigma);
    if (kept) {
      for (arma::uword c = 0; c < k; ++c) {
        sum_mu[c] += s.mu[c];
        sum_sigma[c] += s.sigma[c];
        sum_weight[c] += s.weights[c];
      }
    }
  }

  dirichlet_result r;
  average_probabilities(s.z_prob_sum, s.n_kept);
  r.z_probs = std::move(s.z_prob_sum);
  r.groups = summarise_groups(
      y, hard_assignment(r.z_probs, &r.assignment_confidence), k);
  // With no kept iteration (burn-in = n_iter) there is no draw to average
  // and the summaries are 0 / 0 = NaN.
  const double slices = static_cast<double>(s.n_kept);
  r.posterior_means = sum_mu / slices;
  r.posterior_sds = sum_sigma / slices;
  r.posterior_weights = sum_weight / slices;
  r.mean_acceptance.set_size(k);
  r.mean_acceptance.fill(0.5);
  return r;
}

}  // namespace vantorel
