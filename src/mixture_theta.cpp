/*
 * Converts between mixture parameters and the unconstrained vector theta, and evaluates the log
 * prior and its gradient in those coordinates. theta_of builds a vector from given parameters,
 * values_of expands a vector into per-component values, and the two prior functions read those
 * values together with the theta they came from. Callers have to look at `valid` after values_of,
 * since a rejected theta leaves the values partly filled.
 */
#include "float_model.h"

#include "mixture_theta.h"

#include <cmath>
#include <stdexcept>

#include "lane_math.h"

namespace vantorel {

namespace {
constexpr double half_log_2pi = 0.91893853320467274178;
// exp(rho) beyond this overflows the sd's square; no data on the scale the
// front end chooses comes near it.
constexpr double max_rho = 300.0;
}  // namespace

void values_of(const arma::vec& theta, arma::uword k, double sd_floor,
               component_values& out) {
  // Cleared first and set again only at the very end, so an early return marks the theta unusable
  // even when `out` is reused from an earlier call.
  out.valid = false;
  out.weight.resize(k);
  out.log_weight.resize(k);
  out.mean.resize(k);
  out.sd.resize(k);
  out.log_sd.resize(k);
  out.inv_sd.resize(k);
  out.sd_above_floor.resize(k);
  out.offset.resize(k);
  if (theta.n_elem != theta_size(k) || !theta.is_finite()) return;
  // Softmax against the largest eta (the reference counts as 0), so no
  // exponential overflows; the sum runs over components in order.
  double top = 0.0;
  for (arma::uword c = 0; c + 1 < k; ++c) top = theta[c] > top ? theta[c] : top;
  double total = 0.0;
  for (arma::uword c = 0; c < k; ++c) {
    const double eta = c + 1 < k ? theta[eta_at(k) + c] : 0.0;
    out.weight[c] = lane_exp(eta - top);
    total += out.weight[c];
  }
  const double log_total = lane_log(total);
  for (arma::uword c = 0; c < k; ++c) {
    const double eta = c + 1 < k ? theta[eta_at(k) + c] : 0.0;
    // Taken from eta, not as the log of the weight: with eta = (1000, 0), top is 1000 and the
    // second log weight is about -1000, finite even where the weight itself rounds to 0.
    out.log_weight[c] = (eta - top) - log_total;
    // A quotient, not a product with 1 / total: the weights are the
    // normalised terms to the last bit.
    out.weight[c] = out.weight[c] / total;
  }
  for (arma::uword c = 0; c < k; ++c) {
    const double rho = theta[rho_at(k) + c];
    if (rho > max_rho) return;
    out.mean[c] = theta[mu_at(k) + c];
    out.sd_above_floor[c] = lane_exp(rho);
    out.sd[c] = sd_floor + out.sd_above_floor[c];
    // A zero floor with rho far below zero leaves no usable sd.
    if (!(out.sd[c] >= 1e-300)) return;
    out.log_sd[c] = lane_log(out.sd[c]);
    out.inv_sd[c] = 1.0 / out.sd[c];
    out.offset[c] = (out.log_weight[c] - out.log_sd[c]) - half_log_2pi;
  }
  out.valid = true;
}

arma::vec theta_of(const mixture_params& p, double sd_floor) {
  const arma::uword k = p.means.n_elem;
  if (k == 0 || p.weights.n_elem != k || p.sds.n_elem != k) {
    throw std::invalid_argument(
        "start: weights, means and sds must have the same positive length");
  }
  double total = 0.0;
  for (arma::uword c = 0; c < k; ++c) {
    if (!(std::isfinite(p.weights[c]) && p.weights[c] > 0.0)) {
      throw std::invalid_argument("start: weights must be positive");
    }
    total += p.weights[c];
  }
  if (!(std::fabs(total - 1.0) <= 1e-8)) {
    throw std::invalid_argument("start: weights must sum to 1");
  }
  if (!p.means.is_finite()) {
    throw std::invalid_argument("start: means must be finite");
  }
  arma::vec theta(theta_size(k));
  // Each eta is the log ratio to the last weight: weights (0.2, 0.8) give eta_0 = log(0.25), about
  // -1.386.
  const double log_ref = lane_log(p.weights[k - 1]);
  for (arma::uword c = 0; c + 1 < k; ++c) {
    theta[eta_at(k) + c] = lane_log(p.weights[c]) - log_ref;
  }
  for (arma::uword c = 0; c < k; ++c) {
    theta[mu_at(k) + c] = p.means[c];
    // rho is the log of the excess over the floor, so an sd equal to the floor has no finite rho.
    // With a floor of 0.1, an sd of 1.1 gives rho = 0.
    const double above = p.sds[c] - sd_floor;
    if (!(std::isfinite(p.sds[c]) && above > 0.0)) {
      throw std::invalid_argument("start: sds must be finite and above the floor");
    }
    theta[rho_at(k) + c] = lane_log(above);
  }
  return theta;
}

mixture_params params_of(const component_values& v) {
  mixture_params p;
  p.weights = arma::vec(v.weight);
  p.means = arma::vec(v.mean);
  p.sds = arma::vec(v.sd);
  return p;
}

double log_prior(const component_values& v, const arma::vec& theta,
                 const mixture_prior& prior) {
  const arma::uword k = v.weight.size();
  // The gamma prior is on the precision, and changing variables to sigma multiplies its density by
  // 2 / sigma^3. So sigma^(-2(shape - 1)) becomes sigma^-(2 shape + 1): shape 3 gives exponent 7.
  const double sd_exponent = prior.precision_shape * 2.0 + 1.0;
  double total = 0.0;
  for (arma::uword c = 0; c < k; ++c) {
    // Reads one centre per component, so mean_centres needs at least k entries; check_prior asks
    // for just one.
    const double z = (v.mean[c] - prior.mean_centres[c]) / prior.mean_sd;
    const double inv_var = v.inv_sd[c] * v.inv_sd[c];
    total += prior.alpha * v.log_weight[c] - (z * z) * 0.5 -
             sd_exponent * v.log_sd[c] - prior.precision_rate * inv_var +
             theta[rho_at(k) + c];
  }
  return total;
}

void add_prior_gradient(const component_values& v, const arma::vec& theta,
                        const mixture_prior& prior, arma::vec& grad) {
  (void)theta;
  const arma::uword k = v.weight.size();
  const double total_alpha = prior.alpha * static_cast<double>(k);
  const double sd_exponent = prior.precision_shape * 2.0 + 1.0;
  const double prior_var = prior.mean_sd * prior.mean_sd;
  for (arma::uword c = 0; c + 1 < k; ++c) {
    // Raising eta_c raises log w_c by 1 and lowers all k log weights by w_c, hence alpha - k *
    // alpha * w_c.
    grad[eta_at(k) + c] += prior.alpha - total_alpha * v.weight[c];
  }
  for (arma::uword c = 0; c < k; ++c) {
    grad[mu_at(k) + c] -= (v.mean[c] - prior.mean_centres[c]) / prior_var;
    const double inv = v.inv_sd[c];
    // Derivative of the prior with respect to sigma; the next step multiplies it by d sigma / d
    // rho = exp(rho) and adds 1 for the rho term of the log-Jacobian.
    const double d_sd =
        -sd_exponent * inv + (2.0 * prior.precision_rate) * (inv * inv * inv);
    grad[rho_at(k) + c] += d_sd * v.sd_above_floor[c] + 1.0;
  }
}

}  // namespace vantorel
