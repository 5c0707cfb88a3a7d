// The routines through which R's start rule and the Metropolis-Hastings
// penalty diagnostic run EM (em_mixture.h).  Arguments are converted
// strictly (r_arguments.h); every refusal is a classed R error.
#include "float_model.h"

#include <RcppArmadillo.h>

#include <cmath>
#include <string>
#include <vector>

#include "em_mixture.h"
#include "r_arguments.h"
#include "r_conditions.h"

namespace {

constexpr double int_max = 2147483647.0;

// Probabilities (from 0 to 1), one row per value of x; `name` names the
// argument in messages ("resp", "starts[[2]]").
arma::mat responsibilities_argument(SEXP resp, arma::uword n,
                                    const std::string& name = "resp") {
  const arma::mat out = vantorel::matrix_argument(resp, name.c_str());
  if (out.n_rows != n || out.n_cols < 1) {
    vantorel::abort_classed(
        "value", "`" + name + "` must have one row per value of `x` (" +
                     std::to_string(n) + ") and at least one column, not " +
                     std::to_string(out.n_rows) + " x " +
                     std::to_string(out.n_cols) + ".");
  }
  // Written so that a NaN fails.
  if (!arma::all(arma::vectorise(out >= 0.0 && out <= 1.0))) {
    vantorel::abort_classed(
        "value", "`" + name + "` must hold probabilities (from 0 to 1) only.");
  }
  return out;
}

Rcpp::NumericVector parameter_vector(const arma::vec& v, int steps,
                                     arma::uword k) {
  if (steps == 0) return Rcpp::NumericVector(k, NA_REAL);
  return Rcpp::NumericVector(v.begin(), v.end());
}

// A run as R sees it: NA parameters for a run that completed no step.
Rcpp::List run_list(const vantorel::em_run& run) {
  const arma::uword k = run.resp.n_cols;
  return Rcpp::List::create(
      Rcpp::Named("weights") = parameter_vector(run.weights, run.steps, k),
      Rcpp::Named("means") = parameter_vector(run.means, run.steps, k),
      Rcpp::Named("vars") = parameter_vector(run.vars, run.steps, k),
      Rcpp::Named("resp") = Rcpp::wrap(run.resp),
      Rcpp::Named("loglik") = run.loglik,
      Rcpp::Named("stop") = vantorel::em_stop_name(run.stop));
}

// The settings every run takes, converted in argument order.
struct run_settings {
  double var_floor;
  int max_steps;
  double tolerance;
  double min_size;
};

run_settings settings_argument(SEXP var_floor, SEXP max_steps, SEXP tolerance,
                               SEXP min_size) {
  run_settings s;
  s.var_floor = vantorel::real_argument(var_floor, "var_floor", true);
  s.max_steps = vantorel::whole_argument(max_steps, "max_steps", 0.0, int_max);
  s.tolerance = vantorel::real_argument(tolerance, "tolerance", false);
  s.min_size = vantorel::real_argument(min_size, "min_size", false);
  return s;
}

}  // namespace

// One EM run from the responsibilities `resp`: the weights, means and
// variances of its last complete step (NA when it completed none), the
// responsibilities and log-likelihood at them, and why it stopped.
// [[Rcpp::export]]
Rcpp::List vt_em_mixture(SEXP x, SEXP resp, SEXP var_floor, SEXP max_steps,
                         SEXP tolerance, SEXP min_size) {
  const arma::vec x_value = vantorel::data_argument(x, "x", false);
  const arma::mat resp_value = responsibilities_argument(resp, x_value.n_elem);
  const run_settings settings =
      settings_argument(var_floor, max_steps, tolerance, min_size);
  return run_list(vantorel::em_mixture(x_value, resp_value, settings.var_floor,
                                       settings.max_steps, settings.tolerance,
                                       settings.min_size));
}

// One run from each element of the list `starts` (responsibilities as for
// vt_em_mixture()), on at most `threads` threads; the runs do not depend
// on the threads.
// [[Rcpp::export]]
Rcpp::List vt_em_mixtures(SEXP x, SEXP starts, SEXP var_floor, SEXP max_steps,
                          SEXP tolerance, SEXP min_size, SEXP threads) {
  const arma::vec x_value = vantorel::data_argument(x, "x", false);
  if (TYPEOF(starts) != VECSXP || Rf_isObject(starts)) {
    vantorel::abort_classed("type",
                            "`starts` must be a list of matrices, not " +
                                vantorel::describe_value(starts) + ".");
  }
  std::vector<arma::mat> start_values;
  for (R_xlen_t i = 0; i < Rf_xlength(starts); ++i) {
    start_values.push_back(responsibilities_argument(
        VECTOR_ELT(starts, i), x_value.n_elem,
        "starts[[" + std::to_string(i + 1) + "]]"));
  }
  const run_settings settings =
      settings_argument(var_floor, max_steps, tolerance, min_size);
  const int threads_value =
      vantorel::whole_argument(threads, "threads", 1.0, int_max);
  const std::vector<vantorel::em_run> runs = vantorel::em_mixtures(
      x_value, start_values, settings.var_floor, settings.max_steps,
      settings.tolerance, settings.min_size,
      static_cast<unsigned>(threads_value));
  Rcpp::List out(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) out[i] = run_list(runs[i]);
  return out;
}

// The responsibilities of each value of `x` under the mixture with these
// weights, means and variances, and the log-likelihood without its
// constant term.
// [[Rcpp::export]]
Rcpp::List vt_em_e_step(SEXP x, SEXP weights, SEXP means, SEXP vars) {
  const arma::vec x_value = vantorel::data_argument(x, "x", false);
  const arma::vec weights_value = vantorel::data_argument(weights, "weights", false);
  const arma::vec means_value = vantorel::data_argument(means, "means", false);
  const arma::vec vars_value = vantorel::data_argument(vars, "vars", false);
  if (means_value.n_elem != weights_value.n_elem ||
      vars_value.n_elem != weights_value.n_elem) {
    vantorel::abort_classed(
        "value", "`weights`, `means` and `vars` must have one value per "
                 "component each, not " +
                     std::to_string(weights_value.n_elem) + ", " +
                     std::to_string(means_value.n_elem) + " and " +
                     std::to_string(vars_value.n_elem) + ".");
  }
  const vantorel::em_e_result e =
      vantorel::em_e_step(x_value, weights_value, means_value, vars_value);
  return Rcpp::List::create(Rcpp::Named("resp") = Rcpp::wrap(e.resp),
                            Rcpp::Named("loglik") = e.loglik);
}
