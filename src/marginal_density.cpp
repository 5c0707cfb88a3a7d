/*
 * Evaluates the weighted log-likelihood plus log prior at theta: theta is unpacked into component
 * values, one pass sums over the observations, and the gradient is built from those same sums
 * without a second pass.
 */
#include "float_model.h"

#include "marginal_density.h"

#include <cmath>

namespace vantorel {

void add_likelihood_gradient(const component_values& v, const pass_sums& s,
                             arma::uword n, arma::vec& grad) {
  const arma::uword k = v.mean.size();
  const double n_obs = static_cast<double>(n);
  // d/d eta_j of sum_i log sum_k w_k f_ik: sum_i (r_ij - w_j).
  for (arma::uword c = 0; c + 1 < k; ++c) {
    // The last component is the softmax reference and has no eta, so k = 3 fills two entries.
    grad[eta_at(k) + c] += s.count[c] - n_obs * v.weight[c];
  }
  for (arma::uword c = 0; c < k; ++c) {
    const double inv = v.inv_sd[c];
    grad[mu_at(k) + c] += s.first[c] * inv;
    // d/d sigma: sum_i r_ik (d_ik^2 - 1) / sigma; d sigma / d rho = exp(rho).
    grad[rho_at(k) + c] += ((s.second[c] - s.count[c]) * inv) *
                           v.sd_above_floor[c];
  }
}

double log_posterior(const pass_data& data, const mixture_prior& prior,
                     const arma::vec& theta, density_work& work,
                     arma::vec* grad, pass_request request) {
  const arma::uword k = prior.mean_centres.n_elem;
  values_of(theta, k, prior.sd_floor, work.values);
  // Must come before run_pass, which throws on invalid values.
  if (!work.values.valid) return -HUGE_VAL;
  // Without moments the pass reports zero sums, and the gradient would be wrong.
  request.moments = request.moments || grad != nullptr;
  run_pass(data, work.values, request, work.pass, work.sums);
  const double lw = data.likelihood_weight;
  const double log_lik = lw == 1.0 ? work.sums.log_lik : lw * work.sums.log_lik;
  const double value = log_lik + log_prior(work.values, theta, prior);
  // Returns before grad is touched, so it keeps its old contents.
  if (!std::isfinite(value)) return -HUGE_VAL;
  if (grad != nullptr) {
    grad->zeros(theta.n_elem);
    add_likelihood_gradient(work.values, work.sums, data.n, *grad);
    // Scale before adding the prior's gradient: with a weight of 5 the likelihood counts five
    // times, the prior once.
    if (lw != 1.0) *grad *= lw;
    add_prior_gradient(work.values, theta, prior, *grad);
  }
  return value;
}

}  // namespace vantorel
