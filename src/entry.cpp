// The two routines R calls.  Rcpp's generated wrappers convert y and
// mu_init, keep R's random-number state untouched around the call and turn
// C++ exceptions into R errors; the samplers never draw from R's generator.
//
// The scalar arguments arrive as SEXP and are converted here, one statement
// each, in argument order.  Converted by the wrapper, they would be
// converted while the arguments of this function's call are evaluated, in
// an order the compiler chooses (gcc takes the last first), and with
// several bad scalars the error raised would not be the first one's.
#include "float_model.h"

#include <RcppArmadillo.h>

#include "result_lists.h"
#include "samplers.h"

// [[Rcpp::export]]
Rcpp::List VT_MH_cpp(const arma::vec& y, const arma::vec& mu_init,
                     SEXP n_iter, SEXP burnin, SEXP proposal_sd, SEXP seed) {
  const int n_iter_value = Rcpp::as<int>(n_iter);
  const int burnin_value = Rcpp::as<int>(burnin);
  const double proposal_sd_value = Rcpp::as<double>(proposal_sd);
  const int seed_value = Rcpp::as<int>(seed);
  const vantorel::mh_result r = vantorel::run_mh(
      y, mu_init, n_iter_value, burnin_value, proposal_sd_value, seed_value);
  return vantorel::mh_list(y, r, static_cast<int>(mu_init.n_elem),
                           n_iter_value, burnin_value);
}

// [[Rcpp::export]]
Rcpp::List VT_MH_dirichlet_cpp(const arma::vec& y, const arma::vec& mu_init,
                               SEXP n_iter, SEXP burnin, SEXP proposal_sd,
                               SEXP alpha, SEXP seed) {
  const int n_iter_value = Rcpp::as<int>(n_iter);
  const int burnin_value = Rcpp::as<int>(burnin);
  const double proposal_sd_value = Rcpp::as<double>(proposal_sd);
  const double alpha_value = Rcpp::as<double>(alpha);
  const int seed_value = Rcpp::as<int>(seed);
  const vantorel::dirichlet_result r = vantorel::run_dirichlet(
      y, mu_init, n_iter_value, burnin_value, proposal_sd_value, alpha_value,
      seed_value);
  return vantorel::dirichlet_list(y, r, static_cast<int>(mu_init.n_elem),
                                  n_iter_value, burnin_value);
}
