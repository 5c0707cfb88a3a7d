// The posterior mode of the marginal sampler's target and the normal
// approximation there, from which the sampler's first proposal is made.
//
// EM steps from the chain's start move into the basin of a mode (each is
// one pass: the responsibilities' sums give the next weights, means and
// sds in closed form, the priors' pseudo-counts included); Newton steps in
// the unconstrained coordinates then settle on the mode of the target
// itself, log-Jacobian included, and give the Hessian there, by
// differences of the analytic gradient.
#ifndef VANTOREL_MARGINAL_MODE_H
#define VANTOREL_MARGINAL_MODE_H

#include <cstdint>
#include <string>
#include <vector>

#include "arma_config.h"
#include "marginal_density.h"

namespace vantorel {

struct mode_options {
  // Above this many observations the search starts on a subsample of
  // about this many (every step-th, weighted to stand for all), whose mode
  // lies close to the full data's; a few Newton steps on all of them
  // follow.
  arma::uword subsample_size = 20000;
  std::int32_t max_em = 50;
  std::int32_t max_newton = 25;
  // EM stops once an iteration raises the log posterior by less.
  double em_tolerance = 1e-3;
};

// Something about the mode worth telling the user, with the component it
// concerns (-1 for the whole fit).
struct mode_note {
  std::int32_t component;
  std::string what;
};

struct mode_result {
  arma::vec theta;
  double log_post = 0.0;
  arma::mat cov;   // inverse of the negative Hessian (regularised if need be)
  std::int32_t passes = 0;
  std::int32_t em_steps = 0, newton_steps = 0;
  bool hessian_ok = false;
  std::vector<double> count;  // expected members at the mode
  std::vector<mode_note> notes;
};

// One EM step from theta (in place).  Returns the log posterior at the
// theta it started from.
double em_step(const pass_data& data, const mixture_prior& prior,
               arma::vec& theta, density_work& work);

// Hessian of the log posterior by forward differences of the gradient
// (given at theta), symmetrised: one pass per coordinate.
arma::mat hessian_at(const pass_data& data, const mixture_prior& prior,
                     const arma::vec& theta, const arma::vec& grad,
                     density_work& work, std::int32_t& passes);

// The mode from `start`.  Throws std::invalid_argument when the start has
// zero posterior density.
mode_result find_mode(const pass_data& data, const mixture_prior& prior,
                      const arma::vec& start, density_work& work,
                      const mode_options& options = mode_options());

}  // namespace vantorel

#endif
