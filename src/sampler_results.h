// The two samplers' results after the last iteration, as the core hands
// them to the code that builds their R lists (result_lists.h).
#ifndef VANTOREL_SAMPLER_RESULTS_H
#define VANTOREL_SAMPLER_RESULTS_H

#include "arma_config.h"
#include "summaries.h"

namespace vantorel {

struct mh_result {
  arma::mat z_probs;
  group_statistics groups;
  arma::vec mean_acceptance;
};

struct dirichlet_result {
  arma::mat z_probs;
  group_statistics groups;
  arma::vec assignment_confidence;
  arma::vec posterior_means;
  arma::vec posterior_sds;
  arma::vec posterior_weights;
  arma::vec mean_acceptance;
};

}  // namespace vantorel

#endif
