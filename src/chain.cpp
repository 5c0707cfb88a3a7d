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
//
// The order of the steps is written once, in iteration(), for one chain or
// for two whose passes over the observations run in one loop.
#include "float_model.h"

#include "chain.h"

#include <stdexcept>
#include <utility>

#include "model_constants.h"
#include "summaries.h"

namespace vantorel {

namespace {

// Iteration t is kept from the burn-in on (a signed comparison).
inline bool is_kept(std::int32_t t, std::int32_t burnin) { return burnin <= t; }

// The iteration a chain is running: the steps below run before done grows.
inline bool kept_now(const chain& c) { return is_kept(c.done, c.args.burnin); }

// The first kept iteration is recorded, then every thin-th.
bool is_recorded(const chain& c, std::int32_t t) {
  if (c.options.thin <= 0) return false;
  const std::int64_t first = c.args.burnin > 0 ? c.args.burnin : 0;
  return (static_cast<std::int64_t>(t) - first) % c.options.thin == 0;
}

bool is_mh(const chain& c) { return c.kind == sampler_kind::metropolis; }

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

// Dirichlet: the mean of the weights' full conditional given the labels the
// sweep left, (alpha + n_k) / sum over j of (alpha + n_j).  The weights
// drawn before the sweep go with the previous labels; these go with the
// labels, means and sds of the iteration's end, and cost no draw.
void expected_weights(chain& c) {
  const arma::uword k = c.alpha_vec.n_elem;
  double total = 0.0;
  for (arma::uword j = 0; j < k; ++j) {
    c.expected_weight[j] =
        c.alpha_vec[j] + static_cast<double>(c.counts[j]);
    total += c.expected_weight[j];
  }
  for (arma::uword j = 0; j < k; ++j) {
    c.expected_weight[j] = c.expected_weight[j] / total;
  }
}

// One recorded draw, with the counts the label sweep left: for MH the
// parameters of the iteration's label sweep, for the Dirichlet sampler the
// means and sds at the iteration's end with the expected weights.
void record(chain& c, std::int32_t t) {
  const arma::vec& weights = is_mh(c) ? c.state.weights : c.expected_weight;
  const double log_lik = log_mixture_density(
      c.y, weights, c.state.mu, c.state.sigma, c.log_density);
  record_draw(t, weights, c.state.mu, c.state.sigma, c.order, log_lik,
              c.counts, c.trace);
  if (c.options.pointwise) add_pointwise(c.log_density, c.pointwise);
}

// ---- The steps of an iteration, for one chain --------------------------------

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

// The acceptance tests; for the Dirichlet sampler the weight draw; in a
// kept iteration, with alignment, the components' order.
void before_sweep(chain& c) {
  chain_state& s = c.state;
  mean_step_accept(c.counts, c.mu_init, rules_of(c), s.mu, c.mean_work,
                   is_mh(c) ? c.accept_count.memptr() : nullptr);
  if (!is_mh(c)) {
    dirichlet_weight_draw(c.alpha_vec, c.counts, s.rng, c.concentration,
                          s.weights);
  }
  if (kept_now(c)) update_order(c, c.done);
}

label_sweep_task sweep_of(chain& c) {
  chain_state& s = c.state;
  const bool mh = is_mh(c);
  return label_sweep_task{c.y,
                          s.mu,
                          s.sigma,
                          mh ? &s.weights : nullptr,
                          mh ? nullptr : &c.log_count_alpha,
                          kept_now(c),
                          s.rng,
                          s.z,
                          c.counts,
                          s.z_prob_sum,
                          c.label_work};
}

// MH, after the sweep: the record (at the sweep's parameters), the repair
// of empty components and the weights.
void after_sweep(chain& c) {
  if (!is_mh(c)) return;
  if (kept_now(c) && is_recorded(c, c.done)) record(c, c.done);
  mh_repair_and_weights(c.state.z, c.counts, c.state.weights);
}

// Whether the iteration needs the squared deviations of the members from
// their means: the Dirichlet sampler draws its sds from them every
// iteration, the MH sampler refreshes its sds every sd_refresh_interval-th.
bool needs_deviations(const chain& c) {
  return !is_mh(c) || c.done % model::sd_refresh_interval == 0;
}

deviation_pass deviation_pass_of(chain& c) {
  return deviation_pass{c.y, c.state.z, is_mh(c) ? 1 : 0, c.state.mu, c.ss};
}

// After the squared deviations: the MH sd refresh; the Dirichlet sd draws
// and, in a kept iteration, the parameter sums and the record.
void after_deviations(chain& c) {
  chain_state& s = c.state;
  if (is_mh(c)) {
    if (needs_deviations(c)) mh_sd_refresh_from(c.counts, c.ss, s.sigma);
    return;
  }
  dirichlet_sd_draw_from(c.counts, c.ss, s.rng, s.sigma);
  if (!kept_now(c)) return;
  expected_weights(c);
  // Slice by slice, each sum grows in iteration order.
  for (arma::uword k = 0; k < s.mu.n_elem; ++k) {
    const arma::uword r = c.order[k];
    c.sum_mu[r] += s.mu[k];
    c.sum_sigma[r] += s.sigma[k];
    c.sum_weight[r] += s.weights[k];
    c.sum_expected_weight[r] += c.expected_weight[k];
  }
  if (is_recorded(c, c.done)) record(c, c.done);
}

// ---- One iteration of one chain or two -----------------------------------------

// The chains one iteration advances: one, or two whose passes over the
// observations run in one loop (each chain's numbers are those of its
// passes alone).
class chain_span {
 public:
  explicit chain_span(chain& a) : a_(&a), b_(nullptr) {}
  chain_span(chain& a, chain& b) : a_(&a), b_(&b) {}

