#include "float_model.h"

#include "marginal_chain.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "lane_math.h"
#include "small_dense.h"

namespace vantorel {

namespace {

// A refit weighs the scale in use as this many effective draws against the
// window's importance-sampling estimate.  Measured on three overlapping
// groups (bench/marginal.R): 10 lowered acceptance at n = 10^4 from 0.66
// to 0.52 (the estimate's noise), 100 kept 0.61 and gave the best mixing
// at n = 300, where the normal approximation at the mode is poor.
constexpr double refit_prior_draws = 100.0;

double log_uniform(mt19937& rng) {
  const double u = uniform01(rng);
  return u > 0.0 ? lane_log(u) : -HUGE_VAL;
}

// log density of the t proposal at x, up to its constant.
double log_t_density(const marginal_chain& c, const arma::vec& x) {
  const arma::vec w = solve_lower(c.chol, x - c.centre);
  double q = 0.0;
  for (arma::uword j = 0; j < w.n_elem; ++j) q += w[j] * w[j];
  const double d = static_cast<double>(x.n_elem);
  return -0.5 * (c.options.t_df + d) * lane_log(1.0 + q / c.options.t_df);
}

arma::vec standard_normals(marginal_chain& c, arma::uword d) {
  arma::vec z(d);
  for (arma::uword j = 0; j < d; ++j) {
    z[j] = draw(c.std_normal, c.rng, 0.0, 1.0);
  }
  return z;
}

bool kept_iteration(const marginal_chain& c) {
  return c.done >= c.args.warmup;
}

// The pass outputs a kept iteration's proposal needs.
pass_request proposal_request(marginal_chain& c) {
  pass_request r;
  if (!kept_iteration(c)) return r;
  r.moments = true;  // the expected counts of the trace
  if (c.options.probabilities) r.resp = c.prob_proposal.memptr();
  if (c.options.pointwise && c.options.thin > 0) {
    r.log_density = c.log_density_proposal.data();
  }
  return r;
}

// Makes the evaluated proposal x the current draw.
void take(marginal_chain& c, const arma::vec& x, double log_post,
          double log_q) {
  if (kept_iteration(c)) {
    if (c.options.probabilities) {
      if (c.pending > 0.0) c.prob_sum += c.pending * c.prob_current;
      std::swap(c.prob_current, c.prob_proposal);
    }
    std::swap(c.log_density_current, c.log_density_proposal);
    c.pending = 0.0;
    c.count = c.work.sums.count;
  }
  c.theta = x;
  c.log_post = log_post;
  c.log_q = log_q;
  c.log_lik = c.work.sums.log_lik;
  c.values = c.work.values;
}

void independence_move(marginal_chain& c) {
  const arma::uword d = c.theta.n_elem;
  const arma::vec z = standard_normals(c, d);
  gamma_variate chi = make_gamma(0.5 * c.options.t_df, 2.0);
  const double g = draw(chi, c.rng);
  double zz = 0.0;
  for (arma::uword j = 0; j < d; ++j) zz += z[j] * z[j];
  const double factor = std::sqrt(c.options.t_df / g);
  const arma::vec x = c.centre + lower_times(c.chol, z) * factor;
  const double lq = -0.5 * (c.options.t_df + static_cast<double>(d)) *
                    lane_log(1.0 + zz / g);
  const double lp = log_posterior(c.data, c.prior, x, c.work, nullptr,
                                  proposal_request(c));
  ++c.passes;
  const double log_u = log_uniform(c.rng);
  if (!kept_iteration(c)) {
    // Every warm-up proposal is a draw from the proposal with importance
    // weight p / q: the next refit uses them all, accepted or not.
    c.window_points.insert(c.window_points.end(), x.begin(), x.end());
    c.window_log_weights.push_back(lp - lq);
  }
  move_counts& counts =
      kept_iteration(c) ? c.independence_kept : c.independence_warmup;
  ++counts.proposed;
  // A proposal of density zero (or a NaN ratio) is rejected.
  if (log_u < (lp - lq) - (c.log_post - c.log_q)) {
    ++counts.accepted;
    if (!kept_iteration(c)) ++c.window_accepted;
    take(c, x, lp, lq);
  }
}

bool walk_move(marginal_chain& c) {
  const arma::uword d = c.theta.n_elem;
  const arma::vec z = standard_normals(c, d);
  const arma::vec x =
      c.theta + lower_times(c.chol, z) * lane_exp(c.walk_log_scale);
  const double lp = log_posterior(c.data, c.prior, x, c.work, nullptr,
                                  proposal_request(c));
  ++c.passes;
  const double log_u = log_uniform(c.rng);
  move_counts& counts = kept_iteration(c) ? c.walk_kept : c.walk_warmup;
  ++counts.proposed;
  if (log_u < lp - c.log_post) {
    ++counts.accepted;
    take(c, x, lp, log_t_density(c, x));
    return true;
  }
  return false;
}

// One Hamiltonian move in the coordinates u of theta = centre + chol u,
// where the posterior is close to standard normal, with momentum
// p ~ N(0, I): leapfrog steps of the adapted size, jittered by up to 10 %
// so no trajectory length resonates with the target.  Only the last
// step's pass writes what a kept draw needs.
void hmc_move(marginal_chain& c) {
  const arma::uword d = c.theta.n_elem;
  arma::vec p = standard_normals(c, d);
  const double jitter = 0.9 + 0.2 * uniform01(c.rng);
  const double step = lane_exp(c.hmc_log_step) * jitter;
  double steps_d = std::ceil(c.options.hmc_length / step);
  const std::int32_t steps =
      steps_d < 1.0 ? 1 : (steps_d > 1000.0 ? 1000 : static_cast<std::int32_t>(steps_d));
  double kinetic = 0.0;
  for (arma::uword j = 0; j < d; ++j) kinetic += p[j] * p[j];
  const double start_energy = -c.log_post + 0.5 * kinetic;
  arma::vec x = c.theta;
  arma::vec grad;
  log_posterior(c.data, c.prior, x, c.work, &grad);
  ++c.passes;
  // Gradient in u: chol' times the gradient in theta.
  auto grad_u = [&](const arma::vec& g) {
    arma::vec out(d);
    for (arma::uword j = 0; j < d; ++j) {
      double v = 0.0;
      for (arma::uword i = j; i < d; ++i) v += c.chol(i, j) * g[i];
      out[j] = v;
    }
    return out;
  };
  double lp = c.log_post;
  p += (0.5 * step) * grad_u(grad);
  for (std::int32_t s = 0; s < steps && std::isfinite(lp); ++s) {
    x += lower_times(c.chol, step * p);
    const bool last = s + 1 == steps;
    lp = log_posterior(c.data, c.prior, x, c.work, &grad,
                       last ? proposal_request(c) : pass_request());
    ++c.passes;
    if (!std::isfinite(lp)) break;
    p += (last ? 0.5 * step : step) * grad_u(grad);
  }
  kinetic = 0.0;
  for (arma::uword j = 0; j < d; ++j) kinetic += p[j] * p[j];
  const double end_energy = -lp + 0.5 * kinetic;
  const double log_ratio =
      std::isfinite(lp) ? start_energy - end_energy : -HUGE_VAL;
  const double log_u = log_uniform(c.rng);
  const bool warmup = !kept_iteration(c);
  move_counts& counts = warmup ? c.hmc_warmup : c.hmc_kept;
  ++counts.proposed;
  if (log_u < log_ratio) {
    ++counts.accepted;
    take(c, x, lp, log_t_density(c, x));
  }
  if (warmup) {
    // Dual averaging of the log step size toward the target acceptance.
    const double accept_stat =
        log_ratio >= 0.0 ? 1.0 : (std::isfinite(log_ratio) ? lane_exp(log_ratio) : 0.0);
    ++c.hmc_adapt_count;
    const double t = static_cast<double>(c.hmc_adapt_count);
    const double eta = 1.0 / (t + 10.0);
    c.hmc_error_sum =
        (1.0 - eta) * c.hmc_error_sum + eta * (c.options.hmc_target - accept_stat);
    c.hmc_log_step = c.hmc_shrink_to - std::sqrt(t) / 0.05 * c.hmc_error_sum;
    const double w = std::pow(t, -0.75);
    c.hmc_log_step_bar = w * c.hmc_log_step + (1.0 - w) * c.hmc_log_step_bar;
  }
}

// Restarts the step size's adaptation from the current step (a new scale
// matrix is a new metric).
void restart_step_adaptation(marginal_chain& c) {
  c.hmc_shrink_to = c.hmc_log_step + lane_log(10.0);
  c.hmc_log_step_bar = c.hmc_log_step;
  c.hmc_error_sum = 0.0;
  c.hmc_adapt_count = 0;
}

// New proposal location and scale: the posterior mean and covariance
// estimated by self-normalised importance sampling from the window's
// proposals (far more stable than the accepted draws alone, which repeat),
// shrunk toward the scale in use by the weights' effective size; then a
// new window.  A window whose weights are dominated by a few proposals
// keeps the old proposal.
void refit(marginal_chain& c) {
  const arma::uword d = c.theta.n_elem;
  const std::size_t m = c.window_log_weights.size();
  ++c.refits;
  double relative = 0.0;  // effective size of the weights / proposals
  double top = -HUGE_VAL;
  for (double lw : c.window_log_weights) top = lw > top ? lw : top;
  if (m >= 2 && std::isfinite(top)) {
    std::vector<double> w(m);
    double total = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      w[i] = lane_exp(c.window_log_weights[i] - top);
      total += w[i];
    }
    double sum_sq = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      w[i] = w[i] / total;
      sum_sq += w[i] * w[i];
    }
    const double effective = 1.0 / sum_sq;
    relative = effective / static_cast<double>(m);
    arma::vec mean(d, arma::fill::zeros);
    for (std::size_t i = 0; i < m; ++i) {
      for (arma::uword j = 0; j < d; ++j) {
        mean[j] += w[i] * c.window_points[i * d + j];
      }
    }
    arma::mat cov(d, d, arma::fill::zeros);
    arma::vec dev(d);
    for (std::size_t i = 0; i < m; ++i) {
      for (arma::uword j = 0; j < d; ++j) {
        dev[j] = c.window_points[i * d + j] - mean[j];
      }
      add_outer(cov, w[i] * dev, dev);
    }
    if (effective >= 2.0 * static_cast<double>(d)) {
      const arma::mat old_cov = times_own_transpose(c.chol);
      arma::mat blend = (effective * cov + refit_prior_draws * old_cov) /
                        (effective + refit_prior_draws);
      for (arma::uword j = 0; j < d; ++j) {
        for (arma::uword i = 0; i < j; ++i) blend(i, j) = blend(j, i);
      }
      arma::mat l;
      if (cholesky_lower(blend, l)) {
        c.chol = l;
        c.centre = mean;
      }
    }
  }
  // The third refit decides whether Hamiltonian moves join the
  // independence moves for the rest of the chain (the rest of warm-up then
  // adapts their step size), from the proposals of the second and third
  // windows (those of the first come from the normal approximation at the
  // mode, before any refit): when the importance weights' effective size,
  // as a share of the proposals, falls short.
  if (c.refits >= 2) {
    c.decision_proposals += static_cast<double>(m);
    c.decision_effective += relative * static_cast<double>(m);
  }
  if (c.refits == 3 && c.options.hmc_steps == 0 && c.decision_proposals > 0 &&
      c.decision_effective < c.options.hmc_below * c.decision_proposals) {
    c.hmc_moves = 1;
  }
  c.log_q = log_t_density(c, c.theta);
  if (c.hmc_moves > 0) restart_step_adaptation(c);
  c.window_points.clear();
  c.window_log_weights.clear();
  c.window_accepted = 0;
}

