// Pooling the chains of one fit (chain_output.h): their averaged
// assignment probabilities, per-component values, traces and WAIC sums,
// each chain's components put in the pool's numbering by its permutation,
// and the measures from which the permutations are chosen.
//
// Only n x K (and n-length) results are made, never a copy of a chain's
// probabilities: the front end holds the pooled probabilities once.
#ifndef VANTOREL_POOLING_H
#define VANTOREL_POOLING_H

#include <cstdint>
#include <vector>

#include "arma_config.h"
#include "chain_output.h"
#include "chain_records.h"

namespace vantorel {

// Chain c's reference component perms[c][j] stands for pooled component j.
using chain_alignment = std::vector<std::vector<arma::uword>>;

// Refuses, with std::invalid_argument, chains that cannot be pooled (none,
// or different numbers of observations or components) and an alignment that
// is not one permutation of 0..K-1 per chain.
void check_chains(const std::vector<chain_output>& chains);
void check_alignment(const chain_alignment& perms,
                     const std::vector<chain_output>& chains);

// A chain's probability sums as one n x K matrix in its own column order,
// its pending draw included: what pooling reads of it, copied.
arma::mat probability_sums(const chain_output& c);

// The chains' averaged probabilities, aligned, averaged over the chains
// (added in chain order, then divided by the number of chains): n x K.
arma::mat pooled_probabilities(const std::vector<chain_output>& chains,
                               const chain_alignment& perms);

// Slice c: how chain c's components agree with the components of `probs`
// (n x K), a(j, r) = sum over i of probs(i, j) p_c(i, r), with p_c the
// chain's averaged probabilities in its reference order.  The permutation
// that maximises the agreement along it aligns the chain to `probs`.
arma::cube agreements(const std::vector<chain_output>& chains,
                      const arma::mat& probs);

// Each chain's hard assignment (1-based, in the pool's numbering) and its
// confidence, from the chain's aligned averaged probabilities as
// hard_assignment() takes them: column c for chain c.
struct chain_assignments {
  arma::Mat<std::int32_t> group;
  arma::mat confidence;
};
chain_assignments aligned_assignments(const std::vector<chain_output>& chains,
                                      const chain_alignment& perms);

// A chain's K-vector in the pool's numbering (an empty one stays empty).
arma::vec aligned(const arma::vec& v, const std::vector<arma::uword>& perm);

// A chain's trace with its K-vectors in the pool's numbering.
chain_trace aligned_trace(const chain_trace& t,
                          const std::vector<arma::uword>& perm);

// The per-observation sums of all chains pooled as if one chain had made
// every recorded draw: the number of draws, and per observation the log of
// the mean density over the draws and the mean and the variance (divisor
// draws - 1; NaN with fewer than 2 draws) of the log density.  No draw
// gives 0 draws and empty vectors.
struct pooled_pointwise {
  std::int64_t draws = 0;
  arma::vec log_mean_density;
  arma::vec mean_log_density;
  arma::vec var_log_density;
};
pooled_pointwise pool_pointwise(const std::vector<chain_output>& chains);

}  // namespace vantorel

#endif