  template <class Step>
  void each(Step step) const {
    step(*a_);
    if (b_ != nullptr) step(*b_);
  }

  // The means' data terms: each chain's pass, or the two in one loop.
  void mean_data_passes() const {
    if (b_ == nullptr) return mean_data_terms(mean_pass_of(*a_));
    mean_data_terms_together(mean_pass_of(*a_), mean_pass_of(*b_));
  }

  void label_sweeps() const {
    if (b_ == nullptr) return label_sweep(sweep_of(*a_));
    label_sweeps_together(sweep_of(*a_), sweep_of(*b_));
  }

  // The squared deviations of the chains that need them this iteration.
  void deviation_passes() const {
    const bool a = needs_deviations(*a_);
    const bool b = b_ != nullptr && needs_deviations(*b_);
    if (a && b) {
      return squared_deviations_together(deviation_pass_of(*a_),
                                         deviation_pass_of(*b_));
    }
    if (a) squared_deviations(deviation_pass_of(*a_));
    if (b) squared_deviations(deviation_pass_of(*b_));
  }

 private:
  chain* a_;
  chain* b_;
};

// The next iteration of each chain of the span, in the samplers' order of
// steps and draws (each chain's draws come from its own generator).
void iteration(const chain_span& span) {
  span.each(mean_draws);
  span.mean_data_passes();
  span.each(before_sweep);
  span.label_sweeps();
  span.each(after_sweep);
  span.deviation_passes();
  span.each(after_deviations);
  span.each([](chain& c) { ++c.done; });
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
  c.expected_weight.zeros(k);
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
    c.sum_expected_weight.zeros(k);
  }
  c.order = identity_order(k);
  prepare_scratch(c);
  return c;
}

void start_means_at(chain& c, const arma::vec& mu_start) {
  if (c.done != 0) {
    throw std::invalid_argument(
        "the starting means of a chain are set before its first iteration");
  }
  if (mu_start.n_elem != c.mu_init.n_elem) {
    throw std::invalid_argument(
        "mu_start must hold one mean per component, as many as mu_init");
  }
  // The setup draws nothing from the means (the initial labels, sds and
  // weights come from the data's size and spread), so replacing them here
  // is the setup from these means.
  c.state.mu = mu_start;
}

namespace {

// Whether pooling reads a marginal chain's probability sums where the
// chain keeps them: once it has kept an iteration with probabilities.
bool marginal_sums_kept(const marginal_chain& m) {
  return m.kept > 0 && m.options.probabilities;
}

// What the front end and pooling read of a marginal chain, copied from it
// after it advanced: its iterations, and zero probability sums until it
// keeps sums of its own (pooling then reads those, output_of()).
void mirror_marginal(chain& c) {
  const marginal_chain& m = c.marginal;
  c.done = m.done;
  c.order = m.order;
  c.reorderings = m.reorderings;
  if (marginal_sums_kept(m)) {
    c.state.z_prob_sum.reset();
  } else if (c.state.z_prob_sum.n_rows != c.y.n_elem ||
             c.state.z_prob_sum.n_cols != c.mu_init.n_elem) {
    c.state.z_prob_sum.zeros(c.y.n_elem, c.mu_init.n_elem);
  }
}

}  // namespace

chain wrap_marginal(const arma::vec& y, marginal_chain m) {
  chain c;
  c.kind = sampler_kind::marginal;
  c.marginal = std::move(m);
  const marginal_chain& own = c.marginal;
  c.y = y;
  c.mu_init = own.prior.mean_centres;
  c.args = chain_args{own.args.n_iter, own.args.warmup, 0.0, own.prior.alpha,
                      own.args.seed};
  c.options =
      chain_options{own.options.thin, own.options.pointwise, own.options.align};
  c.state.n_kept = kept_count(own.args.n_iter, own.args.warmup);
  mirror_marginal(c);
  return c;
}

chain make_marginal(const arma::vec& y, const mixture_prior& prior,
                    const mixture_params& start, const marginal_args& args,
                    const marginal_options& options) {
  return wrap_marginal(y, make_marginal_chain(y, prior, start, args, options));
}

std::int32_t advance(chain& c, std::int32_t iterations) {
  if (c.kind == sampler_kind::marginal) {
    const std::int32_t ran = advance_marginal(c.marginal, iterations);
    mirror_marginal(c);
    return ran;
  }
  const std::int32_t run = iterations_to_run(c, iterations);
  for (std::int32_t i = 0; i < run; ++i) iteration(chain_span(c));
  return run;
}

bool can_advance_together(const chain& a, const chain& b) {
  // A marginal chain has no label sweep to share.
  return &a != &b && a.kind == b.kind && a.kind != sampler_kind::marginal &&
         a.mu_init.n_elem == b.mu_init.n_elem &&
         paired_draws_fit(a.label_work, b.label_work, a.mu_init.n_elem);
}

std::pair<std::int32_t, std::int32_t> advance_together(
    chain& a, chain& b, std::int32_t iterations) {
  if (&a == &b) return {advance(a, iterations), 0};
  const std::int32_t run_a = iterations_to_run(a, iterations);
  const std::int32_t run_b = iterations_to_run(b, iterations);
  const std::int32_t both = run_a < run_b ? run_a : run_b;
  for (std::int32_t i = 0; i < both; ++i) iteration(chain_span(a, b));
  for (std::int32_t i = both; i < run_a; ++i) iteration(chain_span(a));
  for (std::int32_t i = both; i < run_b; ++i) iteration(chain_span(b));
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

chain_output output_of(const chain& c) {
  // A marginal chain's iterations, order and reorderings are mirrored into
  // the chain after every advance; its sums and records stay in its own
  // object.
  const bool marginal = c.kind == sampler_kind::marginal;
  chain_output o;
  o.prob_sums = &c.state.z_prob_sum;
  if (marginal && marginal_sums_kept(c.marginal)) {
    o.prob_sums = &c.marginal.prob_sum;
    if (c.marginal.pending > 0.0) {
      o.prob_current = &c.marginal.prob_current;
      o.pending = c.marginal.pending;
    }
  }
  o.order = c.order;
  o.kept = marginal ? c.marginal.kept : kept_so_far(c);
  const arma::uword k = c.mu_init.n_elem;
  if (marginal) {
    const double kept = static_cast<double>(o.kept);
    o.mean = c.marginal.sum_mean / kept;
    o.sd = c.marginal.sum_sd / kept;
    o.weight = c.marginal.sum_weight / kept;
  } else if (is_mh(c)) {
    // As mh_result_of: accepted proposals over the iterations run.
    const double proposals = c.done > 0 ? static_cast<double>(c.done) : 0.0;
    o.acceptance.set_size(k);
    for (arma::uword j = 0; j < k; ++j) {
      o.acceptance[c.order[j]] = c.accept_count[j] / proposals;
    }
  } else {
    const double slices = static_cast<double>(o.kept);
    o.mean = c.sum_mu / slices;
    o.sd = c.sum_sigma / slices;
    o.weight = c.sum_expected_weight / slices;
  }
  o.trace = marginal ? &c.marginal.trace : &c.trace;
  o.pointwise = marginal ? &c.marginal.pointwise : &c.pointwise;
  o.done = c.done;
  o.reorderings = c.reorderings;
  return o;
}

}  // namespace vantorel
