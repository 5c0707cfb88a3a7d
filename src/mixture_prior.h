// The prior of the mixture model as a value the caller can set:
//
//   w ~ Dirichlet(alpha, ..., alpha)
//   mu_k ~ N(mean_centres[k], mean_sd^2)
//   1 / sigma_k^2 ~ Gamma(shape precision_shape, rate precision_rate),
//                   truncated to sigma_k >= sd_floor.
//
// The defaults are the model the Dirichlet sampler fixes (centres are
// data-dependent and always given).  The marginal sampler reads every
// field; the two label samplers keep their own fixed constants.
#ifndef VANTOREL_MIXTURE_PRIOR_H
#define VANTOREL_MIXTURE_PRIOR_H

#include "arma_config.h"

namespace vantorel {

struct mixture_prior {
  arma::vec mean_centres;
  double mean_sd = 1.0;
  double precision_shape = 3.0;
  double precision_rate = 1.0;
  double sd_floor = 0.1;
  double alpha = 1.0;
};

// Throws std::invalid_argument naming the field when a number is not
// usable: no centres, a centre that is not finite, a scale, shape, rate or
// concentration that is not finite and positive, or a floor that is not
// finite and at least 0.
void check_prior(const mixture_prior& prior);

}  // namespace vantorel

#endif
