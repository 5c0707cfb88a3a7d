// The two samplers of the package, callable without R.
#ifndef VANTOREL_SAMPLERS_H
#define VANTOREL_SAMPLERS_H

#include <cstdint>

#include "arma_config.h"
#include "sampler_results.h"
#include "sampler_setup.h"

namespace vantorel {

// Labels run from 1 to K inside this chain. mean_acceptance divides each component's accepted
// moves by n_iter, so n_iter <= 0 gives NaN.
mh_result run_mh(const arma::vec& y, const arma::vec& mu_init,
                 std::int32_t n_iter, std::int32_t burnin, double proposal_sd,
                 std::int32_t seed, const entropy_source& entropy = entropy_seed);

// Here alpha is one concentration shared by all K components, and mean_acceptance is a constant
// 0.5, not a measured rate.
dirichlet_result run_dirichlet(const arma::vec& y, const arma::vec& mu_init,
                               std::int32_t n_iter, std::int32_t burnin,
                               double proposal_sd, double alpha,
                               std::int32_t seed,
                               const entropy_source& entropy = entropy_seed);

}  // namespace vantorel

#endif
