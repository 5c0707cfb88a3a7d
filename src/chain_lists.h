// A chain's records and state as R lists, a chain rebuilt from such a
// state, and the state's layout for R.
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

// Everything needed to go on with the chain later, in plain R objects: the
// fields of chain_state_fields.h for the chain's kind, in the table's
// order.  The data are not in it.
Rcpp::List state_list(const chain& c);

// The chain of an exported state on data `y`; a state that is not one, or
// does not fit `y`, is refused with a classed error naming the first field
// that fails (r_conditions.h).
chain chain_from_list(const arma::vec& y, SEXP state);

// The field table and the invariants, as data frames, and the format.
Rcpp::List state_layout_list();

}  // namespace vantorel

#endif
