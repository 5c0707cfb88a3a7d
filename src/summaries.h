// Reductions made after the last iteration: averaged assignment
// probabilities, hard assignments, statistics of the assigned groups and the
// posterior parameter means.
#ifndef VANTOREL_SUMMARIES_H
#define VANTOREL_SUMMARIES_H

#include <cstdint>

#include "arma_config.h"
#include "core_types.h"

namespace vantorel {

// Per-observation statistics of the assigned groups.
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
labels hard_assignment(const arma::mat& z_probs,
                                        arma::vec* confidence);

// Statistics of the data in each assigned group, written for every
// observation of the group: smallest, largest and mean value, and the centre
// of the fullest bin of a 3 to 20 bin histogram.
group_statistics summarise_groups(const arma::vec& y,
                                  const arma::Col<std::int32_t>& groups,
                                  arma::uword k);

// The histogram mode of one group's values, exposed for checking.
double histogram_mode(const double* values, arma::uword count);

}  // namespace vantorel

#endif
