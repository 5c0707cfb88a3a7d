// The two samplers: a chain set up and advanced by all its iterations at
// once, then reduced to the samplers' results.
#include "float_model.h"

#include "samplers.h"

#include <utility>

#include "chain.h"

namespace vantorel {

mh_result run_mh(const arma::vec& y, const arma::vec& mu_init,
                 std::int32_t n_iter, std::int32_t burnin, double proposal_sd,
                 std::int32_t seed, const entropy_source& entropy) {
  const chain_args args{n_iter, burnin, proposal_sd, 0.0, seed};
  chain c = make_chain(sampler_kind::metropolis, y, mu_init, args,
                       chain_options{}, entropy);
  advance(c, n_iter);
  return mh_result_of(c, std::move(c.state.z_prob_sum));
}

dirichlet_result run_dirichlet(const arma::vec& y, const arma::vec& mu_init,
                               std::int32_t n_iter, std::int32_t burnin,
                               double proposal_sd, double alpha,
                               std::int32_t seed,
                               const entropy_source& entropy) {
  const chain_args args{n_iter, burnin, proposal_sd, alpha, seed};
  chain c = make_chain(sampler_kind::dirichlet, y, mu_init, args,
                       chain_options{}, entropy);
  advance(c, n_iter);
  return dirichlet_result_of(c, std::move(c.state.z_prob_sum));
}

}  // namespace vantorel