void set_order(marginal_chain& c) {
  if (!c.options.align) return;
  const component_order now = order_by_means(arma::vec(c.values.mean));
  if (now != c.order) {
    if (c.options.probabilities) reorder_columns(c.prob_sum, c.order, now);
    c.order = now;
    ++c.reorderings;
  }
}

// The state of the first kept iteration's start: the current draw's
// probabilities and densities, which warm-up did not keep.
void begin_sampling(marginal_chain& c) {
  const arma::uword n = c.data.n, k = c.prior.mean_centres.n_elem;
  if (c.options.probabilities) {
    c.prob_sum.zeros(n, k);
    c.prob_current.set_size(n, k);
    c.prob_proposal.set_size(n, k);
  }
  if (c.options.pointwise && c.options.thin > 0) {
    c.log_density_current.resize(n);
    c.log_density_proposal.resize(n);
  }
  pass_request r = proposal_request(c);
  if (c.options.probabilities) r.resp = c.prob_current.memptr();
  if (r.log_density != nullptr) r.log_density = c.log_density_current.data();
  log_posterior(c.data, c.prior, c.theta, c.work, nullptr, r);
  ++c.passes;
  c.count = c.work.sums.count;
  c.order = c.options.align ? order_by_means(arma::vec(c.values.mean))
                            : identity_order(k);
}

