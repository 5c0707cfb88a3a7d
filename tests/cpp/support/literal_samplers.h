// Plain, step-by-step versions of the two samplers, used as the oracle that
// the production samplers are compared with bit for bit.
//
// They are written for readability, not speed: every membership is recounted
// from the labels wherever a step needs it, the Dirichlet parameter trace is
// a real K x 3 x n_kept cube, and the summaries are straightforward loops.
// Only the random source (random.h) is shared with the production code; the
// result structs of samplers.h are reused so results compare field by field.
#ifndef VANTOREL_TESTS_LITERAL_SAMPLERS_H
#define VANTOREL_TESTS_LITERAL_SAMPLERS_H

#include <cstdint>

#include "arma_config.h"
#include "sampler_setup.h"
#include "samplers.h"

namespace literal {

vantorel::mh_result literal_mh(const arma::vec& y, const arma::vec& mu_init,
                               std::int32_t n_iter, std::int32_t burnin,
                               double proposal_sd, std::int32_t seed,
                               const vantorel::entropy_source& entropy);

vantorel::dirichlet_result literal_dirichlet(
    const arma::vec& y, const arma::vec& mu_init, std::int32_t n_iter,
    std::int32_t burnin, double proposal_sd, double alpha, std::int32_t seed,
    const vantorel::entropy_source& entropy);

}  // namespace literal

#endif
