/*
 * Flattens a sampler's result struct, nested group statistics included, into one named R list,
 * together with the data and the settings of the run. Both builders only read their arguments and
 * compute nothing. Contents the two samplers have in common carry the same names in both lists,
 * and the "method" element tells the lists apart.
 */
#include "float_model.h"

#include "result_lists.h"

namespace vantorel {

// Columns come back as one-column matrices (RcppArmadillo's default), and
// every element is a fresh R object: "y" is a copy, never the caller's data.

Rcpp::List mh_list(const arma::vec& y, const mh_result& r, int n_components,
                   int n_iter, int burnin) {
  // R code finds these elements by name, so renaming one here breaks its readers without a compile
  // error. The three int settings become integer vectors of length one.
  return Rcpp::List::create(
      Rcpp::Named("y") = y,
      Rcpp::Named("z_probs") = r.z_probs,
      Rcpp::Named("assigned_group") = r.groups.assigned_group,
      Rcpp::Named("min_assigned") = r.groups.min_assigned,
      Rcpp::Named("max_assigned") = r.groups.max_assigned,
      Rcpp::Named("mean_assigned") = r.groups.mean_assigned,
      Rcpp::Named("mode_assigned") = r.groups.mode_assigned,
      Rcpp::Named("mean_acceptance") = r.mean_acceptance,
      Rcpp::Named("n_components") = n_components,
      Rcpp::Named("n_iter") = n_iter,
      Rcpp::Named("burnin") = burnin,
      Rcpp::Named("method") = "metropolis");
}

Rcpp::List dirichlet_list(const arma::vec& y, const dirichlet_result& r,
                          int n_components, int n_iter, int burnin) {
  // Holds the same elements as mh_list() in the same order, with the confidence and the three
  // posterior vectors inserted before "mean_acceptance", so positions after "mode_assigned" differ
  // between the lists.
  return Rcpp::List::create(
      Rcpp::Named("y") = y,
      Rcpp::Named("z_probs") = r.z_probs,
      Rcpp::Named("assigned_group") = r.groups.assigned_group,
      Rcpp::Named("min_assigned") = r.groups.min_assigned,
      Rcpp::Named("max_assigned") = r.groups.max_assigned,
      Rcpp::Named("mean_assigned") = r.groups.mean_assigned,
      Rcpp::Named("mode_assigned") = r.groups.mode_assigned,
      Rcpp::Named("assignment_confidence") = r.assignment_confidence,
      Rcpp::Named("posterior_means") = r.posterior_means,
      Rcpp::Named("posterior_sds") = r.posterior_sds,
      Rcpp::Named("posterior_weights") = r.posterior_weights,
      Rcpp::Named("mean_acceptance") = r.mean_acceptance,
      Rcpp::Named("n_components") = n_components,
      Rcpp::Named("n_iter") = n_iter,
      Rcpp::Named("burnin") = burnin,
      Rcpp::Named("method") = "dirichlet");
}

}  // namespace vantorel
