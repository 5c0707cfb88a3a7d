// The routines through which R's front end drives chain objects: make a
// chain, advance one or several, read its results and records, export or
// restore its state, and pool the chains of a fit.  A chain lives behind an external pointer tagged as
// Vantorel's; a pointer that is not one, or whose chain is gone (as after
// saveRDS and readRDS), is refused with an error, never followed.
#include "float_model.h"

#include <RcppArmadillo.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain.h"
#include "chain_lists.h"
#include "chain_snapshot.h"
#include "chain_threads.h"
#include "pool_lists.h"
#include "pooling.h"
#include "result_lists.h"

namespace {

using vantorel::chain;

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

chain& chain_of(SEXP p) {
  if (TYPEOF(p) != EXTPTRSXP || R_ExternalPtrTag(p) != chain_tag()) {
    Rcpp::stop("`chain` must be a Vantorel chain (an external pointer made "
               "by this package)");
  }
  chain* c = static_cast<chain*>(R_ExternalPtrAddr(p));
  if (c == nullptr) {
    Rcpp::stop("`chain` no longer exists (a chain does not survive saving "
               "or another R session); restore it from its exported state");
  }
  return *c;
}

bool same_values(const arma::vec& a, const arma::vec& b) {
  return a.n_elem == b.n_elem &&
         std::memcmp(a.memptr(), b.memptr(), sizeof(double) * a.n_elem) == 0;
}

// The chains of one fit, each once: the same sampler, data and initial
// means.  What pooling reads of each (chain_output.h).
std::vector<vantorel::chain_output> fit_chains_of(const Rcpp::List& chains) {
  std::vector<vantorel::chain_output> out;
  std::set<const chain*> seen;
  const chain* first = nullptr;
  for (R_xlen_t i = 0; i < chains.size(); ++i) {
    const chain& c = chain_of(chains[i]);
    if (!seen.insert(&c).second) {
      Rcpp::stop("`chains` holds the same chain twice");
    }
    if (first == nullptr) first = &c;
    if (c.kind != first->kind || !same_values(c.y, first->y) ||
        !same_values(c.mu_init, first->mu_init)) {
      Rcpp::stop("`chains` must be chains of one fit: the same sampler, "
                 "data and initial means");
    }
    out.push_back(vantorel::output_of(c));
  }
  try {
    vantorel::check_chains(out);
  } catch (const std::invalid_argument& e) {
    Rcpp::stop(e.what());
  }
  return out;
}

vantorel::sampler_kind kind_of(const std::string& method) {
  if (method == "metropolis") return vantorel::sampler_kind::metropolis;
  if (method == "dirichlet") return vantorel::sampler_kind::dirichlet;
  Rcpp::stop("`method` must be \"metropolis\" or \"dirichlet\", not \"" +
             method + "\"");
}

}  // namespace

// [[Rcpp::export]]
SEXP vt_chain_new(const arma::vec& y, const arma::vec& mu_init,
                  std::string method, int n_iter, int burnin,
                  double proposal_sd, double alpha, int seed, int shuffle_seed,
                  int thin, bool pointwise, bool align) {
  const vantorel::sampler_kind kind = kind_of(method);
  if (thin < 0) Rcpp::stop("`thin` must be 0 or more");
  const vantorel::chain_args args{n_iter, burnin, proposal_sd, alpha, seed};
  const vantorel::chain_options options{thin, pointwise, align};
  const std::uint32_t shuffle = static_cast<std::uint32_t>(shuffle_seed);
  return wrap_chain(vantorel::make_chain(kind, y, mu_init, args, options,
                                         [shuffle] { return shuffle; }));
}

// [[Rcpp::export]]
Rcpp::IntegerVector vt_chain_advance(Rcpp::List chains, int iterations,
                                     int threads) {
  std::vector<chain*> all;
  std::set<chain*> seen;
  for (R_xlen_t i = 0; i < chains.size(); ++i) {
    chain* c = &chain_of(chains[i]);
    if (!seen.insert(c).second) {
      Rcpp::stop("`chains` holds the same chain twice");
    }
    all.push_back(c);
  }
  const unsigned use = threads > 1 ? static_cast<unsigned>(threads) : 1u;
  const std::vector<std::int32_t> run =
      vantorel::advance_all(all, iterations, use);
  return Rcpp::IntegerVector(run.begin(), run.end());
}

// [[Rcpp::export]]
Rcpp::List vt_chain_result(SEXP chain) {
  const vantorel::chain& c = chain_of(chain);
  const int k = static_cast<int>(c.mu_init.n_elem);
  const int n_iter = c.done >= c.args.n_iter ? c.args.n_iter : c.done;
  if (c.kind == vantorel::sampler_kind::metropolis) {
    return vantorel::mh_list(c.y, vantorel::mh_result_of(c, c.state.z_prob_sum),
                             k, n_iter, c.args.burnin);
  }
  return vantorel::dirichlet_list(
      c.y, vantorel::dirichlet_result_of(c, c.state.z_prob_sum), k, n_iter,
      c.args.burnin);
}

// [[Rcpp::export]]
Rcpp::List vt_chain_records(SEXP chain) {
  return vantorel::records_list(chain_of(chain));
}

// [[Rcpp::export]]
Rcpp::List vt_chain_export(SEXP chain) {
  return vantorel::state_list(chain_of(chain));
}

// [[Rcpp::export]]
SEXP vt_chain_restore(const arma::vec& y, Rcpp::List state) {
  return wrap_chain(vantorel::chain_from_list(y, state));
}

// The chains' averaged probabilities, aligned by `perms` (row c: the
// components of chain c that stand for pooled components 1..K) and
// averaged over the chains: an n x K matrix.
// [[Rcpp::export]]
Rcpp::NumericMatrix vt_chains_probs(Rcpp::List chains,
                                    Rcpp::IntegerMatrix perms) {
  const std::vector<vantorel::chain_output> all = fit_chains_of(chains);
  const arma::mat pooled = vantorel::pooled_probabilities(
      all, vantorel::alignment_of(perms, all));
  return Rcpp::wrap(pooled);
}

// Slice c of the K x K x chains array: how each component of `probs`
// (rows) agrees with each of chain c's components (columns).
// [[Rcpp::export]]
Rcpp::NumericVector vt_chains_agreement(Rcpp::List chains,
                                        const arma::mat& probs) {
  const std::vector<vantorel::chain_output> all = fit_chains_of(chains);
  try {
    return Rcpp::wrap(vantorel::agreements(all, probs));
  } catch (const std::invalid_argument& e) {
    Rcpp::stop(e.what());
  }
}

// Everything a fit keeps of its chains besides the pooled probabilities,
// aligned by `perms` (pool_lists.h).
// [[Rcpp::export]]
Rcpp::List vt_chains_pool(Rcpp::List chains, Rcpp::IntegerMatrix perms) {
  const std::vector<vantorel::chain_output> all = fit_chains_of(chains);
  return vantorel::pool_list(all, vantorel::alignment_of(perms, all));
}

// The groups of pooled probabilities on data `y` that the fit saw as
// (y - center) / unit (pool_lists.h).
// [[Rcpp::export]]
Rcpp::List vt_group_summary(const arma::vec& y, const arma::mat& probs,
                            double center, double unit) {
  return vantorel::group_summary_list(y, probs, center, unit);
}