void record_kept(marginal_chain& c) {
  const arma::uword k = c.prior.mean_centres.n_elem;
  set_order(c);
  c.pending += 1.0;
  for (arma::uword j = 0; j < k; ++j) {
    c.sum_weight[c.order[j]] += c.values.weight[j];
    c.sum_mean[c.order[j]] += c.values.mean[j];
    c.sum_sd[c.order[j]] += c.values.sd[j];
  }
  if (c.options.thin > 0 && c.kept % c.options.thin == 0) {
    member_counts non_empty(k);
    for (arma::uword j = 0; j < k; ++j) non_empty[j] = c.count[j] >= 1.0;
    record_draw(c.done, arma::vec(c.values.weight), arma::vec(c.values.mean),
                arma::vec(c.values.sd), c.order, c.log_lik, non_empty,
                c.trace);
    if (c.options.pointwise) add_pointwise(c.log_density_current, c.pointwise);
  }
  ++c.kept;
}

void start_chain(marginal_chain& c) {
  c.mode = find_mode(c.data, c.prior, c.start, c.work, c.options.mode);
  c.passes += c.mode.passes;
  const arma::uword d = c.start.n_elem;
  c.centre = c.mode.theta;
  if (!cholesky_lower(c.mode.cov, c.chol)) c.chol = arma::eye(d, d);
  c.walk_log_scale = lane_log(2.38 / std::sqrt(static_cast<double>(d)));
  c.hmc_log_step = lane_log(0.5);
  c.hmc_moves = c.options.hmc_steps;
  restart_step_adaptation(c);
  c.theta = c.mode.theta;
  c.log_post = log_posterior(c.data, c.prior, c.theta, c.work);
  ++c.passes;
  c.log_lik = c.work.sums.log_lik;
  c.values = c.work.values;
  c.log_q = log_t_density(c, c.theta);
  c.started = true;
}

