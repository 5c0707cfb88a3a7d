// The routines through which R's front end drives chain objects: make a
// chain, advance one or several, read its results, records and progress,
// export or restore its state, raise its planned iterations, and pool the
// chains of a fit.  A chain
// lives behind an external pointer tagged as Vantorel's; a pointer that is
// not one, or whose chain is gone (as after saveRDS and readRDS), is
// refused with an error, never followed.
//
// Every argument arrives as it is and is converted strictly
// (r_arguments.h): nothing is truncated or coerced, and every refusal is a
// classed R error (r_conditions.h).  Errors of the core are passed on with
// the same classes.
#include "float_model.h"

#include <RcppArmadillo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain.h"
#include "chain_length.h"
#include "chain_lists.h"
#include "chain_state_checks.h"
#include "chain_state_fields.h"
#include "chain_threads.h"
#include "pool_lists.h"
#include "pooling.h"
#include "r_arguments.h"
#include "r_conditions.h"
#include "result_lists.h"
#include "sampler_setup.h"

namespace {

using vantorel::chain;

constexpr double int_max = 2147483647.0;
// R's integers, in which a chain's state is exported (-2^31 is R's NA).
constexpr double int_min = -2147483647.0;

SEXP chain_tag() { return Rf_install("vantorel_chain"); }

void delete_chain(SEXP p) {
  chain* c = static_cast<chain*>(R_ExternalPtrAddr(p));
  delete c;
  R_ClearExternalPtr(p);
}

SEXP wrap_chain(chain&& c) {
  chain* owned = new chain(std::move(c));
  SEXP p = PROTECT(R_MakeExternalPtr(owned, chain_tag(), R_NilValue));
  R_RegisterCFinalizerEx(p, delete_chain, TRUE);
  Rf_setAttrib(p, R_ClassSymbol, Rf_mkString("vantorel_chain"));
  UNPROTECT(1);
  return p;
}

// The chain behind `p`; `what` names it in messages ("`chain`", "element 2
// of `chains`").
chain& chain_of(SEXP p, const std::string& what) {
  if (TYPEOF(p) != EXTPTRSXP || R_ExternalPtrTag(p) != chain_tag()) {
    vantorel::abort_classed(
        "type", what + " must be a Vantorel chain (an external pointer made "
                       "by this package), not " +
                    vantorel::describe_value(p) + ".");
  }
  chain* c = static_cast<chain*>(R_ExternalPtrAddr(p));
  if (c == nullptr) {
    vantorel::abort_classed(
        "value", what + " no longer exists (a chain does not survive saving "
                        "or another R session); restore it from its exported "
                        "state.");
  }
  return *c;
}

// Every chain of the list `chains`, each checked before any is used.
std::vector<chain*> chains_of(SEXP chains, bool distinct) {
  if (TYPEOF(chains) != VECSXP || Rf_isObject(chains)) {
    vantorel::abort_classed("type",
                            "`chains` must be a list of Vantorel chains, not " +
                                vantorel::describe_value(chains) + ".");
  }
  std::vector<chain*> all;
  std::set<chain*> seen;
  for (R_xlen_t i = 0; i < Rf_xlength(chains); ++i) {
    chain* c = &chain_of(VECTOR_ELT(chains, i),
                         "element " + std::to_string(i + 1) + " of `chains`");
    if (distinct && !seen.insert(c).second) {
      vantorel::abort_classed("value", "`chains` holds the same chain twice.");
    }
    all.push_back(c);
  }
  return all;
}

// A failure of the core as a classed error.
[[noreturn]] void abort_core(const std::exception& e) {
  vantorel::abort_classed("value", e.what());
}

// Iterations per slice of an advance: about 2^24 updates of an observation
// and a component per thread, a tenth to a fifth of a second.  Between
// slices the call looks for a pending interrupt (Ctrl-C, SIGINT).
std::int32_t slice_iterations(const std::vector<chain*>& chains,
                              unsigned threads) {
  double work = 0.0;
  for (const chain* c : chains) {
    work += static_cast<double>(c->y.n_elem) *
            static_cast<double>(c->mu_init.n_elem);
  }
  const double lanes =
      static_cast<double>(std::min<std::size_t>(threads, chains.size()));
  const double per_thread = lanes > 0.0 ? work / lanes : work;
  const double slice = per_thread > 0.0 ? 16777216.0 / per_thread : int_max;
  return slice < 1.0 ? 1 : (slice > int_max ? 2147483647
                                            : static_cast<std::int32_t>(slice));
}

bool same_values(const arma::vec& a, const arma::vec& b) {
  return a.n_elem == b.n_elem &&
         std::memcmp(a.memptr(), b.memptr(), sizeof(double) * a.n_elem) == 0;
}

// The chains of one fit, each once: the same sampler, data and initial
// means.  What pooling reads of each (chain_output.h).
std::vector<vantorel::chain_output> fit_chains_of(SEXP chains) {
  const std::vector<chain*> all = chains_of(chains, true);
  if (all.empty()) {
    vantorel::abort_classed("value", "`chains` holds no chain.");
  }
  std::vector<vantorel::chain_output> out;
  const chain* first = all.front();
  for (const chain* c : all) {
    if (c->kind != first->kind || !same_values(c->y, first->y) ||
        !same_values(c->mu_init, first->mu_init)) {
      vantorel::abort_classed(
          "value", "`chains` must be chains of one fit: the same sampler, "
                   "data and initial means.");
    }
    out.push_back(vantorel::output_of(*c));
  }
  try {
    vantorel::check_chains(out);
  } catch (const std::invalid_argument& e) {
    abort_core(e);
  }
  return out;
}

// A matrix of whole numbers (integers, or doubles without a fraction),
// values checked by the caller; anything else as NA.
Rcpp::IntegerMatrix whole_matrix_argument(SEXP x, const char* name) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  const bool numeric = TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP;
  if (!numeric || Rf_isObject(x) || Rf_length(dim) != 2) {
    vantorel::abort_classed("type", std::string("`") + name +
                                        "` must be a matrix of whole numbers, "
                                        "not " +
                                        vantorel::describe_value(x) + ".");
  }
  Rcpp::IntegerMatrix out(INTEGER(dim)[0], INTEGER(dim)[1]);
  const R_xlen_t n = Rf_xlength(x);
  for (R_xlen_t i = 0; i < n; ++i) {
    if (TYPEOF(x) == INTSXP) {
      out[i] = INTEGER(x)[i];
      continue;
    }
    const double v = REAL(x)[i];
    if (!(std::floor(v) == v) || std::fabs(v) > int_max) {
      vantorel::abort_classed("value", std::string("`") + name +
                                           "` must hold whole numbers, not " +
                                           std::to_string(v) + ".");
    }
    out[i] = static_cast<int>(v);
  }
  return out;
}

