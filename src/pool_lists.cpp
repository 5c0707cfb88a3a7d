// The pool of a fit's chains and the groups of its pooled probabilities as
// R lists (pool_lists.h).
#include "float_model.h"

#include "pool_lists.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "chain_lists.h"
#include "r_conditions.h"
#include "summaries.h"

namespace vantorel {

namespace {

// K x chains, column c from chain c's aligned vector; NA where the chain
// has none.
Rcpp::NumericMatrix by_chain(const std::vector<chain_output>& chains,
                             const chain_alignment& perms,
                             arma::vec chain_output::*member) {
  // K is read off the first permutation, so `perms` must not be empty.
  const arma::uword k = perms[0].size();
  Rcpp::NumericMatrix out(static_cast<int>(k),
                          static_cast<int>(chains.size()));
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const arma::vec v = aligned(chains[c].*member, perms[c]);
    for (arma::uword j = 0; j < k; ++j) {
      // aligned() returns an empty vector unchanged, so the emptiness test also keeps v[j] from
      // being read out of range.
      out(j, c) = v.is_empty() ? NA_REAL : v[j];
    }
  }
  return out;
}

// Copies the values into a new R vector and leaves NaN as it is, unlike or_na.
Rcpp::NumericVector numbers(const arma::vec& v) {
  return Rcpp::NumericVector(v.begin(), v.end());
}

// NA where the statistic has no value (NaN).
Rcpp::NumericVector or_na(const arma::vec& v) {
  Rcpp::NumericVector out(v.begin(), v.end());
  for (R_xlen_t i = 0; i < out.size(); ++i) {
    if (std::isnan(out[i])) out[i] = NA_REAL;
  }
  return out;
}

// Without draws the statistics are NULL, not empty vectors, so the list has the same names in both
// cases.
Rcpp::List pointwise_list(const pooled_pointwise& p) {
  if (p.draws == 0) {
    return Rcpp::List::create(Rcpp::Named("draws") = 0,
                              Rcpp::Named("log_mean_density") = R_NilValue,
                              Rcpp::Named("mean_log_density") = R_NilValue,
                              Rcpp::Named("var_log_density") = R_NilValue);
  }
  // The count is 64-bit and R's integers are 32-bit, so it goes out as a double. The variance
  // alone passes through or_na, because a single draw gives NaN there.
  return Rcpp::List::create(
      Rcpp::Named("draws") = static_cast<double>(p.draws),
      Rcpp::Named("log_mean_density") = numbers(p.log_mean_density),
      Rcpp::Named("mean_log_density") = numbers(p.mean_log_density),
      Rcpp::Named("var_log_density") = or_na(p.var_log_density));
}

}  // namespace

// Checks the matrix's shape before reading any entry, turns the entries into 0-based indices, and
// leaves the permutation test itself to check_alignment. K comes from the first chain, so `chains`
// must not be empty.
chain_alignment alignment_of(const Rcpp::IntegerMatrix& perms,
                             const std::vector<chain_output>& chains) {
  const arma::uword k = chains[0].prob_sums->n_cols;
  if (static_cast<arma::uword>(perms.ncol()) != k ||
      static_cast<std::size_t>(perms.nrow()) != chains.size()) {
    abort_classed("value", "`perms` must be a " +
                               std::to_string(chains.size()) + " x " +
                               std::to_string(k) +
                               " matrix: one permutation of 1.." +
                               std::to_string(k) + " per chain.");
  }
  chain_alignment out(chains.size(), std::vector<arma::uword>(k));
  for (std::size_t c = 0; c < chains.size(); ++c) {
    for (arma::uword j = 0; j < k; ++j) {
      const int v = perms(static_cast<int>(c), static_cast<int>(j));
      // NA and values out of range become k, which no permutation holds.
      const bool in_range = v != NA_INTEGER && v >= 1 &&
                            static_cast<arma::uword>(v) <= k;
      // A row (2, 1, 3) becomes (1, 0, 2). With K = 3, an entry of 0, 4 or NA becomes 3, which
      // makes check_alignment refuse the row.
      out[c][j] = in_range ? static_cast<arma::uword>(v - 1) : k;
    }
  }
  // The exception is turned into the same classed "value" condition that a wrong shape raises.
  try {
    check_alignment(out, chains);
  } catch (const std::invalid_argument& e) {
    abort_classed("value", e.what());
  }
  return out;
}