void iterate(marginal_chain& c) {
  if (c.done == c.args.warmup) {
    // Warm-up ends: the step size is its running average from here on.
    if (c.hmc_moves > 0 && c.hmc_adapt_count > 0) {
      c.hmc_log_step = c.hmc_log_step_bar;
    }
    begin_sampling(c);
  }
  independence_move(c);
  std::int32_t walk_accepted = 0;
  for (std::int32_t s = 0; s < c.options.walk_steps; ++s) {
    walk_accepted += walk_move(c);
  }
  for (std::int32_t s = 0; s < c.hmc_moves; ++s) hmc_move(c);
  if (!kept_iteration(c)) {
    if (c.options.walk_steps > 0) {
      // Robbins-Monro on the walk's log scale toward a quarter accepted.
      const double rate = 1.0 / std::sqrt(static_cast<double>(c.done) + 1.0);
      const double accepted = static_cast<double>(walk_accepted) /
                              static_cast<double>(c.options.walk_steps);
      c.walk_log_scale += rate * (accepted - 0.25);
    }
    const std::vector<std::int32_t> points = refit_points(c.args.warmup);
    if (std::find(points.begin(), points.end(), c.done) != points.end()) {
      refit(c);
    }
  } else {
    record_kept(c);
  }
  ++c.done;
}

void require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

}  // namespace

std::vector<std::int32_t> refit_points(std::int32_t warmup) {
  // Windows of 10 %, 20 %, 30 % and the last 40 % of warm-up, each refit
  // from the draws of its own window only, so early draws from a poor
  // proposal do not weigh on the last.
  std::vector<std::int32_t> points;
  for (double f : {0.1, 0.3, 0.6, 1.0}) {
    const std::int32_t p =
        static_cast<std::int32_t>(f * static_cast<double>(warmup)) - 1;
    if (p >= 1 && (points.empty() || p > points.back())) points.push_back(p);
  }
  return points;
}

