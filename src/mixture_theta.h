// The parameters of a K-component mixture as one unconstrained vector, the
// coordinates the marginal sampler moves in:
//
//   theta = (eta_0 .. eta_{K-2}, mu_0 .. mu_{K-1}, rho_0 .. rho_{K-1})
//   w_k = exp(eta_k) / (1 + sum_j exp(eta_j)), eta_{K-1} = 0 (reference)
//   sigma_k = sd_floor + exp(rho_k)
//
// Every move of the sampler (the multivariate-t proposal, the random walk)
// is affine-invariant once its covariance is adapted, so which component
// is the reference of the softmax changes nothing but the numbering; the
// last one keeps the layout simple.  The log-Jacobian of the map is
// sum_k log w_k (softmax) + sum_k rho_k (sd above the floor), so the
// Dirichlet's exponents alpha - 1 become alpha in these coordinates.
#ifndef VANTOREL_MIXTURE_THETA_H
#define VANTOREL_MIXTURE_THETA_H

#include <vector>

#include "arma_config.h"
#include "mixture_prior.h"

namespace vantorel {

// Weights, means and sds of the components, component k at index k.
struct mixture_params {
  arma::vec weights, means, sds;
};

inline arma::uword theta_size(arma::uword k) { return 3 * k - 1; }
inline arma::uword eta_at(arma::uword) { return 0; }
inline arma::uword mu_at(arma::uword k) { return k - 1; }
inline arma::uword rho_at(arma::uword k) { return 2 * k - 1; }

// The per-component values a theta gives, everything the pass over the
// observations and the prior need, computed once per theta.  `valid` is
// false when theta is not finite or an sd overflows; such a theta has log
// density -infinity.
struct component_values {
  bool valid = false;
  std::vector<double> weight, log_weight, mean, sd, log_sd, inv_sd;
  std::vector<double> sd_above_floor;  // exp(rho_k)
  std::vector<double> offset;  // log w_k - log sigma_k - log sqrt(2 pi)
};

void values_of(const arma::vec& theta, arma::uword k, double sd_floor,
               component_values& out);

// theta of given parameters; throws std::invalid_argument when a weight is
// not positive, the weights do not sum to 1 within 1e-8, a mean is not
// finite, or an sd is not finite and above the floor.
arma::vec theta_of(const mixture_params& p, double sd_floor);
mixture_params params_of(const component_values& v);

// log prior density of theta, log-Jacobian included, up to a constant.
double log_prior(const component_values& v, const arma::vec& theta,
                 const mixture_prior& prior);

// Gradient of log_prior with respect to theta, added to `grad`.
void add_prior_gradient(const component_values& v, const arma::vec& theta,
                        const mixture_prior& prior, arma::vec& grad);

}  // namespace vantorel

#endif