// A marginal chain's results as they stand: the averaged probabilities
// and posterior means in reference order, the moves' acceptance, and the
// notes of its mode search and of the chain itself, each with the
// reference component it concerns (1-based; NA for the whole fit).
Rcpp::List notes_list(const chain& c,
                      const std::vector<vantorel::mode_note>& notes) {
  const std::size_t m = notes.size();
  Rcpp::IntegerVector component(m);
  Rcpp::CharacterVector what(m);
  for (std::size_t i = 0; i < m; ++i) {
    const std::int32_t own = notes[i].component;
    component[i] = own < 0 || static_cast<std::size_t>(own) >= c.marginal.order.size()
                       ? NA_INTEGER
                       : static_cast<int>(c.marginal.order[own]) + 1;
    what[i] = notes[i].what;
  }
  return Rcpp::List::create(Rcpp::Named("component") = component,
                            Rcpp::Named("what") = what);
}

Rcpp::List marginal_list(const chain& c) {
  const vantorel::marginal_result r = vantorel::marginal_result_of(c.marginal);
  return Rcpp::List::create(
      Rcpp::Named("probabilities") = r.probabilities,
      Rcpp::Named("weights") = Rcpp::NumericVector(r.weights.begin(), r.weights.end()),
      Rcpp::Named("means") = Rcpp::NumericVector(r.means.begin(), r.means.end()),
      Rcpp::Named("sds") = Rcpp::NumericVector(r.sds.begin(), r.sds.end()),
      Rcpp::Named("kept") = r.kept,
      Rcpp::Named("passes") = static_cast<double>(r.passes),
      Rcpp::Named("acceptance") = r.acceptance,
      Rcpp::Named("warmup_acceptance") = r.warmup_acceptance,
      Rcpp::Named("hmc_acceptance") = r.hmc_acceptance,
      Rcpp::Named("hmc_moves") = r.hmc_moves,
      Rcpp::Named("reorderings") = r.reorderings,
      Rcpp::Named("notes") = notes_list(c, r.notes));
}

}  // namespace

