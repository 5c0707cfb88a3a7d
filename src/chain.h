// A chain of any of the samplers as an object: its arguments, its state and
// records, advanced any number of iterations at a time.  The two label
// samplers' chains keep their state in the fields below; a marginal chain
// (labels summed out) keeps its own object inside and mirrors into the
// shared fields only what the front end and pooling read (done, planned
// iterations, data, prior centres, summed probabilities).
//
// Advancing a chain by N iterations in one go or in any split into chunks
// gives the same chain, number for number: everything an iteration reads is
// in the object, and nothing in it depends on where a chunk ended.  The two
// samplers' routines are a chain advanced by all its iterations at once.
//
// A chain owns copies of its data and shares nothing mutable with another
// chain, so different chains can be advanced on different threads.
#ifndef VANTOREL_CHAIN_H
#define VANTOREL_CHAIN_H

#include <cstdint>
#include <utility>
#include <vector>

#include "arma_config.h"
#include "chain_output.h"
#include "chain_records.h"
#include "chain_steps.h"
#include "core_types.h"
#include "label_sweeps.h"
#include "marginal_chain.h"
#include "random.h"
#include "sampler_results.h"
#include "sampler_setup.h"

namespace vantorel {

enum class sampler_kind { metropolis, dirichlet, marginal };

// What a chain keeps beyond the samplers' own results.
struct chain_options {
  // Record every thin-th kept iteration (from the first kept one); 0
  // records nothing.
  std::int32_t thin = 0;
  // With a trace: also the per-observation sums for WAIC.
  bool pointwise = false;
  // Average and record the components in the order of their current means
  // instead of the chain's own labels.
  bool align = false;
};

struct chain {
  sampler_kind kind;
  arma::vec y;
  arma::vec mu_init;
  chain_args args;
  chain_options options;

  chain_state state;  // generator, normal cache, sums, mu, sigma, weights, z
  member_counts counts;
  std::int32_t done = 0;  // iterations run so far

  arma::vec accept_count;  // MH: accepted mean proposals per component
  arma::vec alpha_vec;     // Dirichlet: concentration per component
  // Dirichlet: sums over the kept iterations of mu, sigma and the weights
  // drawn, the parameter record reduced to what is averaged; and of the
  // weights' conditional mean given the labels, the weights recorded in the
  // trace (expected_weights in chain.cpp).  All in reference order.
  arma::vec sum_mu, sum_sigma, sum_weight, sum_expected_weight;

  component_order order;        // see chain_records.h
  std::int32_t reorderings = 0;  // kept iterations whose order changed
  chain_trace trace;
  pointwise_sums pointwise;

  // Scratch space of the steps, rebuilt whenever a chain is.
  std::vector<double> log_count_alpha;
  mean_step_work mean_work{0};
  label_sweep_work label_work{0};
  std::vector<double> concentration, ss, log_density;
  arma::vec expected_weight;

  // Marginal chains only: the chain itself.  Its summed probabilities
  // are held as prob_sum plus `pending` times the current draw's; the sum
  // of the two is copied into state.z_prob_sum after every advance, so
  // pooling reads every kind of chain from the same place without the
  // chain's own sums being rounded differently by where a chunk ended.
  marginal_chain marginal;
};

// Sets a chain up as the samplers do before their first iteration (same
// draws, same errors in the same order).
chain make_chain(sampler_kind kind, const arma::vec& y,
                 const arma::vec& mu_init, const chain_args& args,
                 const chain_options& options, const entropy_source& entropy);

// Starts a chain that has not run from the means `mu_start` instead of its
// prior centres (mu_init), which stay the centres of the means' priors.
// Only the first iteration's current means differ; with `mu_start` equal to
// mu_init the chain is the samplers' chain, number for number.  Throws
// std::invalid_argument when the chain has run or `mu_start` does not have
// one mean per component.
void start_means_at(chain& c, const arma::vec& mu_start);

// A marginal chain (marginal_chain.h) as a chain of the front end: the
// prior's centres stand as its initial means, its warm-up as burn-in.
// Throws std::invalid_argument as make_marginal_chain does.
chain make_marginal(const arma::vec& y, const mixture_prior& prior,
                    const mixture_params& start, const marginal_args& args,
                    const marginal_options& options);

// A marginal chain as it stands (new or restored) as a chain of the front
// end, on its data `y`.
chain wrap_marginal(const arma::vec& y, marginal_chain m);

// Sizes the scratch space and derived tables of a chain whose state is set.
void prepare_scratch(chain& c);

// Runs up to `iterations` more iterations, never past args.n_iter; returns
// the number run.
std::int32_t advance(chain& c, std::int32_t iterations);

// Whether two chains' label sweeps can run together (paired_draws_fit):
// distinct chains of the same sampler with the same number of components.
bool can_advance_together(const chain& a, const chain& b);

// Advances two chains by up to `iterations` each, as advance() would one
// after the other, and returns the number each ran.  While both have
// iterations left, their passes over the observations run together, and
// their label sweeps in about the time of one (label_sweeps_together).  The
// chains are the same, number for number, as when advanced alone.
std::pair<std::int32_t, std::int32_t> advance_together(
    chain& a, chain& b, std::int32_t iterations);

// The samplers' results from the chain as it stands, as if its run had
// been `done` iterations long.  The accumulated probabilities are taken
// from `z_prob_sum` (the chain's own, moved in, or a copy).
mh_result mh_result_of(const chain& c, arma::mat z_prob_sum);
dirichlet_result dirichlet_result_of(const chain& c, arma::mat z_prob_sum);

// What pooling reads from the chain as it stands (chain_output.h).
chain_output output_of(const chain& c);

}  // namespace vantorel

#endif
