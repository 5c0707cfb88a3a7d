// The target of the marginal sampler: the log posterior density of theta
// (mixture_theta.h) with the labels summed out,
//
//   log p(theta | y) = sum_i log sum_k w_k N(y_i; mu_k, sigma_k)
//                      + log prior(theta) + log-Jacobian + constant,
//
// and its gradient, from one pass over the observations.
#ifndef VANTOREL_MARGINAL_DENSITY_H
#define VANTOREL_MARGINAL_DENSITY_H

#include "arma_config.h"
#include "marginal_pass.h"
#include "mixture_prior.h"
#include "mixture_theta.h"

namespace vantorel {

// Everything an evaluation leaves behind besides its value.
struct density_work {
  component_values values;
  pass_sums sums;
  pass_work pass;
};

// log posterior of theta; -infinity where theta is not valid or the
// value is not finite.  With `grad` not null (and the value finite) also
// the gradient.  `request` asks the pass for responsibilities and log
// densities (its `moments` flag is set here when a gradient is asked for).
double log_posterior(const pass_data& data, const mixture_prior& prior,
                     const arma::vec& theta, density_work& work,
                     arma::vec* grad = nullptr,
                     pass_request request = pass_request());

// Gradient of the log-likelihood from a pass's sums, added to `grad`.
void add_likelihood_gradient(const component_values& v, const pass_sums& s,
                             arma::uword n, arma::vec& grad);

}  // namespace vantorel

#endif