// Expects `perms` to have come through alignment_of: the permutations index into each chain's
// vectors here without another check.
Rcpp::List pool_list(const std::vector<chain_output>& chains,
                     const chain_alignment& perms) {
  const arma::uword k = perms[0].size();
  Rcpp::IntegerVector done(chains.size()), reorderings(chains.size());
  Rcpp::List traces(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c) {
    done[c] = chains[c].done;
    reorderings[c] = chains[c].reorderings;
    // The trace is renumbered before it becomes a list, so its component j is the same one as row
    // j of the matrices below.
    traces[c] = trace_list(aligned_trace(*chains[c].trace, perms[c]), k);
  }
  // Computed from each chain's own probabilities, so the chains can disagree about an observation.
  const chain_assignments hard = aligned_assignments(chains, perms);
  return Rcpp::List::create(
      Rcpp::Named("done") = done, Rcpp::Named("reorderings") = reorderings,
      Rcpp::Named("mean") = by_chain(chains, perms, &chain_output::mean),
      Rcpp::Named("sd") = by_chain(chains, perms, &chain_output::sd),
      Rcpp::Named("weight") = by_chain(chains, perms, &chain_output::weight),
      Rcpp::Named("acceptance") =
          by_chain(chains, perms, &chain_output::acceptance),
      Rcpp::Named("traces") = traces,
      Rcpp::Named("pointwise") = pointwise_list(pool_pointwise(chains)),
      Rcpp::Named("group") = Rcpp::wrap(hard.group),
      Rcpp::Named("confidence") = Rcpp::wrap(hard.confidence));
}

// Assigns each observation to a component, then summarises the groups twice: on the fit's scale
// for mean and mode, and on the data's scale for the extremes.
Rcpp::List group_summary_list(const arma::vec& y, const arma::mat& probs,
                              double center, double unit) {
  if (probs.n_rows != y.n_elem || probs.n_cols == 0) {
    abort_classed("value",
                  "`probs` must have one row per observation of `y` and at "
                  "least one column.");
  }
  const arma::uword k = probs.n_cols;
  arma::vec confidence;
  const labels group = hard_assignment(probs, &confidence);
  // The samplers' rules (the histogram's smallest bin width) are stated on
  // the scale of the fit; the extremes are the observed values themselves.
  const arma::vec y_fit = (y - center) / unit;
  const component_statistics fit = summarise_components(y_fit, group, k);
  // Taking min and max from the untransformed y avoids the rounding of a trip to the fit's scale
  // and back, which could return a value that is not in the data.
  const component_statistics data = summarise_components(y, group, k);
  // A NaN mean or mode stays NaN through this rescaling, so or_na still recognises it below.
  const arma::vec mean = fit.mean * unit + center;
  const arma::vec mode = fit.mode * unit + center;
  Rcpp::IntegerVector count(k);
  // Either summary would do for the counts, since both use the same `group`.
  for (arma::uword c = 0; c < k; ++c) count[c] = static_cast<int>(fit.count[c]);
  return Rcpp::List::create(
      Rcpp::Named("group") = Rcpp::IntegerVector(group.begin(), group.end()),
      Rcpp::Named("confidence") = numbers(confidence),
      Rcpp::Named("count") = count, Rcpp::Named("min") = or_na(data.min),
      Rcpp::Named("max") = or_na(data.max), Rcpp::Named("mean") = or_na(mean),
      Rcpp::Named("mode") = or_na(mode));
}

}  // namespace vantorel
