// The label sweeps of the two samplers: every observation's label redrawn
// in turn from its scores, with the membership counts following each
// change, and the probabilities of kept iterations added to z_prob_sum.
//
// The draws, their order and every rounding are those of the plain
// recounting algorithm, so the chain is the same number for number; how
// the work is laid out for speed is described in label_sweep_blocks.h and
// label_sweep_draws.cpp.
#ifndef VANTOREL_LABEL_SWEEPS_H
#define VANTOREL_LABEL_SWEEPS_H

#include <cstdint>
#include <vector>

#include "arma_config.h"
#include "label_sweep_task.h"
#include "random.h"
#include "core_types.h"

namespace vantorel {

// MH label sweep: weights times normal density times
// exp(-crowding_penalty per other member).  Labels 1..K; counts follow every change.
void mh_label_sweep(const arma::vec& y, const arma::vec& mu,
                    const arma::vec& sigma, const arma::vec& weights,
                    bool kept, mt19937& rng, labels& z,
                    member_counts& counts, arma::mat& z_prob_sum,
                    label_sweep_work& work);

// log(c + alpha) for every count c an observation can see (0 .. n - 1).
std::vector<double> log_count_table(arma::uword n, double alpha);

// Dirichlet label sweep: (other members + alpha) times normal density.
// Labels 0..K-1; counts follow every change.
void dirichlet_label_sweep(const arma::vec& y, const arma::vec& mu,
                           const arma::vec& sigma,
                           const std::vector<double>& log_count_alpha,
                           bool kept, mt19937& rng, labels& z,
                           member_counts& counts,
                           arma::mat& z_prob_sum, label_sweep_work& work);

// The sweep of either sampler.
void label_sweep(const label_sweep_task& t);

// Whether sweeps of k components with these two works can be paired: the
// fused exponential on both, and a number of components the paired draws
// are compiled for (1 to 12).
bool paired_draws_fit(const label_sweep_work& a, const label_sweep_work& b,
                      arma::uword k);

// Whether two sweeps can run together: the same sampler and number of
// components, and nothing written shared.
bool can_sweep_together(const label_sweep_task& a, const label_sweep_task& b);

// Two chains' label sweeps at once, side by side in the two lanes of the
// CPU's vector registers where paired_draws_fit (label_sweeps_paired.cpp):
// each chain's draw waits for its previous observation's label, and the two
// do not wait for each other, so both take about the time of one.  Every
// number of either chain is the one its sweep alone gives.  Where the lanes
// do not fit, the blocks of the two are drawn in turn, one chain's at a
// time; sweeps that cannot run together run one after the other.
void label_sweeps_together(const label_sweep_task& a,
                           const label_sweep_task& b);

}  // namespace vantorel

#endif
