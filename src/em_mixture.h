// EM for a one-dimensional normal mixture with unequal variances: the runs
// from which a fit chooses where its chains start (several short runs from
// different starts, the best taken on to convergence) and with which the
// Metropolis-Hastings penalty diagnostic refits a mixture without the
// sampler's pull.
//
// The sums are the ones the package's R code used before the runs were
// compiled, in the same order and precision: column and row sums and the
// log-likelihood accumulated in extended precision (long double), the
// means' weighted sums in double, in order.  A default fit's starting
// means, and so its chains, are therefore what they were.
#ifndef VANTOREL_EM_MIXTURE_H
#define VANTOREL_EM_MIXTURE_H

#include <vector>

#include "arma_config.h"

namespace vantorel {

// Why a run stopped.  `empty`: a component's summed responsibility fell
// below the smallest size allowed; `not_finite`: the next step's
// log-likelihood would not be finite.
enum class em_stop { converged, max_steps, empty, not_finite };

// "converged", "max_steps", "empty" or "not_finite".
const char* em_stop_name(em_stop stop);

// The responsibilities (n x k, rows summing to 1) of each value under a
// mixture, and the log-likelihood without its constant term
// (-n log(2 pi) / 2).  Each row is normalised after shifting its log terms
// by the largest, so that a value far from every component keeps a finite
// log density.  A row whose terms are all -Inf has log density -Inf and NaN
// responsibilities; a NaN term makes its row NaN.
struct em_e_result {
  arma::mat resp;
  double loglik;
};

em_e_result em_e_step(const arma::vec& x, const arma::vec& weights,
                      const arma::vec& means, const arma::vec& vars);

// A run: the parameters of its last complete step (unset when `steps` is
// 0, a run that degenerated at once or was allowed no step), the
// responsibilities and log-likelihood at them (those it was given and -Inf
// when `steps` is 0) and why it stopped.
struct em_run {
  arma::vec weights;
  arma::vec means;
  arma::vec vars;
  arma::mat resp;
  double loglik;
  int steps;
  em_stop stop;
};

// EM from the responsibilities `resp` (n x k: a hard partition, or those of
// given parameters from em_e_step()).  Each step is an M step (weights,
// means, and variances of at least `var_floor`) followed by an E step; the
// run stops after `max_steps` steps, once the log-likelihood rises by less
// than `tolerance` per value, or when it degenerates (a component's summed
// responsibility below `min_size`, a log-likelihood that is not finite).
em_run em_mixture(const arma::vec& x, const arma::mat& resp, double var_floor,
                  int max_steps, double tolerance, double min_size);

// One run from each of `starts` with the same settings, on at most
// `threads` threads (1: on the calling thread).  Each run is em_mixture()'s
// for its start, whatever the threads.  An exception thrown by a run is
// rethrown here after every thread has ended.
std::vector<em_run> em_mixtures(const arma::vec& x,
                                const std::vector<arma::mat>& starts,
                                double var_floor, int max_steps,
                                double tolerance, double min_size,
                                unsigned threads);

}  // namespace vantorel

#endif
