#include "float_model.h"

#include "chain_lists.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "chain_snapshot.h"

namespace vantorel {

namespace {

// draws x K matrix from draw-major K-vectors.
Rcpp::NumericMatrix by_draw(const std::vector<double>& v, arma::uword k) {
  const arma::uword draws = k > 0 ? v.size() / k : 0;
  Rcpp::NumericMatrix m(static_cast<int>(draws), static_cast<int>(k));
  for (arma::uword d = 0; d < draws; ++d) {
    for (arma::uword c = 0; c < k; ++c) m(d, c) = v[d * k + c];
  }
  return m;
}

std::vector<double> from_by_draw(const Rcpp::NumericMatrix& m) {
  const arma::uword draws = m.nrow(), k = m.ncol();
  std::vector<double> v(draws * k);
  for (arma::uword d = 0; d < draws; ++d) {
    for (arma::uword c = 0; c < k; ++c) v[d * k + c] = m(d, c);
  }
  return v;
}

const char* method_name(sampler_kind kind) {
  return kind == sampler_kind::metropolis ? "metropolis" : "dirichlet";
}

// One element of an exported state, converted; a missing element or one of
// the wrong type is refused with its name.
template <class T>
T field(const Rcpp::List& list, const char* name) {
  if (!list.containsElementNamed(name)) {
    Rcpp::stop(std::string("chain state has no element \"") + name + "\"");
  }
  try {
    return Rcpp::as<T>(list[name]);
  } catch (const std::exception& e) {
    Rcpp::stop(std::string("chain state element \"") + name +
               "\" cannot be read: " + e.what());
  }
}

// A scalar element: exactly one value.
template <class T>
T scalar(const Rcpp::List& list, const char* name) {
  if (list.containsElementNamed(name) && Rf_length(list[name]) != 1) {
    Rcpp::stop(std::string("chain state element \"") + name +
               "\" must be a single value");
  }
  return field<T>(list, name);
}

}  // namespace

Rcpp::List trace_list(const chain_trace& t, arma::uword k) {
  return Rcpp::List::create(
      Rcpp::Named("iteration") =
          Rcpp::IntegerVector(t.iteration.begin(), t.iteration.end()),
      Rcpp::Named("weights") = by_draw(t.weights, k),
      Rcpp::Named("means") = by_draw(t.means, k),
      Rcpp::Named("sds") = by_draw(t.sds, k),
      Rcpp::Named("log_lik") =
          Rcpp::NumericVector(t.log_lik.begin(), t.log_lik.end()),
      Rcpp::Named("non_empty") =
          Rcpp::IntegerVector(t.non_empty.begin(), t.non_empty.end()));
}

Rcpp::List records_list(const chain& c) {
  const pointwise_sums& p = c.pointwise;
  const arma::uword n = p.draws > 0 ? c.y.n_elem : 0;
  Rcpp::NumericVector log_mean(n), mean_log(n), var_log(n);
  const double draws = static_cast<double>(p.draws);
  for (arma::uword i = 0; i < n; ++i) {
    log_mean[i] = log_sum_density(p, i) - std::log(draws);
    mean_log[i] = p.mean_log_density[i];
    var_log[i] = p.draws > 1 ? p.sq_dev_log_density[i] / (draws - 1.0)
                             : NA_REAL;
  }
  return Rcpp::List::create(
      Rcpp::Named("done") = c.done,
      Rcpp::Named("n_iter") = c.args.n_iter,
      Rcpp::Named("trace") = trace_list(c.trace, c.mu_init.n_elem),
      Rcpp::Named("reorderings") = c.reorderings,
      Rcpp::Named("pointwise") = Rcpp::List::create(
          Rcpp::Named("draws") = p.draws,
          Rcpp::Named("log_mean_density") = log_mean,
          Rcpp::Named("mean_log_density") = mean_log,
          Rcpp::Named("var_log_density") = var_log));
}

Rcpp::List state_list(const chain& c) {
  const chain_snapshot s = snapshot_of(c);
  Rcpp::IntegerVector rng(624);
  for (int i = 0; i < 624; ++i) {
    // The generator's words as R integers, bit for bit (0x80000000 reads
    // as NA in R and comes back unchanged).
    std::int32_t w;
    std::memcpy(&w, &s.rng_state[i], sizeof w);
    rng[i] = w;
  }
  Rcpp::IntegerVector order(s.order.begin(), s.order.end());
  const pointwise_sums& p = s.pointwise;
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named("format") = 1,
      Rcpp::Named("method") = method_name(c.kind),
      Rcpp::Named("mu_init") = Rcpp::NumericVector(c.mu_init.begin(),
                                                   c.mu_init.end()),
      Rcpp::Named("n_iter") = c.args.n_iter,
      Rcpp::Named("burnin") = c.args.burnin,
      Rcpp::Named("proposal_sd") = c.args.proposal_sd,
      Rcpp::Named("alpha") = c.args.alpha,
      Rcpp::Named("seed") = c.args.seed,
      Rcpp::Named("thin") = c.options.thin,
      Rcpp::Named("pointwise") = c.options.pointwise,
      Rcpp::Named("align") = c.options.align,
      Rcpp::Named("data_key") = s.data_key,
      Rcpp::Named("done") = s.done,
      Rcpp::Named("rng_state") = rng,
      Rcpp::Named("rng_position") = s.rng_position,
      Rcpp::Named("normal_cached") = s.normal_cached,
      Rcpp::Named("normal_has_cached") = s.normal_has_cached);
  out["z"] = Rcpp::IntegerVector(s.z.begin(), s.z.end());
  out["mu"] = Rcpp::NumericVector(s.mu.begin(), s.mu.end());
  out["sigma"] = Rcpp::NumericVector(s.sigma.begin(), s.sigma.end());
  out["weights"] = Rcpp::NumericVector(s.weights.begin(), s.weights.end());
  out["z_prob_sum"] = Rcpp::wrap(s.z_prob_sum);
  out["accept_count"] =
      Rcpp::NumericVector(s.accept_count.begin(), s.accept_count.end());
  out["sum_mu"] = Rcpp::NumericVector(s.sum_mu.begin(), s.sum_mu.end());
  out["sum_sigma"] =
      Rcpp::NumericVector(s.sum_sigma.begin(), s.sum_sigma.end());
  out["sum_weight"] =
      Rcpp::NumericVector(s.sum_weight.begin(), s.sum_weight.end());
  out["sum_expected_weight"] = Rcpp::NumericVector(
      s.sum_expected_weight.begin(), s.sum_expected_weight.end());
  out["order"] = order;
  out["reorderings"] = s.reorderings;
  out["trace"] = trace_list(s.trace, c.mu_init.n_elem);
  out["pointwise_draws"] = p.draws;
  out["density_shift"] = Rcpp::NumericVector(p.density_shift.begin(),
                                             p.density_shift.end());
  out["density_sum"] =
      Rcpp::NumericVector(p.density_sum.begin(), p.density_sum.end());
  out["mean_log_density"] = Rcpp::NumericVector(p.mean_log_density.begin(),
                                                p.mean_log_density.end());
  out["sq_dev_log_density"] = Rcpp::NumericVector(
      p.sq_dev_log_density.begin(), p.sq_dev_log_density.end());
  return out;
}

