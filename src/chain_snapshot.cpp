#include "float_model.h"

#include "chain_snapshot.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "chain_state_checks.h"
#include "chain_state_fields.h"

namespace vantorel {

namespace {

// FNV-1a over the bits of every value, with the lengths mixed in.
std::uint64_t mix(std::uint64_t h, const void* bytes, std::size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 0x100000001b3u;
  }
  return h;
}

std::uint64_t mix_vector(std::uint64_t h, const arma::vec& v) {
  const std::uint64_t n = v.n_elem;
  h = mix(h, &n, sizeof n);
  return mix(h, v.memptr(), sizeof(double) * v.n_elem);
}

// ---- chain to fields --------------------------------------------------------

field_value numbers(std::vector<double> v) {
  field_value f;
  f.numbers = std::move(v);
  return f;
}

field_value number(double v) { return numbers({v}); }

template <class Container>
field_value numbers_of(const Container& c) {
  return numbers(std::vector<double>(c.begin(), c.end()));
}

field_value text(const std::string& t) {
  field_value f;
  f.texts = {t};
  return f;
}

// A matrix from values stored column by column.
field_value matrix(std::vector<double> v, std::size_t rows, std::size_t cols) {
  field_value f = numbers(std::move(v));
  f.matrix = true;
  f.rows = rows;
  f.cols = cols;
  return f;
}

// draws x K matrix from draw-major K-vectors.
field_value by_draw(const std::vector<double>& v, arma::uword k) {
  const std::size_t draws = k > 0 ? v.size() / k : 0;
  std::vector<double> m(v.size());
  for (std::size_t d = 0; d < draws; ++d) {
    for (arma::uword c = 0; c < k; ++c) m[d + draws * c] = v[d * k + c];
  }
  return matrix(std::move(m), draws, k);
}

// ---- fields to chain (after the checks) -------------------------------------

const std::vector<double>& values_of(const chain_snapshot& s,
                                     const char* name) {
  return s.fields.at(name).numbers;
}

double scalar(const chain_snapshot& s, const char* name) {
  return values_of(s, name)[0];
}

std::int32_t whole(const chain_snapshot& s, const char* name) {
  return static_cast<std::int32_t>(scalar(s, name));
}

arma::vec vector_of(const chain_snapshot& s, const char* name) {
  return arma::vec(values_of(s, name));
}

std::vector<double> from_by_draw(const field_value& f) {
  const std::size_t draws = f.rows, k = f.cols;
  std::vector<double> v(draws * k);
  for (std::size_t d = 0; d < draws; ++d) {
    for (std::size_t c = 0; c < k; ++c) v[d * k + c] = f.numbers[d + draws * c];
  }
  return v;
}

template <class T>
std::vector<T> whole_vector(const chain_snapshot& s, const char* name) {
  const std::vector<double>& v = values_of(s, name);
  std::vector<T> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<T>(v[i]);
  return out;
}

}  // namespace

std::string data_key(const arma::vec& y, const arma::vec& mu_init) {
  std::uint64_t h = 0xcbf29ce484222325u;
  h = mix_vector(h, y);
  h = mix_vector(h, mu_init);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, h);
  return buf;
}