// [[Rcpp::export]]
SEXP vt_chain_new(SEXP y, SEXP mu_init, SEXP method, SEXP n_iter, SEXP burnin,
                  SEXP proposal_sd, SEXP alpha, SEXP seed, SEXP shuffle_seed,
                  SEXP thin, SEXP pointwise, SEXP align,
                  SEXP mu_start = R_NilValue) {
  const arma::vec y_value = vantorel::data_argument(y, "y", true);
  const arma::vec mu_value = vantorel::data_argument(mu_init, "mu_init", false);
  // NULL: the chain starts from its prior centres, as the samplers do.
  const bool started_apart = !Rf_isNull(mu_start);
  const arma::vec start_value =
      started_apart ? vantorel::data_argument(mu_start, "mu_start", false)
                    : arma::vec();
  const std::string method_value =
      vantorel::choice_argument(method, "method", {"metropolis", "dirichlet"});
  const std::int32_t n_iter_value =
      vantorel::whole_argument(n_iter, "n_iter", 0, int_max);
  const std::int32_t burnin_value =
      vantorel::whole_argument(burnin, "burnin", int_min, int_max);
  // Larger scales overflow a proposal or a weight draw's sum.
  const double proposal_value =
      vantorel::real_argument(proposal_sd, "proposal_sd", true, 1e100);
  const double alpha_value =
      vantorel::real_argument(alpha, "alpha", true, 1e100);
  const std::int32_t seed_value =
      vantorel::whole_argument(seed, "seed", int_min, int_max);
  const std::int32_t shuffle_value =
      vantorel::whole_argument(shuffle_seed, "shuffle_seed", int_min, int_max);
  const std::int32_t thin_value =
      vantorel::whole_argument(thin, "thin", 0, int_max);
  const bool pointwise_value = vantorel::flag_argument(pointwise, "pointwise");
  const bool align_value = vantorel::flag_argument(align, "align");

  const std::string scale = vantorel::scale_fault(y_value, mu_value);
  if (!scale.empty()) {
    vantorel::abort_classed(
        "value", "`y` and `mu_init` are too far from unit scale for a chain (" +
                     scale + "): the samplers' priors and floors are fixed "
                     "numbers. Standardise them, as fit_mixture() does.");
  }
  if (started_apart) {
    if (start_value.n_elem != mu_value.n_elem) {
      vantorel::abort_classed(
          "value", "`mu_start` must hold one starting mean per component (" +
                       std::to_string(mu_value.n_elem) + ", as `mu_init`), "
                       "not " + std::to_string(start_value.n_elem) + ".");
    }
    // y's spread has passed with mu_init, so only the distance can fail.
    if (!vantorel::scale_fault(y_value, start_value).empty()) {
      vantorel::abort_classed(
          "value", "`mu_start` has a mean more than 1e40 standard deviations "
                   "of `y` from some observation, too far for a chain. "
                   "Standardise `y` and the means, as fit_mixture() does.");
    }
  }
  const bool mh = method_value == "metropolis";
  if (!mh && !(burnin_value <= n_iter_value &&
               vantorel::parameter_record_fits(
                   mu_value.n_elem,
                   vantorel::kept_count(n_iter_value, burnin_value)))) {
    vantorel::abort_classed(
        "value", "`burnin` must be at most `n_iter` for a Dirichlet chain, "
                 "with n_iter - burnin kept iterations that 32-bit sizes "
                 "hold for its parameter record, not " +
                     std::to_string(burnin_value) + " with `n_iter` " +
                     std::to_string(n_iter_value) + ".");
  }
  const vantorel::chain_args args{n_iter_value, burnin_value, proposal_value,
                                  alpha_value, seed_value};
  const vantorel::chain_options options{thin_value, pointwise_value,
                                        align_value};
  const std::uint32_t shuffle = static_cast<std::uint32_t>(shuffle_value);
  const vantorel::sampler_kind kind = mh
                                          ? vantorel::sampler_kind::metropolis
                                          : vantorel::sampler_kind::dirichlet;
  chain made;
  try {
    made = vantorel::make_chain(kind, y_value, mu_value, args, options,
                                [shuffle] { return shuffle; });
    if (started_apart) vantorel::start_means_at(made, start_value);
  } catch (const std::exception& e) {
    abort_core(e);
  }
  return wrap_chain(std::move(made));
}

