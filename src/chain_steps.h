// The steps of a chain's iteration other than the label sweeps
// (label_sweeps.h): the mean step, the MH repair, weights and sd refresh,
// and the Dirichlet weight and sd draws.
//
// Membership counts are kept up to date as labels change instead of being
// recounted from the labels, and values that stay fixed within a sweep are
// computed once; the draws, their order and every rounding are those of the
// plain recounting algorithm, so the chain is the same number for number.
#ifndef VANTOREL_SWEEP_STEPS_H
#define VANTOREL_SWEEP_STEPS_H

#include <cstdint>
#include <vector>

#include "arma_config.h"
#include "core_types.h"
#include "random.h"

namespace vantorel {

// Number of observations carrying each label, label k + base at index k.
member_counts count_members(const labels& z, std::int32_t base,
                                       arma::uword k);

// How the samplers' mean steps differ.
struct mean_step_rules {
  // MH: a component without members draws no uniform and keeps its mean.
  bool skip_empty;
};

// Scratch space of the mean step, sized once per call.
struct mean_step_work {
  std::vector<double> proposal, uniform, denominator, data_term;
  explicit mean_step_work(arma::uword k)
      : proposal(k), uniform(k), denominator(k), data_term(k) {}
};

// One random-walk Metropolis step per component mean.  The draws of all
// components are made first, in the samplers' order (none depends on an
// acceptance), so one pass over the observations serves every component.
// Adds 1.0 to accept_count[k] for each acceptance when accept_count is
// given.
void mean_step(const arma::vec& y, const labels& z, std::int32_t base,
               const member_counts& counts,
               const arma::vec& mu_init, const arma::vec& sigma,
               double proposal_sd, mean_step_rules rules, mt19937& rng,
               normal_variate& std_normal, arma::vec& mu,
               mean_step_work& work, double* accept_count);

// The mean step in its three parts, so that two chains' passes over their
// observations can run in one loop: the draws (proposals, denominators and
// uniforms into the work), the data terms of every component from one
// pass, and the acceptance tests.
void mean_step_draws(const member_counts& counts, const arma::vec& sigma,
                     double proposal_sd, mean_step_rules rules, mt19937& rng,
                     normal_variate& std_normal, const arma::vec& mu,
                     mean_step_work& work);

struct mean_data_pass {
  const arma::vec& y;
  const labels& z;
  std::int32_t base;
  const arma::vec& mu;  // the current means
  mean_step_work& work;
};

void mean_data_terms(const mean_data_pass& p);

// Two chains' data terms in one loop over the observations; each chain's
// sums are those of its own pass.
void mean_data_terms_together(const mean_data_pass& a,
                              const mean_data_pass& b);

void mean_step_accept(const member_counts& counts, const arma::vec& mu_init,
                      mean_step_rules rules, arma::vec& mu,
                      const mean_step_work& work, double* accept_count);

// MH: gives each empty component one observation of the largest component
// when that has at least two, then sets the weights from the counts.
void mh_repair_and_weights(labels& z, member_counts& counts,
                           arma::vec& weights);

// Sum of squared deviations from the component mean, per component, over
// the members in ascending order.
void squared_deviations(const arma::vec& y, const labels& z, std::int32_t base,
                        const arma::vec& mu, std::vector<double>& ss);

struct deviation_pass {
  const arma::vec& y;
  const labels& z;
  std::int32_t base;
  const arma::vec& mu;
  std::vector<double>& ss;
};

void squared_deviations(const deviation_pass& p);

// Two chains' squared deviations in one loop over the observations; each
// chain's sums are those of its own pass.
void squared_deviations_together(const deviation_pass& a,
                                 const deviation_pass& b);

// A standard deviation floored from below; a NaN stays NaN.
inline double floored(double sd, double floor) {
  return sd < floor ? floor : sd;
}

// MH: every component with more than 2 members takes the mean of its
// inverse-gamma full conditional as variance, with the sd floored.
void mh_sd_refresh(const arma::vec& y, const labels& z,
                   const member_counts& counts, const arma::vec& mu,
                   std::vector<double>& ss, arma::vec& sigma);

// The same from squared deviations `ss` already summed (labels 1..K).
void mh_sd_refresh_from(const member_counts& counts,
                        const std::vector<double>& ss, arma::vec& sigma);

// Dirichlet: weights drawn with concentration alpha + member count.
void dirichlet_weight_draw(const arma::vec& alpha_vec,
                           const member_counts& counts,
                           mt19937& rng, std::vector<double>& concentration,
                           arma::vec& weights);

// Dirichlet: precision of every component with more than 2 members drawn
// from its gamma full conditional, with the sd floored.
void dirichlet_sd_draw(const arma::vec& y, const labels& z,
                       const member_counts& counts,
                       const arma::vec& mu, mt19937& rng,
                       std::vector<double>& ss, arma::vec& sigma);

// The same draws from squared deviations `ss` already summed.
void dirichlet_sd_draw_from(const member_counts& counts,
                            const std::vector<double>& ss, mt19937& rng,
                            arma::vec& sigma);

}  // namespace vantorel

#endif
