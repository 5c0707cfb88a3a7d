// Reductions made after the last iteration: averaged assignment
// probabilities, hard assignments, statistics of the assigned groups and the
// posterior parameter means.
#ifndef VANTOREL_SUMMARIES_H
#define VANTOREL_SUMMARIES_H

#include <cstdint>
#include <vector>

#include "arma_config.h"
#include "core_types.h"

namespace vantorel {

// Statistics of the data assigned to each component, one value per
// component: the number of observations, their smallest, largest and mean
// value, and the centre of the fullest bin of a 3 to 20 bin histogram.  A
// component without observations has count 0 and NaN for the values.
struct component_statistics {
  std::vector<arma::uword> count;
  arma::vec min, max, mean, mode;
};

// The per-observation columns of the samplers' result lists: each
// observation's group and the statistics of its group.
struct group_statistics {
  arma::Col<std::int32_t> assigned_group;  // 1..K
  arma::vec min_assigned;
  arma::vec max_assigned;
  arma::vec mean_assigned;
  arma::vec mode_assigned;
};

// Divides the accumulated probabilities by the number of kept iterations,
// whatever number of accumulations took place (0 gives NaN).
void average_probabilities(arma::mat& z_prob_sum, std::int32_t n_kept);

// 1-based column of each row's largest entry (the first on ties; a NaN
// never replaces the running best) and, when `confidence` is given, that
// entry itself.
labels hard_assignment(const arma::mat& z_probs, arma::vec* confidence);

// The statistics of the data in each of k groups; groups[i] (1..k) is the
// group of y[i].
component_statistics summarise_components(const arma::vec& y,
                                          const labels& groups, arma::uword k);

// The statistics of each observation's group, one column per statistic, as
// the result lists carry them.
group_statistics per_observation(const labels& groups,
                                 const component_statistics& stats);

// Both: the result lists' group statistics of y.
group_statistics summarise_groups(const arma::vec& y, const labels& groups,
                                  arma::uword k);

// The histogram mode of one group's values, exposed for checking.
double histogram_mode(const double* values, arma::uword count);

}  // namespace vantorel

#endif