// A chain of the marginal sampler (labels summed out).  `mu_init` holds
// the centres of the means' prior, which fix K; `start_*` the weights,
// means and sds the chain's mode search starts from, set apart from the
// centres so that chains of one fit can start in different places under
// one prior; the last five arguments are the rest of the prior
// (mixture_prior.h).  `warmup` leading iterations adapt the proposals and
// are not kept.
// [[Rcpp::export]]
SEXP vt_marginal_chain_new(SEXP y, SEXP mu_init, SEXP start_weights,
                           SEXP start_means, SEXP start_sds, SEXP n_iter,
                           SEXP warmup, SEXP seed, SEXP thin, SEXP pointwise,
                           SEXP align, SEXP mean_sd, SEXP precision_shape,
                           SEXP precision_rate, SEXP sd_floor, SEXP alpha) {
  const arma::vec y_value = vantorel::data_argument(y, "y", true);
  const arma::vec mu_value = vantorel::data_argument(mu_init, "mu_init", false);
  vantorel::mixture_params start;
  start.weights = vantorel::data_argument(start_weights, "start_weights", false);
  start.means = vantorel::data_argument(start_means, "start_means", false);
  start.sds = vantorel::data_argument(start_sds, "start_sds", false);
  const std::int32_t n_iter_value =
      vantorel::whole_argument(n_iter, "n_iter", 0, int_max);
  const std::int32_t warmup_value =
      vantorel::whole_argument(warmup, "warmup", 0, n_iter_value);
  const std::int32_t seed_value =
      vantorel::whole_argument(seed, "seed", int_min, int_max);
  const std::int32_t thin_value =
      vantorel::whole_argument(thin, "thin", 0, int_max);
  const bool pointwise_value = vantorel::flag_argument(pointwise, "pointwise");
  const bool align_value = vantorel::flag_argument(align, "align");
  vantorel::mixture_prior prior;
  prior.mean_centres = mu_value;
  // Bounds that keep the prior's terms and their gradients finite on data
  // of unit scale.
  prior.mean_sd = vantorel::real_argument(mean_sd, "mean_sd", true, 1e100);
  prior.precision_shape = vantorel::real_argument(
      precision_shape, "precision_shape", true, 1e100);
  prior.precision_rate = vantorel::real_argument(
      precision_rate, "precision_rate", true, 1e100);
  prior.sd_floor = vantorel::real_argument(sd_floor, "sd_floor", false, 1e100);
  if (!(prior.sd_floor >= 0.0)) {
    vantorel::abort_classed("value", "`sd_floor` must be at least 0, not " +
                                         std::to_string(prior.sd_floor) + ".");
  }
  prior.alpha = vantorel::real_argument(alpha, "alpha", true, 1e100);

  const arma::uword k = mu_value.n_elem;
  const std::pair<const char*, arma::uword> lengths[] = {
      {"start_weights", start.weights.n_elem},
      {"start_means", start.means.n_elem},
      {"start_sds", start.sds.n_elem}};
  for (const auto& l : lengths) {
    if (l.second != k) {
      vantorel::abort_classed(
          "value", std::string("`") + l.first + "` must have one value per "
                   "component of `mu_init` (" + std::to_string(k) +
                   "), not " + std::to_string(l.second) + ".");
    }
  }
  for (const arma::vec* centres : {&mu_value, static_cast<const arma::vec*>(&start.means)}) {
    const std::string scale = vantorel::scale_fault(y_value, *centres);
    if (!scale.empty()) {
      vantorel::abort_classed(
          "value", "`y`, `mu_init` and `start_means` are too far from unit "
                   "scale for a chain (" + scale + "): the prior is stated "
                   "in the unit of the data. Standardise them, as "
                   "fit_mixture() does.");
    }
  }
  const vantorel::marginal_args args{n_iter_value, warmup_value, seed_value};
  vantorel::marginal_options options;
  options.thin = thin_value;
  options.pointwise = pointwise_value;
  options.align = align_value;
  chain made;
  try {
    made = vantorel::make_marginal(y_value, prior, start, args, options);
  } catch (const std::exception& e) {
    abort_core(e);
  }
  return wrap_chain(std::move(made));
}

