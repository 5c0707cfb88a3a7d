// A chain of the marginal sampler: the mixture's weights, means and sds
// drawn with the labels summed out (marginal_density.h), as an object
// advanced any number of iterations at a time.
//
// Each iteration makes one independence Metropolis move from a
// multivariate t proposal (location and scale from the posterior's
// normal approximation at its mode, then refitted by importance sampling
// from the warm-up proposals), then as many random-walk Metropolis moves
// as `walk_steps` asks, whose covariance is the same scale matrix times an
// adapted factor, and as many Hamiltonian moves as `hmc_steps` asks, with
// the scale matrix as inverse metric and an adapted step size.  Warm-up
// adapts both inside the chain, from its own draws, at fixed iterations;
// after warm-up nothing changes, so the kept iterations are a Markov chain
// with the posterior as its stationary law.
//
// No labels are drawn: the averaged assignment probabilities are the
// averages over kept iterations of p(z_i = k | theta_t, y_i), and a
// rejected move repeats its draw's probabilities by counting, not by
// another pass.
//
// Advancing by N iterations in one go or in any split gives the same
// chain, number for number: everything an iteration reads is in the
// object.
#ifndef VANTOREL_MARGINAL_CHAIN_H
#define VANTOREL_MARGINAL_CHAIN_H

#include <cstdint>
#include <vector>

#include "arma_config.h"
#include "chain_records.h"
#include "marginal_density.h"
#include "marginal_mode.h"
#include "mixture_prior.h"
#include "mixture_theta.h"
#include "random.h"

namespace vantorel {

struct marginal_args {
  std::int32_t n_iter = 1000;  // iterations in all, warm-up included
  std::int32_t warmup = 500;   // leading iterations that adapt, not kept
  std::int32_t seed = 1;
};

struct marginal_options {
  // Record every thin-th kept iteration (from the first kept one); 0
  // records nothing.
  std::int32_t thin = 0;
  // With a trace: also the per-observation sums for WAIC.
  bool pointwise = false;
  // Average and record the components in the order of their current means.
  bool align = false;
  // Keep the averaged assignment probabilities (n x K, and two n x K
  // buffers for the current and proposed draws').
  bool probabilities = true;
  // Degrees of freedom of the independence proposal.
  double t_df = 6.0;
  // Random-walk moves per iteration after the independence move.
  std::int32_t walk_steps = 0;
  // Hamiltonian moves per iteration after those, with the proposal's
  // scale as the inverse metric, the step size adapted in warm-up toward
  // `hmc_target` accepted, and trajectories of about `hmc_length` (in
  // units of the scale) in a jittered number of leapfrog steps.
  std::int32_t hmc_steps = 0;
  // With hmc_steps 0: one Hamiltonian move per iteration from the third
  // refit of warm-up (60 % of it) on, when over the two windows before it
  // the effective size of the importance weights p / q of the independence
  // proposals, as a share of their number, falls below this: the
  // posterior is then far from the t proposal, as at small n with
  // overlapping groups; 0 never.  Measured per window on three groups:
  // 0.41-0.87 at n = 10^4 and 10^5 (the lowest in windows of 40
  // proposals), 0.03-0.47 at n = 300 and 1000 (mostly below 0.2), where
  // the independence moves alone stick.
  double hmc_below = 0.3;
  double hmc_target = 0.8;
  double hmc_length = 1.5;
  mode_options mode;
};

struct move_counts {
  std::int64_t proposed = 0, accepted = 0;
};

struct marginal_chain {
  pass_data data;
  mixture_prior prior;
  marginal_args args;
  marginal_options options;
  arma::vec start;  // theta of the starting values

  mt19937 rng;
  normal_variate std_normal;
  std::int32_t done = 0;  // iterations run so far
  bool started = false;   // mode found and the state set there
  mode_result mode;
  std::int64_t passes = 0;  // passes over the observations, mode included

  // Independence proposal: t with t_df degrees of freedom, location
  // `centre`, scale `chol` chol'.
  arma::vec centre;
  arma::mat chol;
  double walk_log_scale = 0.0;  // random walk: exp(this) chol z

