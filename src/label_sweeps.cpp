// The label sweep of one chain: its blocks of observations in order
// (label_sweep_blocks.h), each drawn by label_sweep_draws.h.
#include "float_model.h"

#include "label_sweeps.h"

#include <cmath>

#include "label_sweep_blocks.h"
#include "label_sweep_draws.h"

namespace vantorel {

namespace {

// Each block is drawn in full before the next is taken, because a label's scores use the counts
// left by all the labels before it.
void sweep_alone(const label_sweep_task& t) {
  sweep_blocks_detail::sweep_blocks blocks(t);
  while (blocks.more()) draw_block_alone(t, blocks.next());
}

}  // namespace

void mh_label_sweep(const arma::vec& y, const arma::vec& mu,
                    const arma::vec& sigma, const arma::vec& weights,
                    bool kept, mt19937& rng, labels& z,
                    member_counts& counts, arma::mat& z_prob_sum,
                    label_sweep_work& work) {
  // Non-null weights with a null count table mark the task as MH; the task only refers to the
  // arguments.
  sweep_alone(label_sweep_task{y, mu, sigma, &weights, nullptr, kept, rng, z,
                               counts, z_prob_sum, work});
}

std::vector<double> log_count_table(arma::uword n, double alpha) {
  std::vector<double> table(n);
  for (arma::uword c = 0; c < n; ++c) {
    // The count itself is the index: with alpha 0.5, table[2] is log(2.5), about 0.916. An alpha
    // of 0 would make table[0] minus infinity.
    table[c] = std::log(static_cast<double>(c) + alpha);
  }
  return table;
}

void dirichlet_label_sweep(const arma::vec& y, const arma::vec& mu,
                           const arma::vec& sigma,
                           const std::vector<double>& log_count_alpha,
                           bool kept, mt19937& rng, labels& z,
                           member_counts& counts,
                           arma::mat& z_prob_sum, label_sweep_work& work) {
  // The table is indexed by the other members' count, so it needs at least as many entries as y.
  sweep_alone(label_sweep_task{y, mu, sigma, nullptr, &log_count_alpha, kept,
                               rng, z, counts, z_prob_sum, work});
}

void label_sweep(const label_sweep_task& t) { sweep_alone(t); }

}  // namespace vantorel
