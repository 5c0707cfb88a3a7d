// The pool of a fit's chains (pooling.h) and the groups of its pooled
// probabilities as the R lists the front end reads.
#ifndef VANTOREL_POOL_LISTS_H
#define VANTOREL_POOL_LISTS_H

#include <RcppArmadillo.h>

#include <vector>

#include "chain_output.h"
#include "pooling.h"

namespace vantorel {

// The alignment in an R matrix of 1-based permutations, one row per chain;
// refused unless every row is a permutation of 1..K.
chain_alignment alignment_of(const Rcpp::IntegerMatrix& perms,
                             const std::vector<chain_output>& chains);

// Everything of the chains a fit keeps besides the pooled probabilities,
// aligned: per chain the iterations run, the reorderings, the K-vectors
// (columns of K x chains matrices: mean, sd, weight, acceptance; NA where
// the sampler has none), the trace, and the hard assignment and confidence
// of each observation (n x chains); and the pooled WAIC sums.
Rcpp::List pool_list(const std::vector<chain_output>& chains,
                     const chain_alignment& perms);

// The hard assignment of the pooled probabilities (1-based) with each
// observation's confidence, and per component the number of observations
// assigned and their statistics on the data's scale: the smallest and
// largest observed value, and the mean and histogram mode computed as the
// samplers compute them, on the scale of the fit (y - center) / unit, and
// taken back to the data's.  NA for a component without observations.
Rcpp::List group_summary_list(const arma::vec& y, const arma::mat& probs,
                              double center, double unit);

}  // namespace vantorel

#endif