chain chain_from_list(const arma::vec& y, const Rcpp::List& state) {
  if (scalar<int>(state, "format") != 1) {
    Rcpp::stop("chain state has an unknown format");
  }
  const std::string method = scalar<std::string>(state, "method");
  sampler_kind kind;
  if (method == "metropolis") {
    kind = sampler_kind::metropolis;
  } else if (method == "dirichlet") {
    kind = sampler_kind::dirichlet;
  } else {
    Rcpp::stop("chain state has an unknown method \"" + method + "\"");
  }
  const arma::vec mu_init = field<arma::vec>(state, "mu_init");
  const chain_args args{scalar<int>(state, "n_iter"),
                        scalar<int>(state, "burnin"),
                        scalar<double>(state, "proposal_sd"),
                        scalar<double>(state, "alpha"),
                        scalar<int>(state, "seed")};
  const chain_options options{scalar<int>(state, "thin"),
                              scalar<bool>(state, "pointwise"),
                              scalar<bool>(state, "align")};

  chain_snapshot s;
  s.data_key = scalar<std::string>(state, "data_key");
  s.done = scalar<int>(state, "done");
  const Rcpp::IntegerVector rng = field<Rcpp::IntegerVector>(state, "rng_state");
  s.rng_state.resize(rng.size());
  for (R_xlen_t i = 0; i < rng.size(); ++i) {
    const std::int32_t w = rng[i];
    std::memcpy(&s.rng_state[i], &w, sizeof w);
  }
  s.rng_position = scalar<int>(state, "rng_position");
  s.normal_cached = scalar<double>(state, "normal_cached");
  s.normal_has_cached = scalar<bool>(state, "normal_has_cached");
  s.z = field<labels>(state, "z");
  s.mu = field<arma::vec>(state, "mu");
  s.sigma = field<arma::vec>(state, "sigma");
  s.weights = field<arma::vec>(state, "weights");
  s.z_prob_sum = field<arma::mat>(state, "z_prob_sum");
  s.accept_count = field<arma::vec>(state, "accept_count");
  s.sum_mu = field<arma::vec>(state, "sum_mu");
  s.sum_sigma = field<arma::vec>(state, "sum_sigma");
  s.sum_weight = field<arma::vec>(state, "sum_weight");
  s.sum_expected_weight = field<arma::vec>(state, "sum_expected_weight");
  const Rcpp::IntegerVector order = field<Rcpp::IntegerVector>(state, "order");
  for (R_xlen_t i = 0; i < order.size(); ++i) {
    if (order[i] < 0) Rcpp::stop("chain state has a negative component order");
    s.order.push_back(static_cast<arma::uword>(order[i]));
  }
  s.reorderings = scalar<int>(state, "reorderings");
  const Rcpp::List trace = field<Rcpp::List>(state, "trace");
  const Rcpp::IntegerVector iteration =
      field<Rcpp::IntegerVector>(trace, "iteration");
  s.trace.iteration.assign(iteration.begin(), iteration.end());
  s.trace.weights = from_by_draw(field<Rcpp::NumericMatrix>(trace, "weights"));
  s.trace.means = from_by_draw(field<Rcpp::NumericMatrix>(trace, "means"));
  s.trace.sds = from_by_draw(field<Rcpp::NumericMatrix>(trace, "sds"));
  s.trace.log_lik = field<std::vector<double>>(trace, "log_lik");
  const Rcpp::IntegerVector non_empty =
      field<Rcpp::IntegerVector>(trace, "non_empty");
  s.trace.non_empty.assign(non_empty.begin(), non_empty.end());
  s.pointwise.draws = scalar<int>(state, "pointwise_draws");
  s.pointwise.density_shift = field<arma::vec>(state, "density_shift");
  s.pointwise.density_sum = field<arma::vec>(state, "density_sum");
  s.pointwise.mean_log_density = field<arma::vec>(state, "mean_log_density");
  s.pointwise.sq_dev_log_density =
      field<arma::vec>(state, "sq_dev_log_density");
  try {
    return restore_chain(kind, y, mu_init, args, options, s);
  } catch (const std::invalid_argument& e) {
    Rcpp::stop(e.what());
  }
}

}  // namespace vantorel