// Returns the iterations each chain ran.  The call runs in slices and ends
// with R's interrupt as soon as one is pending after a slice, every chain
// then having run the same iterations, which it keeps; the caller reads
// them from the chains (vt_chain_progress).
// [[Rcpp::export]]
Rcpp::IntegerVector vt_chain_advance(SEXP chains, SEXP iterations,
                                     SEXP threads) {
  const std::vector<chain*> all = chains_of(chains, true);
  const std::int32_t wanted =
      vantorel::whole_argument(iterations, "iterations", 0, int_max);
  const unsigned use = static_cast<unsigned>(
      vantorel::whole_argument(threads, "threads", 1, int_max));
  std::vector<std::int32_t> run(all.size(), 0);
  const std::int32_t slice = slice_iterations(all, use);
  std::int32_t left = wanted;
  while (left > 0) {
    const std::int32_t step = std::min(left, slice);
    std::vector<std::int32_t> ran;
    try {
      ran = vantorel::advance_all(all, step, use);
    } catch (const std::exception& e) {
      abort_core(e);
    }
    bool any = false;
    for (std::size_t i = 0; i < ran.size(); ++i) {
      run[i] += ran[i];
      any = any || ran[i] > 0;
    }
    left -= step;
    // Batch R looks for a pending interrupt only every thousand or so
    // evaluations, which a loop of calls like this one takes many calls to
    // reach: looked for here, Ctrl-C or SIGINT stops the caller within a
    // slice.
    Rcpp::checkUserInterrupt();
    if (!any) break;
  }
  if (wanted == 0) Rcpp::checkUserInterrupt();
  return Rcpp::IntegerVector(run.begin(), run.end());
}

// [[Rcpp::export]]
Rcpp::List vt_chain_result(SEXP chain) {
  const vantorel::chain& c = chain_of(chain, "`chain`");
  const int k = static_cast<int>(c.mu_init.n_elem);
  const int n_iter = c.done >= c.args.n_iter ? c.args.n_iter : c.done;
  if (c.kind == vantorel::sampler_kind::marginal) {
    return marginal_list(c);
  }
  if (c.kind == vantorel::sampler_kind::metropolis) {
    return vantorel::mh_list(c.y, vantorel::mh_result_of(c, c.state.z_prob_sum),
                             k, n_iter, c.args.burnin);
  }
  return vantorel::dirichlet_list(
      c.y, vantorel::dirichlet_result_of(c, c.state.z_prob_sum), k, n_iter,
      c.args.burnin);
}

// Exports a chain's state and frees the chain: a finished fit keeps its
// chains' states alone, so each chain's memory is given back as soon as its
// state is taken, and the fit's peak holds the chains and one state, not
// the chains and all their states.  The pointer then reads as a chain
// gone (as after saving), which every routine refuses.
// [[Rcpp::export]]
Rcpp::List vt_chain_export_free(SEXP chain) {
  Rcpp::List state = vantorel::state_list(chain_of(chain, "`chain`"));
  delete_chain(chain);
  return state;
}

// What a chain noted of its posterior (a marginal chain's mode search, or
// a chain that hardly moved): the notes of vt_chain_result() without its
// n x K results.  A label-drawing chain notes nothing.
// [[Rcpp::export]]
Rcpp::List vt_chain_notes(SEXP chain) {
  const vantorel::chain& c = chain_of(chain, "`chain`");
  return notes_list(c, c.kind == vantorel::sampler_kind::marginal
                           ? vantorel::marginal_notes_of(c.marginal)
                           : std::vector<vantorel::mode_note>());
}

