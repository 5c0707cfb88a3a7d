// The label sweeps of the two samplers: every observation's label redrawn
// in turn from its scores, with the membership counts following each
// change, and the probabilities of kept iterations added to z_prob_sum.
//
// The draws, their order and every rounding are those of the plain
// recounting algorithm, so the chain is the same number for number; how
// the work is laid out for speed is described in label_sweeps.cpp.
#ifndef VANTOREL_LABEL_SWEEPS_H
#define VANTOREL_LABEL_SWEEPS_H

#include <cstdint>
#include <vector>

#include "arma_config.h"
#include "exponential.h"
#include "random.h"
#include "core_types.h"

namespace vantorel {

// Scratch space of a label sweep.
struct label_sweep_work {
  // Observations whose label-independent score terms are computed together.
  static constexpr arma::uword block = 64;
  // Per observation: the scores, their exponentials (then, for MH, the
  // probabilities) and the running sums of either.
  std::vector<double> log_weight, log_sigma, score, expo, run;
  // Per block: the scores' label-independent terms, component-major
  // (component c at c * block); the uniforms; the last block's
  // observations padded to a full block.
  std::vector<double> data_score, uniforms, tail;
  // Labels changed in the last sweep (none before the first).
  arma::uword moved = 0;
  // Exponentials by fused_exp inlined, or by std::exp: the same numbers;
  // the first where this machine allows it.
  bool use_fused_exp = fused_exp_usable();
  explicit label_sweep_work(arma::uword k)
      : log_weight(k), log_sigma(k), score(k), expo(k), run(k),
        data_score(block * k), uniforms(block), tail(block) {}
};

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

// One chain's label sweep as a value: what the two sweeps above take.  An
// MH sweep has `weights` and no `log_count_alpha`; a Dirichlet sweep the
// reverse.
struct label_sweep_task {
  const arma::vec& y;
  const arma::vec& mu;
  const arma::vec& sigma;
  const arma::vec* weights;                     // MH
  const std::vector<double>* log_count_alpha;   // Dirichlet
  bool kept;
  mt19937& rng;
  labels& z;
  member_counts& counts;
  arma::mat& z_prob_sum;
  label_sweep_work& work;
};

// The sweep of either sampler.
void label_sweep(const label_sweep_task& t);

// Whether sweeps of k components with these two works can be paired: the
// fused exponential on both, and a number of components the paired draws
// are compiled for (1 to 12).
bool paired_draws_fit(const label_sweep_work& a, const label_sweep_work& b,
                      arma::uword k);

// Whether two sweeps can run together: the same sampler and number of
// components, paired_draws_fit, and nothing written shared.
bool can_sweep_together(const label_sweep_task& a, const label_sweep_task& b);

// Two chains' label sweeps at once, side by side in the two lanes of the
// CPU's vector registers (label_sweeps_paired.cpp): each chain's draw waits
// for its previous observation's label, and the two do not wait for each
// other, so both take about the time of one.  Every number of either chain
// is the one its sweep alone gives.  Sweeps that cannot run together run
// one after the other.
void label_sweeps_together(const label_sweep_task& a,
                           const label_sweep_task& b);

}  // namespace vantorel

#endif