chain_snapshot snapshot_of(const chain& c) {
  const arma::uword n = c.y.n_elem, k = c.mu_init.n_elem;
  std::map<std::string, field_value> f;
  f["format"] = number(state_format);
  f["method"] = text(chain_kind_of(c.kind).method);
  f["mu_init"] = numbers_of(c.mu_init);
  f["n_iter"] = number(c.args.n_iter);
  f["burnin"] = number(c.args.burnin);
  f["proposal_sd"] = number(c.args.proposal_sd);
  f["alpha"] = number(c.args.alpha);
  f["seed"] = number(c.args.seed);
  f["thin"] = number(c.options.thin);
  f["pointwise"] = number(c.options.pointwise);
  f["align"] = number(c.options.align);
  f["data_key"] = text(data_key(c.y, c.mu_init));
  f["done"] = number(c.done);
  f["rng_state"].words.assign(c.state.rng.state, c.state.rng.state + 624);
  f["rng_position"] = number(c.state.rng.position);
  f["normal_cached"] = number(c.state.std_normal.cached_value);
  f["normal_has_cached"] = number(c.state.std_normal.has_cached);
  f["z"] = numbers_of(c.state.z);
  f["mu"] = numbers_of(c.state.mu);
  f["sigma"] = numbers_of(c.state.sigma);
  f["weights"] = numbers_of(c.state.weights);
  f["z_prob_sum"] = matrix(std::vector<double>(c.state.z_prob_sum.begin(),
                                               c.state.z_prob_sum.end()),
                           n, k);
  f["accept_count"] = numbers_of(c.accept_count);
  f["sum_mu"] = numbers_of(c.sum_mu);
  f["sum_sigma"] = numbers_of(c.sum_sigma);
  f["sum_weight"] = numbers_of(c.sum_weight);
  f["sum_expected_weight"] = numbers_of(c.sum_expected_weight);
  f["order"] = numbers_of(c.order);
  f["reorderings"] = number(c.reorderings);
  f["trace_iteration"] = numbers_of(c.trace.iteration);
  f["trace_weights"] = by_draw(c.trace.weights, k);
  f["trace_means"] = by_draw(c.trace.means, k);
  f["trace_sds"] = by_draw(c.trace.sds, k);
  f["trace_log_lik"] = numbers_of(c.trace.log_lik);
  f["trace_non_empty"] = numbers_of(c.trace.non_empty);
  const pointwise_sums& p = c.pointwise;
  f["pointwise_draws"] = number(p.draws);
  f["density_shift"] = numbers_of(p.density_shift);
  f["density_sum"] = numbers_of(p.density_sum);
  f["mean_log_density"] = numbers_of(p.mean_log_density);
  f["sq_dev_log_density"] = numbers_of(p.sq_dev_log_density);

  chain_snapshot s;
  const unsigned bit = chain_kind_of(c.kind).bit;
  for (const state_field& field : state_fields()) {
    if (!(field.kinds & bit)) continue;
    s.names.push_back(field.name);
    s.fields[field.name] = std::move(f.at(field.name));
  }
  return s;
}

chain restore_chain(const arma::vec& y, const chain_snapshot& saved) {
  const state_context ctx = check_state(y, saved);
  const bool mh = ctx.kind == sampler_kind::metropolis;
  const arma::uword n = ctx.n, k = ctx.k;

  chain c;
  c.kind = ctx.kind;
  c.y = y;
  c.mu_init = vector_of(saved, "mu_init");
  c.args = chain_args{ctx.n_iter, ctx.burnin, scalar(saved, "proposal_sd"),
                      scalar(saved, "alpha"), whole(saved, "seed")};
  c.options = chain_options{ctx.thin, ctx.pointwise, ctx.align};
  c.state.n_kept = kept_count(ctx.n_iter, ctx.burnin);
  const std::vector<std::uint32_t>& words = saved.fields.at("rng_state").words;
  std::memcpy(c.state.rng.state, words.data(), sizeof c.state.rng.state);
  c.state.rng.position = whole(saved, "rng_position");
  c.state.std_normal.cached_value = scalar(saved, "normal_cached");
  c.state.std_normal.has_cached = scalar(saved, "normal_has_cached") != 0.0;
  c.state.z_prob_sum = arma::mat(values_of(saved, "z_prob_sum"));
  c.state.z_prob_sum.reshape(n, k);
  c.state.mu = vector_of(saved, "mu");
  c.state.sigma = vector_of(saved, "sigma");
  c.state.weights = vector_of(saved, "weights");
  c.state.z = labels(whole_vector<std::int32_t>(saved, "z"));
  c.counts = count_members(c.state.z, ctx.base, k);
  c.done = ctx.done;
  if (mh) {
    c.accept_count = vector_of(saved, "accept_count");
  } else {
    c.alpha_vec.set_size(k);
    c.alpha_vec.fill(c.args.alpha);
    c.sum_mu = vector_of(saved, "sum_mu");
    c.sum_sigma = vector_of(saved, "sum_sigma");
    c.sum_weight = vector_of(saved, "sum_weight");
    c.sum_expected_weight = vector_of(saved, "sum_expected_weight");
  }
  c.order = whole_vector<arma::uword>(saved, "order");
  c.reorderings = whole(saved, "reorderings");
  c.trace.iteration = whole_vector<std::int32_t>(saved, "trace_iteration");
  c.trace.weights = from_by_draw(saved.fields.at("trace_weights"));
  c.trace.means = from_by_draw(saved.fields.at("trace_means"));
  c.trace.sds = from_by_draw(saved.fields.at("trace_sds"));
  c.trace.log_lik = values_of(saved, "trace_log_lik");
  c.trace.non_empty = whole_vector<std::int32_t>(saved, "trace_non_empty");
  c.pointwise.draws = whole(saved, "pointwise_draws");
  c.pointwise.density_shift = vector_of(saved, "density_shift");
  c.pointwise.density_sum = vector_of(saved, "density_sum");
  c.pointwise.mean_log_density = vector_of(saved, "mean_log_density");
  c.pointwise.sq_dev_log_density = vector_of(saved, "sq_dev_log_density");
  prepare_scratch(c);
  return c;
}

}  // namespace vantorel