// [[Rcpp::export]]
Rcpp::List vt_chain_records(SEXP chain) {
  return vantorel::records_list(chain_of(chain, "`chain`"));
}

// [[Rcpp::export]]
Rcpp::List vt_chain_export(SEXP chain) {
  return vantorel::state_list(chain_of(chain, "`chain`"));
}

// [[Rcpp::export]]
SEXP vt_chain_restore(SEXP y, SEXP state) {
  const arma::vec y_value = vantorel::data_argument(y, "y", true);
  return wrap_chain(vantorel::chain_from_list(y_value, state));
}

// Raises the chain's planned iterations to `n_iter` (chain_length.h).
// [[Rcpp::export]]
SEXP vt_chain_extend(SEXP chain, SEXP n_iter) {
  vantorel::chain& c = chain_of(chain, "`chain`");
  const std::int32_t n_iter_value =
      vantorel::whole_argument(n_iter, "n_iter", 0, int_max);
  try {
    vantorel::raise_planned_iterations(c, n_iter_value);
  } catch (const std::exception& e) {
    abort_core(e);
  }
  return R_NilValue;
}

// The iterations done and planned of each chain, read from the chains.
// [[Rcpp::export]]
Rcpp::List vt_chain_progress(SEXP chains) {
  const std::vector<chain*> all = chains_of(chains, false);
  Rcpp::IntegerVector done(all.size()), n_iter(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    done[i] = all[i]->done;
    n_iter[i] = all[i]->args.n_iter;
  }
  return Rcpp::List::create(Rcpp::Named("done") = done,
                            Rcpp::Named("n_iter") = n_iter);
}

// The fields of an exported state and the invariants that tie them, as
// restore checks them (chain_state_fields.h).
// [[Rcpp::export]]
Rcpp::List vt_chain_state_layout() {
  return vantorel::state_layout_list();
}

// The chains' averaged probabilities, aligned by `perms` (row c: the
// components of chain c that stand for pooled components 1..K) and
// averaged over the chains: an n x K matrix.
// [[Rcpp::export]]
Rcpp::NumericMatrix vt_chains_probs(SEXP chains, SEXP perms) {
  const std::vector<vantorel::chain_output> all = fit_chains_of(chains);
  const arma::mat pooled = vantorel::pooled_probabilities(
      all, vantorel::alignment_of(whole_matrix_argument(perms, "perms"), all));
  return Rcpp::wrap(pooled);
}

// Slice c of the K x K x chains array: how each component of `probs`
// (rows) agrees with each of chain c's components (columns).
// [[Rcpp::export]]
Rcpp::NumericVector vt_chains_agreement(SEXP chains, SEXP probs) {
  const std::vector<vantorel::chain_output> all = fit_chains_of(chains);
  const arma::mat probs_value = vantorel::matrix_argument(probs, "probs");
  arma::cube out;
  try {
    out = vantorel::agreements(all, probs_value);
  } catch (const std::invalid_argument& e) {
    abort_core(e);
  }
  return Rcpp::wrap(out);
}

// Everything a fit keeps of its chains besides the pooled probabilities,
// aligned by `perms` (pool_lists.h).
// [[Rcpp::export]]
Rcpp::List vt_chains_pool(SEXP chains, SEXP perms) {
  const std::vector<vantorel::chain_output> all = fit_chains_of(chains);
  return vantorel::pool_list(
      all, vantorel::alignment_of(whole_matrix_argument(perms, "perms"), all));
}

// The groups of pooled probabilities on data `y` that the fit saw as
// (y - center) / unit (pool_lists.h).
// [[Rcpp::export]]
Rcpp::List vt_group_summary(SEXP y, SEXP probs, SEXP center, SEXP unit) {
  const arma::vec y_value = vantorel::data_argument(y, "y", false);
  const arma::mat probs_value = vantorel::matrix_argument(probs, "probs");
  const double center_value = vantorel::real_argument(center, "center", false);
  const double unit_value = vantorel::real_argument(unit, "unit", true);
  return vantorel::group_summary_list(y_value, probs_value, center_value,
                                      unit_value);
}
