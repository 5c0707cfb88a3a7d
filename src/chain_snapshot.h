// A chain's state as plain values, to be kept outside the process (saved
// with a fit, sent to another R session) and turned back into a chain that
// goes on exactly where the first one stopped.
//
// Scratch space is not part of it: it is rebuilt, and nothing it holds
// between iterations changes a result.
#ifndef VANTOREL_CHAIN_SNAPSHOT_H
#define VANTOREL_CHAIN_SNAPSHOT_H

#include <cstdint>
#include <string>
#include <vector>

#include "arma_config.h"
#include "chain.h"

namespace vantorel {

struct chain_snapshot {
  std::string data_key;  // fingerprint of y and mu_init (data_key())
  std::int32_t done = 0;
  std::vector<std::uint32_t> rng_state;
  std::int32_t rng_position = 0;
  double normal_cached = 0.0;
  bool normal_has_cached = false;
  labels z;
  arma::vec mu, sigma, weights;
  arma::mat z_prob_sum;
  arma::vec accept_count;                   // MH
  arma::vec sum_mu, sum_sigma, sum_weight;  // Dirichlet
  arma::vec sum_expected_weight;            // Dirichlet
  component_order order;
  std::int32_t reorderings = 0;
  chain_trace trace;
  pointwise_sums pointwise;
};

// A short text that changes with any bit of y or mu_init.
std::string data_key(const arma::vec& y, const arma::vec& mu_init);

chain_snapshot snapshot_of(const chain& c);

// The chain a snapshot was taken of, given the same data and arguments.
// A snapshot that does not fit them is refused with std::invalid_argument,
// naming what does not fit; nothing is run.
chain restore_chain(sampler_kind kind, const arma::vec& y,
                    const arma::vec& mu_init, const chain_args& args,
                    const chain_options& options, const chain_snapshot& saved);

}  // namespace vantorel

#endif
