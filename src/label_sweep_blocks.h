// The block layout shared by the label sweeps of one chain
// (label_sweeps.cpp, label_sweep_draws.cpp) and of two chains at once
// (label_sweeps_paired.cpp).
//
// Observations go in blocks of 64: the score terms that do not depend on
// the labels and the uniforms are computed for a whole block first, in
// vectorised loops; then the draws run one observation at a time.
#ifndef VANTOREL_LABEL_SWEEP_BLOCKS_H
#define VANTOREL_LABEL_SWEEP_BLOCKS_H

#include <cstdint>

#include "arma_config.h"
#include "label_sweep_task.h"

namespace vantorel {
namespace sweep_blocks_detail {

constexpr arma::uword block = label_sweep_work::block;

// How a sweep's draws update the counts.
//
// The next observation's scores read the counts.  When most labels stay
// (`if_moved`), updating the counts only on a change makes that dependence
// a branch the CPU predicts right most of the time and looks past.  When
// labels change often, mispredicting that branch costs more than waiting
// for the counts, so the update is made every time: one less and one more
// in the same place when the label stays.  The counts are the same either
// way; `moved` (labels changed in the sweep) tells the next sweep which way
// to go.
struct relabel_policy {
  bool if_moved;
  arma::uword moved;
};

// Counts are updated only on a change while fewer than 35% of the last
// sweep's labels moved; around that share both ways cost about the same.
constexpr double moved_share_limit = 0.35;

// What the draws of one block read and write.
struct block_view {
  arma::uword len;          // observations in the block
  const double* data;       // label-independent score terms, component-major
  const double* uniforms;   // one per observation
  const double* log_count_alpha;  // Dirichlet: log(c + alpha) by count c
  arma::uword* counts;      // members of each component
  std::int32_t* z;          // the block's labels
  double* score;            // per observation: scores,
  double* e;                // their exponentials (MH: then probabilities)
  double* run;              // and the running sums of either
  double* sums;             // the block's first row of z_prob_sum, or null
  arma::uword n;            // rows of z_prob_sum
  relabel_policy* policy;
};

// One chain's label sweep, a block at a time: next() computes the block's
// label-independent score terms and takes its uniforms (the label draws
// are a sweep's only draws, so they are taken ahead in the same order),
// and returns what the block's draws need.  The number of labels moved is
// kept in the sweep's work when the sweep ends.
class sweep_blocks {
 public:
  explicit sweep_blocks(const label_sweep_task& t);
  sweep_blocks(const sweep_blocks&) = delete;
  sweep_blocks& operator=(const sweep_blocks&) = delete;
  ~sweep_blocks();

  bool more() const { return first_ < n_; }
  block_view next();

  // The share of labels the chain's last sweep moved.
  double moved_share() const { return share_; }

  // How the draws from here on update the counts: only on a change, or
  // (false) on every draw.
  void update_if_moved(bool if_moved) { policy_.if_moved = if_moved; }

  // Back to the way chosen from the chain's last sweep.
  void usual_updates() { policy_.if_moved = if_moved_; }

 private:
  const label_sweep_task& t_;
  arma::uword n_;
  arma::uword first_ = 0;
  double share_;
  bool if_moved_;
  relabel_policy policy_;
};

}  // namespace sweep_blocks_detail
}  // namespace vantorel

#endif
