// What one chain's label sweep takes: its data, parameters, generator,
// labels, counts and sums, and its scratch space.  Shared by the sweeps of
// one chain (label_sweeps.h), their block layout (label_sweep_blocks.h) and
// their draws (label_sweep_draws.h).
#ifndef VANTOREL_LABEL_SWEEP_TASK_H
#define VANTOREL_LABEL_SWEEP_TASK_H

#include <cstdint>
#include <vector>

#include "arma_config.h"
#include "core_types.h"
#include "exponential.h"
#include "random.h"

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

// One chain's label sweep as a value.  An MH sweep has `weights` and no
// `log_count_alpha`; a Dirichlet sweep the reverse.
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

}  // namespace vantorel

#endif
