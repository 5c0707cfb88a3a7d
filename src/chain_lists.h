// A chain's records and state as R lists, and a chain rebuilt from such a
// state.
#ifndef VANTOREL_CHAIN_LISTS_H
#define VANTOREL_CHAIN_LISTS_H

#include <RcppArmadillo.h>

#include "chain.h"

namespace vantorel {

// A trace as an R list: the iterations, draws x K matrices of the weights,
// means and sds, the log-likelihoods and the numbers of non-empty
// components.
Rcpp::List trace_list(const chain_trace& t, arma::uword k);

// The trace (one row per recorded draw), the per-observation WAIC sums,
// and the iterations done and planned.
Rcpp::List records_list(const chain& c);

// Everything needed to go on with the chain later, in plain R objects: its
// method, arguments and options, and its state.  The data are not in it.
Rcpp::List state_list(const chain& c);

// The chain of an exported state on data `y`; refuses, with an error that
// names the element, a state that is not one or that does not fit `y`.
chain chain_from_list(const arma::vec& y, const Rcpp::List& state);

}  // namespace vantorel

#endif
