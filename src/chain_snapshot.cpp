#include "float_model.h"

#include "chain_snapshot.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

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

[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("chain state does not fit: " + what);
}

void expect_size(const char* name, std::size_t actual, std::size_t expected) {
  if (actual != expected) {
    refuse(std::string(name) + " has " + std::to_string(actual) +
           " elements, expected " + std::to_string(expected));
  }
}

void check_trace(const chain_trace& t, arma::uword k, const chain_options& o,
                 std::int32_t done) {
  const std::size_t draws = t.iteration.size();
  if (o.thin <= 0 && draws > 0) refuse("a trace without thinning interval");
  // Draws are recorded in increasing iterations, all before `done`.
  for (std::size_t d = 0; d < draws; ++d) {
    if (t.iteration[d] < 0 || t.iteration[d] >= done ||
        (d > 0 && t.iteration[d] <= t.iteration[d - 1])) {
      refuse("trace iterations that do not fit " + std::to_string(done) +
             " iterations done");
    }
  }
  expect_size("trace weights", t.weights.size(), draws * k);
  expect_size("trace means", t.means.size(), draws * k);
  expect_size("trace sds", t.sds.size(), draws * k);
  expect_size("trace log-likelihood", t.log_lik.size(), draws);
  expect_size("trace non-empty counts", t.non_empty.size(), draws);
}

void check_pointwise(const pointwise_sums& p, arma::uword n,
                     std::size_t draws, const chain_options& o) {
  if (p.draws < 0) refuse("a negative number of pointwise draws");
  if (p.draws > 0 && !o.pointwise) refuse("pointwise sums it does not keep");
  if (static_cast<std::size_t>(p.draws) != (o.pointwise ? draws : 0)) {
    refuse("pointwise sums over " + std::to_string(p.draws) +
           " draws for a trace of " + std::to_string(draws));
  }
  const arma::uword expected = p.draws > 0 ? n : 0;
  expect_size("pointwise shifts", p.density_shift.n_elem, expected);
  expect_size("pointwise density sums", p.density_sum.n_elem, expected);
  expect_size("pointwise means", p.mean_log_density.n_elem, expected);
  expect_size("pointwise squared deviations", p.sq_dev_log_density.n_elem,
              expected);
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
  chain_snapshot s;
  s.data_key = data_key(c.y, c.mu_init);
  s.done = c.done;
  s.rng_state.assign(c.state.rng.state, c.state.rng.state + 624);
  s.rng_position = c.state.rng.position;
  s.normal_cached = c.state.std_normal.cached_value;
  s.normal_has_cached = c.state.std_normal.has_cached;
  s.z = c.state.z;
  s.mu = c.state.mu;
  s.sigma = c.state.sigma;
  s.weights = c.state.weights;
  s.z_prob_sum = c.state.z_prob_sum;
  s.accept_count = c.accept_count;
  s.sum_mu = c.sum_mu;
  s.sum_sigma = c.sum_sigma;
  s.sum_weight = c.sum_weight;
  s.sum_expected_weight = c.sum_expected_weight;
  s.order = c.order;
  s.reorderings = c.reorderings;
  s.trace = c.trace;
  s.pointwise = c.pointwise;
  return s;
}

