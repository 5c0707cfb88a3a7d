// Turns the core's results into the named R lists the routines return.
#ifndef VANTOREL_RESULT_LISTS_H
#define VANTOREL_RESULT_LISTS_H

#include <RcppArmadillo.h>

#include "sampler_results.h"

namespace vantorel {

Rcpp::List mh_list(const arma::vec& y, const mh_result& r, int n_components,
                   int n_iter, int burnin);

Rcpp::List dirichlet_list(const arma::vec& y, const dirichlet_result& r,
                          int n_components, int n_iter, int burnin);

}  // namespace vantorel

#endif
