// The checks of a state from outside: every field's type, shape and range
// in the order of the field table (chain_state_fields.h), then the
// invariants that tie fields together.  The first that fails is refused
// with a state_error naming the field, so that a state that would make the
// chain go wrong, or its results say what is not so, is never restored.
#ifndef VANTOREL_CHAIN_STATE_CHECKS_H
#define VANTOREL_CHAIN_STATE_CHECKS_H

#include <cstdint>
#include <stdexcept>
#include <string>

#include "arma_config.h"
#include "chain.h"
#include "chain_snapshot.h"

namespace vantorel {

class state_error : public std::invalid_argument {
 public:
  state_error(std::string field, const std::string& message)
      : std::invalid_argument(message), field_(std::move(field)) {}
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

// What the checks establish about a state, from its fields.
struct state_context {
  sampler_kind kind = sampler_kind::metropolis;
  arma::uword n = 0, k = 0;
  std::int32_t base = 0;  // label of component 0
  std::int32_t n_iter = 0, burnin = 0, thin = 0, done = 0;
  bool pointwise = false, align = false;
  std::int64_t first_kept = 0;  // first kept iteration, max(burnin, 0)
  std::int64_t kept = 0;        // kept iterations among those done
  std::int64_t draws = 0;       // recorded draws among those done
  // Marginal chains: whether started, whether probabilities are kept, the
  // warm-up proposals in the window and the mode search's notes.
  bool started = false, probabilities = false;
  std::int64_t window = 0, notes = 0;
};

// Checks a state for restoring on data `y` (which the caller has checked:
// finite, with a positive finite standard deviation); returns what it
// established, or throws state_error.
state_context check_state(const arma::vec& y, const chain_snapshot& s);

// Why a chain on data `y` with initial means `mu_init` would not keep
// finite, meaningful numbers, or "" when it would.  The priors and floors
// of the samplers are fixed numbers (a prior sd of 1 on each mean, sd
// floors of 0.1 and 0.2) and every label score below -1e100 counts as
// none: data whose spread is far from unit scale, or far from the means,
// give scores that all fall below it (and probabilities of 0 / 0), or sums
// of squares that overflow.  So the sample sd of y must be from 1e-40 to
// 1e100, and every |y_i - mu_k| at most 1e40 of it; fit_mixture()'s
// standardised data are far inside.
std::string scale_fault(const arma::vec& y, const arma::vec& mu_init);

// Kept iterations among the first `done` with burn-in `burnin`, and the
// draws recorded among them every `thin`-th.
std::int64_t kept_among(std::int32_t done, std::int32_t burnin);
std::int64_t draws_among(std::int64_t kept, std::int32_t thin);

}  // namespace vantorel

#endif