chain restore_chain(sampler_kind kind, const arma::vec& y,
                    const arma::vec& mu_init, const chain_args& args,
                    const chain_options& options, const chain_snapshot& saved) {
  const arma::uword n = y.n_elem;
  const arma::uword k = mu_init.n_elem;
  const bool mh = kind == sampler_kind::metropolis;
  if (n == 0 || k == 0) refuse("a chain needs observations and components");
  if (saved.data_key != data_key(y, mu_init)) {
    refuse("it was taken from a chain on other data or initial means");
  }
  const std::int32_t planned = args.n_iter > 0 ? args.n_iter : 0;
  if (saved.done < 0 || saved.done > planned) {
    refuse(std::to_string(saved.done) + " iterations done of " +
           std::to_string(planned));
  }
  if (options.thin < 0) refuse("a negative thinning interval");
  if (!mh && kept_count(args.n_iter, args.burnin) < 0) {
    refuse("a burn-in longer than the run");
  }
  expect_size("rng_state", saved.rng_state.size(), 624);
  if (saved.rng_position < 0 || saved.rng_position > 624) {
    refuse("generator position " + std::to_string(saved.rng_position));
  }
  // The generator's recurrence runs on the top bit of word 0 and all of
  // words 1 to 623; when those are all zero it gives zeros for ever, and a
  // normal draw would wait for ever for a non-zero pair.
  bool degenerate = (saved.rng_state[0] & 0x80000000u) == 0;
  for (std::size_t i = 1; degenerate && i < 624; ++i) {
    degenerate = saved.rng_state[i] == 0;
  }
  if (degenerate) refuse("a generator state of zeros");
  expect_size("z", saved.z.n_elem, n);
  const std::int32_t base = mh ? 1 : 0;
  for (arma::uword i = 0; i < n; ++i) {
    const std::int64_t label = saved.z[i];
    if (label < base || label >= base + static_cast<std::int64_t>(k)) {
      refuse("label " + std::to_string(label) + " of observation " +
             std::to_string(i + 1) + " is outside " + std::to_string(base) +
             ".." + std::to_string(base + static_cast<std::int64_t>(k) - 1));
    }
  }
  expect_size("mu", saved.mu.n_elem, k);
  expect_size("sigma", saved.sigma.n_elem, k);
  expect_size("weights", saved.weights.n_elem, k);
  if (saved.z_prob_sum.n_rows != n || saved.z_prob_sum.n_cols != k) {
    refuse("z_prob_sum is " + std::to_string(saved.z_prob_sum.n_rows) + " x " +
           std::to_string(saved.z_prob_sum.n_cols) + ", expected " +
           std::to_string(n) + " x " + std::to_string(k));
  }
  expect_size("accept_count", saved.accept_count.n_elem, mh ? k : 0);
  expect_size("sum_mu", saved.sum_mu.n_elem, mh ? 0 : k);
  expect_size("sum_sigma", saved.sum_sigma.n_elem, mh ? 0 : k);
  expect_size("sum_weight", saved.sum_weight.n_elem, mh ? 0 : k);
  expect_size("sum_expected_weight", saved.sum_expected_weight.n_elem,
              mh ? 0 : k);
  expect_size("order", saved.order.size(), k);
  if (!is_permutation(saved.order)) refuse("order is not a permutation");
  if (!options.align && saved.order != identity_order(k)) {
    refuse("a component order without alignment");
  }
  if (saved.reorderings < 0) refuse("a negative number of reorderings");
  check_trace(saved.trace, k, options, saved.done);
  check_pointwise(saved.pointwise, n, saved.trace.iteration.size(), options);

  chain c;
  c.kind = kind;
  c.y = y;
  c.mu_init = mu_init;
  c.args = args;
  c.options = options;
  c.state.n_kept = kept_count(args.n_iter, args.burnin);
  std::memcpy(c.state.rng.state, saved.rng_state.data(),
              sizeof c.state.rng.state);
  c.state.rng.position = saved.rng_position;
  c.state.std_normal.cached_value = saved.normal_cached;
  c.state.std_normal.has_cached = saved.normal_has_cached;
  c.state.z_prob_sum = saved.z_prob_sum;
  c.state.mu = saved.mu;
  c.state.sigma = saved.sigma;
  c.state.weights = saved.weights;
  c.state.z = saved.z;
  c.counts = count_members(c.state.z, base, k);
  c.done = saved.done;
  c.accept_count = saved.accept_count;
  if (!mh) {
    c.alpha_vec.set_size(k);
    c.alpha_vec.fill(args.alpha);
  }
  c.sum_mu = saved.sum_mu;
  c.sum_sigma = saved.sum_sigma;
  c.sum_weight = saved.sum_weight;
  c.sum_expected_weight = saved.sum_expected_weight;
  c.order = saved.order;
  c.reorderings = saved.reorderings;
  c.trace = saved.trace;
  c.pointwise = saved.pointwise;
  prepare_scratch(c);
  return c;
}

}  // namespace vantorel
