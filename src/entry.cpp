// The two routines R calls.  Rcpp's generated wrappers convert the
// arguments, keep R's random-number state untouched around the call and turn
// C++ exceptions into R errors; the samplers never draw from R's generator.
#include "float_model.h"

#include <RcppArmadillo.h>

#include "result_lists.h"
#include "samplers.h"

// [[Rcpp::export]]
Rcpp::List VT_MH_cpp(const arma::vec& y, const arma::vec& mu_init, int n_iter,
                     int burnin, double proposal_sd, int seed) {
  const vantorel::mh_result r =
      vantorel::run_mh(y, mu_init, n_iter, burnin, proposal_sd, seed);
  return vantorel::mh_list(y, r, static_cast<int>(mu_init.n_elem), n_iter,
                           burnin);
}

// [[Rcpp::export]]
Rcpp::List VT_MH_dirichlet_cpp(const arma::vec& y, const arma::vec& mu_init,
                               int n_iter, int burnin, double proposal_sd,
                               double alpha, int seed) {
  const vantorel::dirichlet_result r = vantorel::run_dirichlet(
      y, mu_init, n_iter, burnin, proposal_sd, alpha, seed);
  return vantorel::dirichlet_list(y, r, static_cast<int>(mu_init.n_elem),
                                  n_iter, burnin);
}