marginal_chain make_marginal_chain(const arma::vec& y,
                                   const mixture_prior& prior,
                                   const mixture_params& start,
                                   const marginal_args& args,
                                   const marginal_options& options) {
  check_prior(prior);
  require(y.n_elem > 0, "y: no observations");
  require(y.is_finite(), "y: every observation must be finite");
  require(start.means.n_elem == prior.mean_centres.n_elem,
          "start: as many components as the prior's centres");
  require(args.n_iter >= 0, "n_iter: must not be negative");
  require(args.warmup >= 0 && args.warmup <= args.n_iter,
          "warmup: must be in [0, n_iter]");
  require(options.thin >= 0, "thin: must not be negative");
  require(std::isfinite(options.t_df) && options.t_df > 0.0,
          "t_df: must be finite and positive");
  require(options.walk_steps >= 0, "walk_steps: must not be negative");
  require(options.hmc_steps >= 0, "hmc_steps: must not be negative");
  require(options.hmc_below >= 0.0 && options.hmc_below <= 1.0,
          "hmc_below: must be in [0, 1]");
  require(options.hmc_target > 0.0 && options.hmc_target < 1.0,
          "hmc_target: must be in (0, 1)");
  require(std::isfinite(options.hmc_length) && options.hmc_length > 0.0,
          "hmc_length: must be finite and positive");
  marginal_chain c;
  c.start = theta_of(start, prior.sd_floor);
  c.data = make_pass_data(y);
  c.prior = prior;
  c.args = args;
  c.options = options;
  seed_generator(c.rng, args.seed);
  const arma::uword k = prior.mean_centres.n_elem;
  c.sum_weight.zeros(k);
  c.sum_mean.zeros(k);
  c.sum_sd.zeros(k);
  c.order = identity_order(k);
  return c;
}

std::int32_t advance_marginal(marginal_chain& c, std::int32_t iterations) {
  std::int32_t ran = 0;
  while (ran < iterations && c.done < c.args.n_iter) {
    if (!c.started) start_chain(c);
    iterate(c);
    ++ran;
  }
  return ran;
}

marginal_result marginal_result_of(const marginal_chain& c) {
  const arma::uword k = c.prior.mean_centres.n_elem;
  marginal_result r;
  r.kept = c.kept;
  r.passes = c.passes;
  r.reorderings = c.reorderings;
  r.notes = marginal_notes_of(c);
  const double kept = static_cast<double>(c.kept);
  if (c.kept > 0) {
    r.weights = c.sum_weight / kept;
    r.means = c.sum_mean / kept;
    r.sds = c.sum_sd / kept;
    if (c.options.probabilities) {
      arma::mat sums = c.prob_sum;
      if (c.pending > 0.0) sums += c.pending * c.prob_current;
      r.probabilities = in_reference_order(sums, c.order) / kept;
    }
  } else {
    r.weights.set_size(k);
    r.weights.fill(arma::datum::nan);
    r.means = r.weights;
    r.sds = r.weights;
  }
  auto rate = [](const move_counts& m) {
    return m.proposed > 0 ? static_cast<double>(m.accepted) /
                                static_cast<double>(m.proposed)
                          : arma::datum::nan;
  };
  r.acceptance = rate(c.independence_kept);
  r.warmup_acceptance = rate(c.independence_warmup);
  r.walk_acceptance = rate(c.walk_kept);
  r.hmc_acceptance = rate(c.hmc_kept);
  r.hmc_step = c.hmc_moves > 0 ? lane_exp(c.hmc_log_step) : 0.0;
  r.hmc_moves = c.hmc_moves;
  return r;
}

std::vector<mode_note> marginal_notes_of(const marginal_chain& c) {
  std::vector<mode_note> notes = c.mode.notes;
  const std::int64_t moved = c.independence_kept.accepted +
                             c.walk_kept.accepted + c.hmc_kept.accepted;
  if (c.kept >= 100 && moved * 100 < c.kept) {
    notes.push_back({-1,
                     "the chain moved in fewer than 1 % of its kept "
                     "iterations: the posterior was not explored"});
  }
  return notes;
}

}  // namespace vantorel
