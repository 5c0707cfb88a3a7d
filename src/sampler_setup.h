// Opening of both samplers: the call's arguments, the generator, the chain's
// state and records, and the initial labels.
#ifndef VANTOREL_SAMPLER_SETUP_H
#define VANTOREL_SAMPLER_SETUP_H

#include <cstdint>
#include <functional>

#include "arma_config.h"
#include "core_types.h"
#include "model_constants.h"
#include "random.h"

namespace vantorel {

// Where the shuffle of the initial labels takes its seed.  Calls from R use
// the operating system's source; tests pin it.
using entropy_source = std::function<std::uint32_t()>;

// What differs between the samplers before the first iteration.
struct sampler_traits {
  std::int32_t label_base;  // label of component 0: 1 (MH) or 0 (Dirichlet)
  double sigma_factor;      // initial sigma = sigma_factor * sd(y)
  bool keeps_parameter_trace;  // Dirichlet: a K x 3 x n_kept record
};

inline sampler_traits mh_traits() {
  return {1, model::mh_initial_sd_factor, false};
}
inline sampler_traits dirichlet_traits() {
  return {0, model::dirichlet_initial_sd_factor, true};
}

struct chain_args {
  std::int32_t n_iter;
  std::int32_t burnin;
  double proposal_sd;
  double alpha;  // Dirichlet only
  std::int32_t seed;
};

// The state a sweep updates and the records it writes.
struct chain_state {
  std::int32_t n_kept;  // n_iter - burnin, wrapping as 32-bit arithmetic
  mt19937 rng;
  normal_variate std_normal;
  arma::mat z_prob_sum;  // n x K
  arma::vec mu;
  arma::vec sigma;
  arma::vec weights;
  labels z;  // k + label_base
};

// n_iter - burnin as two's-complement 32-bit arithmetic (defined, unlike a
// signed overflow in C++).
inline std::int32_t kept_count(std::int32_t n_iter, std::int32_t burnin) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(n_iter) -
                                   static_cast<std::uint32_t>(burnin));
}

// Whether the Dirichlet sampler's parameter record of K x 3 x n_kept
// doubles fits 32-bit sizes; setup_chain refuses a chain whose does not.
bool parameter_record_fits(arma::uword k, std::int32_t n_kept);

// Builds the state in the samplers' order and raises, in that order, the
// errors of an empty mu_init, a parameter record too large for 32-bit sizes,
// and an empty y.
chain_state setup_chain(const arma::vec& y, const arma::vec& mu_init,
                        const chain_args& args, const sampler_traits& traits,
                        const entropy_source& entropy);

// The even runs, the leftover draws from rng and the shuffle; exposed so the
// initial labels can be checked on their own.
labels initial_labels(arma::uword n, arma::uword k,
                                       std::int32_t label_base, mt19937& rng,
                                       const entropy_source& entropy);

}  // namespace vantorel

#endif
