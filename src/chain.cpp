// The iterations of the two samplers on a chain object.
//
// MH sampler, per iteration: mean step, label sweep, repair of empty
// components and weights from the counts, and every 20th iteration the
// standard deviations from their inverse-gamma means.
// Dirichlet sampler, per iteration: mean step, weights drawn from their
// Dirichlet full conditional, label sweep, precisions drawn from their gamma
// full conditionals, and in kept iterations the parameter sums.
//
// A kept iteration may also put the components in the order of their means
// before the label sweep adds to the averages, and record a draw; neither
// touches the chain's state or its generator.
#include "float_model.h"

#include "chain.h"

#include <utility>

#include "model_constants.h"
#include "summaries.h"

namespace vantorel {

namespace {

// Iteration t is kept from the burn-in on (a signed comparison).
inline bool is_kept(std::int32_t t, std::int32_t burnin) { return burnin <= t; }

// The first kept iteration is recorded, then every thin-th.
bool is_recorded(const chain& c, std::int32_t t) {
  if (c.options.thin <= 0) return false;
  const std::int64_t first = c.args.burnin > 0 ? c.args.burnin : 0;
  return (static_cast<std::int64_t>(t) - first) % c.options.thin == 0;
}

// Before a kept iteration's label sweep: with alignment, the components'
// order by their current means, the means the sweep uses.  The first kept
// iteration sets the order; a change after it is counted.
void update_order(chain& c, std::int32_t t) {
  if (!c.options.align) return;
  component_order next = order_by_means(c.state.mu);
  if (next == c.order) return;
  reorder_columns(c.state.z_prob_sum, c.order, next);
  const std::int32_t first = c.args.burnin > 0 ? c.args.burnin : 0;
  if (t > first) ++c.reorderings;
  c.order = std::move(next);
}

// One recorded draw at the parameters of the iteration's label sweep (MH)
// or at its end (Dirichlet), with the counts the label sweep left.
void record(chain& c, std::int32_t t) {
  const double log_lik = log_mixture_density(
      c.y, c.state.weights, c.state.mu, c.state.sigma, c.log_density);
  record_draw(t, c.state.weights, c.state.mu, c.state.sigma, c.order, log_lik,
              c.counts, c.trace);
  if (c.options.pointwise) add_pointwise(c.log_density, c.pointwise);
}

// An iteration in parts, so that two chains' passes over their
// observations can run in one loop between their own steps
// (advance_together): the mean step's draws, its pass over the
// observations, the rest of the steps before the label sweep, the sweep,
// and the steps after it (for the Dirichlet sampler: a pass for the
// squared deviations and the draws from them).  Each chain's draws keep
// their order.

bool is_mh(const chain& c) { return c.kind == sampler_kind::metropolis; }

mean_step_rules rules_of(const chain& c) { return mean_step_rules{is_mh(c)}; }

void mean_draws(chain& c) {
  chain_state& s = c.state;
  mean_step_draws(c.counts, s.sigma, c.args.proposal_sd, rules_of(c), s.rng,
                  s.std_normal, s.mu, c.mean_work);
}

mean_data_pass mean_pass_of(chain& c) {
  return mean_data_pass{c.y, c.state.z, is_mh(c) ? 1 : 0, c.state.mu,
                        c.mean_work};
}

// The acceptance tests; for the Dirichlet sampler the weight draw; with
// alignment the components' order.  Returns whether t is kept.
bool before_sweep(chain& c, std::int32_t t) {
  chain_state& s = c.state;
  mean_step_accept(c.counts, c.mu_init, rules_of(c), s.mu, c.mean_work,
                   is_mh(c) ? c.accept_count.memptr() : nullptr);
  if (!is_mh(c)) {
    dirichlet_weight_draw(c.alpha_vec, c.counts, s.rng, c.concentration,
                          s.weights);
  }
  const bool kept = is_kept(t, c.args.burnin);
  if (kept) update_order(c, t);
  return kept;
}

label_sweep_task sweep_of(chain& c, bool kept) {
  chain_state& s = c.state;
  const bool mh = is_mh(c);
  return label_sweep_task{c.y,
                          s.mu,
                          s.sigma,
                          mh ? &s.weights : nullptr,
                          mh ? nullptr : &c.log_count_alpha,
                          kept,
                          s.rng,
                          s.z,
                          c.counts,
                          s.z_prob_sum,
                          c.label_work};
}

// MH, after the sweep: record, repair of empty components and weights, and
// every sd_refresh_interval-th iteration the standard deviations.
void mh_after_sweep(chain& c, std::int32_t t, bool kept) {
  chain_state& s = c.state;
  if (kept && is_recorded(c, t)) record(c, t);
  mh_repair_and_weights(s.z, c.counts, s.weights);
  if (t % model::sd_refresh_interval == 0) {
    mh_sd_refresh(c.y, s.z, c.counts, s.mu, c.ss, s.sigma);
  }
}

deviation_pass deviation_pass_of(chain& c) {
  return deviation_pass{c.y, c.state.z, 0, c.state.mu, c.ss};
}

// Dirichlet, after the sweep's squared deviations: the sd draws, and in a
// kept iteration the parameter sums and the record.
void dirichlet_after_deviations(chain& c, std::int32_t t, bool kept) {
  chain_state& s = c.state;
  dirichlet_sd_draw_from(c.counts, c.ss, s.rng, s.sigma);
  if (kept) {
    // Slice by slice, each sum grows in iteration order.
    for (arma::uword k = 0; k < s.mu.n_elem; ++k) {
      const arma::uword r = c.order[k];
      c.sum_mu[r] += s.mu[k];
      c.sum_sigma[r] += s.sigma[k];
      c.sum_weight[r] += s.weights[k];
    }
    if (is_recorded(c, t)) record(c, t);
  }
}

void after_sweep(chain& c, std::int32_t t, bool kept) {
  if (is_mh(c)) {
    mh_after_sweep(c, t, kept);
  } else {
    squared_deviations(c.y, c.state.z, 0, c.state.mu, c.ss);
    dirichlet_after_deviations(c, t, kept);
  }
}

// Iteration `done` of the chain.
void iteration(chain& c) {
  const std::int32_t t = c.done;
  mean_draws(c);
  mean_data_terms(mean_pass_of(c));
  const bool kept = before_sweep(c, t);
  label_sweep(sweep_of(c, kept));
  after_sweep(c, t, kept);
  c.done = t + 1;
}

// The next iteration of each of two chains, their passes over the
// observations and their label sweeps together.
void iterations_together(chain& a, chain& b) {
  const std::int32_t ta = a.done, tb = b.done;
  mean_draws(a);
  mean_draws(b);
  mean_data_terms_together(mean_pass_of(a), mean_pass_of(b));
  const bool kept_a = before_sweep(a, ta);
  const bool kept_b = before_sweep(b, tb);
  label_sweeps_together(sweep_of(a, kept_a), sweep_of(b, kept_b));
  if (!is_mh(a) && !is_mh(b)) {
    squared_deviations_together(deviation_pass_of(a), deviation_pass_of(b));
    dirichlet_after_deviations(a, ta, kept_a);
    dirichlet_after_deviations(b, tb, kept_b);
  } else {
    after_sweep(a, ta, kept_a);
    after_sweep(b, tb, kept_b);
  }
  a.done = ta + 1;
  b.done = tb + 1;
}

// The iterations that advance(c, iterations) runs.
std::int32_t iterations_to_run(const chain& c, std::int32_t iterations) {
  const std::int32_t left = c.args.n_iter - c.done;  // n_iter >= done >= 0
  if (left <= 0 || iterations <= 0) return 0;
  return iterations < left ? iterations : left;
}

// The divisor of the averages: the kept iterations of the whole run once
// it has ended (n_iter - burnin, whatever that is), and of the iterations
// run so far before that.
std::int32_t kept_so_far(const chain& c) {
  return c.done >= c.args.n_iter ? c.state.n_kept
                                 : kept_count(c.done, c.args.burnin);
}

}  // namespace

void prepare_scratch(chain& c) {
  const arma::uword k = c.mu_init.n_elem;
  c.mean_work = mean_step_work(k);
  c.label_work = label_sweep_work(k);
  c.concentration.assign(k, 0.0);
  c.ss.assign(k, 0.0);
  if (c.kind == sampler_kind::dirichlet) {
    c.log_count_alpha = log_count_table(c.y.n_elem, c.args.alpha);
  }
}

chain make_chain(sampler_kind kind, const arma::vec& y,
                 const arma::vec& mu_init, const chain_args& args,
                 const chain_options& options, const entropy_source& entropy) {
  const bool mh = kind == sampler_kind::metropolis;
  chain c;
  c.kind = kind;
  c.state = setup_chain(y, mu_init, args, mh ? mh_traits() : dirichlet_traits(),
                        entropy);
  c.y = y;
  c.mu_init = mu_init;
  c.args = args;
  c.options = options;
  const arma::uword k = mu_init.n_elem;
  c.counts = count_members(c.state.z, mh ? 1 : 0, k);
  if (mh) {
    c.accept_count.zeros(k);
  } else {
    c.alpha_vec.set_size(k);
    c.alpha_vec.fill(args.alpha);
    c.sum_mu.zeros(k);
    c.sum_sigma.zeros(k);
    c.sum_weight.zeros(k);
  }
  c.order = identity_order(k);
  prepare_scratch(c);
  return c;
}

std::int32_t advance(chain& c, std::int32_t iterations) {
  const std::int32_t run = iterations_to_run(c, iterations);
  for (std::int32_t i = 0; i < run; ++i) iteration(c);
  return run;
}

bool can_advance_together(const chain& a, const chain& b) {
  return &a != &b && a.kind == b.kind && a.mu_init.n_elem == b.mu_init.n_elem &&
         paired_draws_fit(a.label_work, b.label_work, a.mu_init.n_elem);
}

std::pair<std::int32_t, std::int32_t> advance_together(
    chain& a, chain& b, std::int32_t iterations) {
  if (&a == &b) return {advance(a, iterations), 0};
  const std::int32_t run_a = iterations_to_run(a, iterations);
  const std::int32_t run_b = iterations_to_run(b, iterations);
  const std::int32_t both = run_a < run_b ? run_a : run_b;
  for (std::int32_t i = 0; i < both; ++i) iterations_together(a, b);
  for (std::int32_t i = both; i < run_a; ++i) iteration(a);
  for (std::int32_t i = both; i < run_b; ++i) iteration(b);
  return {run_a, run_b};
}

mh_result mh_result_of(const chain& c, arma::mat z_prob_sum) {
  const arma::uword k = c.mu_init.n_elem;
  mh_result r;
  if (c.options.align) z_prob_sum = in_reference_order(z_prob_sum, c.order);
  average_probabilities(z_prob_sum, kept_so_far(c));
  r.z_probs = std::move(z_prob_sum);
  // Every iteration proposes once per component, so the rate's divisor is
  // the number of iterations run; kept as a count of iterations it cannot
  // overflow the way K * n_iter proposals in 32 bits would.  No iteration
  // gives 0 / 0.
  const double proposals = c.done > 0 ? static_cast<double>(c.done) : 0.0;
  r.mean_acceptance = c.accept_count;
  if (c.options.align) {
    for (arma::uword j = 0; j < k; ++j) {
      r.mean_acceptance[c.order[j]] = c.accept_count[j];
    }
  }
  for (arma::uword j = 0; j < k; ++j) {
    r.mean_acceptance[j] = r.mean_acceptance[j] / proposals;
  }
  r.groups = summarise_groups(c.y, hard_assignment(r.z_probs, nullptr), k);
  return r;
}

dirichlet_result dirichlet_result_of(const chain& c, arma::mat z_prob_sum) {
  const arma::uword k = c.mu_init.n_elem;
  dirichlet_result r;
  if (c.options.align) z_prob_sum = in_reference_order(z_prob_sum, c.order);
  const std::int32_t n_kept = kept_so_far(c);
  average_probabilities(z_prob_sum, n_kept);
  r.z_probs = std::move(z_prob_sum);
  r.groups = summarise_groups(
      c.y, hard_assignment(r.z_probs, &r.assignment_confidence), k);
  // With no kept iteration (burn-in = n_iter) there is no draw to average
  // and the summaries are 0 / 0 = NaN.
  const double slices = static_cast<double>(n_kept);
  r.posterior_means = c.sum_mu / slices;
  r.posterior_sds = c.sum_sigma / slices;
  r.posterior_weights = c.sum_weight / slices;
  r.mean_acceptance.set_size(k);
  r.mean_acceptance.fill(0.5);
  return r;
}

}  // namespace vantorel
