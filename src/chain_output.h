// What a chain hands to the pooling of a fit's chains (pooling.h), whatever
// its sampler.  A sampler whose chains provide these is pooled, aligned and
// diagnosed like the others; nothing else of a chain is read.
//
// - prob_sums, order, kept: each observation's assignment probabilities
//   summed over the kept iterations (n x K; column c holds the chain's
//   reference component order[c]), and the number of kept iterations they
//   were summed over.  The averaged probability of observation i and
//   reference component r is prob_sums(i, c) / kept with order[c] = r.  A
//   chain that numbers its components by their means (chain_records.h)
//   keeps that numbering as its reference; otherwise order is the identity.
//   A chain that adds its current draw's probabilities only when it moves
//   on (a marginal chain, whose draw may repeat) hands them apart, so that
//   the n x K sums are not copied: where prob_current is set, the sums
//   are prob_sums(i, c) + prob_current(i, c) * pending.
// - mean, sd, weight: per reference component, the means over the kept
//   iterations of the component's mean, standard deviation and weight as
//   the trace records them, so that with every kept iteration recorded
//   they are the means of the trace's columns; empty for a sampler that
//   draws none of them (the MH sampler).
// - acceptance: per reference component, the share of iterations in which
//   its mean's proposal was accepted; empty for a sampler that counts none.
// - trace: the recorded draws, K-vectors in reference order
//   (chain_records.h).
// - pointwise: per-observation sums over the recorded draws, for WAIC.
// - done, reorderings: the iterations run, and how often the reference
//   order changed after the first kept iteration.
//
// The matrix, trace and sums are read where the chain keeps them, so an
// output lives no longer than its chain and is taken afresh after the chain
// advances.
#ifndef VANTOREL_CHAIN_OUTPUT_H
#define VANTOREL_CHAIN_OUTPUT_H

#include <cstdint>

#include "arma_config.h"
#include "chain_records.h"

namespace vantorel {

struct chain_output {
  const arma::mat* prob_sums = nullptr;
  const arma::mat* prob_current = nullptr;
  double pending = 0.0;
  component_order order;
  std::int32_t kept = 0;
  arma::vec mean, sd, weight;
  arma::vec acceptance;
  const chain_trace* trace = nullptr;
  const pointwise_sums* pointwise = nullptr;
  std::int32_t done = 0;
  std::int32_t reorderings = 0;
};

}  // namespace vantorel

#endif
