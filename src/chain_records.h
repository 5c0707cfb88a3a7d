// What a chain records besides the averages: the trace of its kept
// iterations (weights, means, sds, the observed-data log-likelihood and the
// number of non-empty components), per-observation sums from which WAIC is
// computed, and the labelling in which the averages are taken.
//
// None of this draws a random number or changes the chain's state, so a
// chain with records is the same chain as one without.
#ifndef VANTOREL_CHAIN_RECORDS_H
#define VANTOREL_CHAIN_RECORDS_H

#include <cstdint>
#include <vector>

#include "arma_config.h"
#include "core_types.h"

namespace vantorel {

// One entry per recorded draw; the K-vectors of a draw are stored one after
// the other (draw d, component k at d * K + k).
struct chain_trace {
  std::vector<std::int32_t> iteration;  // 0-based iteration of the draw
  std::vector<double> weights, means, sds;
  std::vector<double> log_lik;
  std::vector<std::int32_t> non_empty;
};

// Per observation i, over the recorded draws s of log p_is, the log of the
// mixture density at y_i: the sum of p_is, kept as exp(shift_i) times
// density_sum_i so that tiny densities neither underflow nor lose digits
// (the shift is the first draw's log density, moved up when a later one
// is far larger), and the mean and the sum of squared deviations of
// log p_is (Welford's updates).  Empty when the chain keeps no such sums.
struct pointwise_sums {
  std::int32_t draws = 0;
  arma::vec density_shift;
  arma::vec density_sum;
  arma::vec mean_log_density;
  arma::vec sq_dev_log_density;
};

// log of the sum of the densities of observation i over the draws.
double log_sum_density(const pointwise_sums& p, arma::uword i);

// log of sum_k w_k N(y_i; mu_k, sigma_k) for every observation into `out`
// (normal constant included), and their sum.
double log_mixture_density(const arma::vec& y, const arma::vec& weights,
                           const arma::vec& mu, const arma::vec& sigma,
                           std::vector<double>& out);

// Adds one draw's log densities to the per-observation sums.
void add_pointwise(const std::vector<double>& log_density, pointwise_sums& p);

// The labelling in which a chain's averages and records are taken: chain
// component c stands for reference component order[c].  With alignment the
// reference numbers the components by their current means, smallest first
// (ties by index, NaN last); without, order is the identity.
using component_order = std::vector<arma::uword>;

component_order identity_order(arma::uword k);
component_order order_by_means(const arma::vec& mu);
bool is_permutation(const component_order& order);

// The accumulated probabilities are held in chain order (column c holds the
// sums of reference component order[c]), so the label sweep adds to them
// as it always does.  When the order changes the columns are moved with it.
void reorder_columns(arma::mat& sums, const component_order& from,
                     const component_order& to);

// Columns of chain-ordered sums put in reference order.
arma::mat in_reference_order(const arma::mat& sums,
                             const component_order& order);

// Appends one draw, its K-vectors put in reference order.
void record_draw(std::int32_t iteration, const arma::vec& weights,
                 const arma::vec& mu, const arma::vec& sigma,
                 const component_order& order, double log_lik,
                 const member_counts& counts, chain_trace& trace);

}  // namespace vantorel

#endif