  // Hamiltonian moves per iteration (options.hmc_steps, or 1 once warm-up
  // found the independence moves poor); step size and its dual-averaging
  // state.
  std::int32_t hmc_moves = 0;
  double hmc_log_step = 0.0;
  double hmc_log_step_bar = 0.0;
  double hmc_shrink_to = 0.0;  // log(10 * initial step)
  double hmc_error_sum = 0.0;
  std::int32_t hmc_adapt_count = 0;

  // The current draw.
  arma::vec theta;
  double log_post = 0.0;  // log target
  double log_q = 0.0;     // log proposal density (up to its constant)
  double log_lik = 0.0;
  component_values values;
  std::vector<double> count;  // expected members per component

  // Warm-up proposals since the last refit (theta after theta) and their
  // log importance weights log p - log q.
  std::vector<double> window_points;
  std::vector<double> window_log_weights;
  std::int64_t window_accepted = 0;  // independence moves accepted
  std::int32_t refits = 0;
  // Proposals and effective size of their weights in the windows that
  // decide on Hamiltonian moves.
  double decision_proposals = 0.0, decision_effective = 0.0;

  move_counts independence_warmup, independence_kept;
  move_counts walk_warmup, walk_kept;
  move_counts hmc_warmup, hmc_kept;

  // Kept iterations.  The probabilities are held in chain order (column c
  // for reference component order[c]); `pending` kept iterations of the
  // current draw are not yet added to prob_sum.
  std::int32_t kept = 0;
  arma::mat prob_sum, prob_current, prob_proposal;
  double pending = 0.0;
  std::vector<double> log_density_current, log_density_proposal;
  arma::vec sum_weight, sum_mean, sum_sd;  // reference order
  component_order order;
  std::int32_t reorderings = 0;
  chain_trace trace;
  pointwise_sums pointwise;

  density_work work;  // scratch of the passes
};

// A chain at its start; no pass is made until it is advanced.  Throws
// std::invalid_argument for empty or non-finite data, a prior that
// check_prior refuses, starting values that do not fit the prior's K or
// theta_of refuses, or arguments out of range (n_iter < 0, warmup outside
// [0, n_iter], thin < 0, t_df not positive, walk_steps or hmc_steps < 0,
// hmc_below outside [0, 1], hmc_target outside (0, 1), hmc_length not
// positive).
marginal_chain make_marginal_chain(const arma::vec& y,
                                   const mixture_prior& prior,
                                   const mixture_params& start,
                                   const marginal_args& args,
                                   const marginal_options& options);

// Runs up to `iterations` more iterations, never past args.n_iter; returns
// the number run.  The first call also finds the mode from the start, and
// throws std::invalid_argument (from find_mode) when the posterior density
// is zero there; the chain is then unchanged and not started.
std::int32_t advance_marginal(marginal_chain& c, std::int32_t iterations);

// Iteration numbers (counted from 0) at whose end warm-up refits the
// proposal from the draws since the previous refit.
std::vector<std::int32_t> refit_points(std::int32_t warmup);

struct marginal_result {
  arma::mat probabilities;  // n x K averaged, reference order (if kept)
  arma::vec weights, means, sds;  // posterior means, reference order
  std::int32_t kept = 0;
  std::int64_t passes = 0;
  double acceptance = 0.0;         // independence moves, kept iterations
  double warmup_acceptance = 0.0;  // independence moves, warm-up
  double walk_acceptance = 0.0;    // random-walk moves, kept iterations
  double hmc_acceptance = 0.0;     // Hamiltonian moves, kept iterations
  double hmc_step = 0.0;           // their step size after warm-up
  std::int32_t hmc_moves = 0;      // Hamiltonian moves per iteration
  std::int32_t reorderings = 0;
  std::vector<mode_note> notes;    // the mode's, and the chain's own
};

// The per-chain results as the chain stands (kept iterations so far).
marginal_result marginal_result_of(const marginal_chain& c);

// The notes of marginal_result_of() alone: those of the mode search, and
// one when the chain hardly moved.
std::vector<mode_note> marginal_notes_of(const marginal_chain& c);

}  // namespace vantorel

#endif
