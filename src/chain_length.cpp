#include "float_model.h"

#include "chain_length.h"

#include <stdexcept>
#include <string>

#include "sampler_setup.h"

namespace vantorel {

void raise_planned_iterations(chain& c, std::int32_t n_iter) {
  if (n_iter < c.args.n_iter) {
    throw std::invalid_argument(
        "`n_iter` must be at least the chain's " +
        std::to_string(c.args.n_iter) + " planned iterations, not " +
        std::to_string(n_iter));
  }
  const std::int32_t n_kept = kept_count(n_iter, c.args.burnin);
  if (c.kind == sampler_kind::dirichlet &&
      !parameter_record_fits(c.mu_init.n_elem, n_kept)) {
    throw std::invalid_argument(
        "`n_iter` = " + std::to_string(n_iter) +
        " is too many for a Dirichlet chain with " +
        std::to_string(c.mu_init.n_elem) +
        " components: its parameter record would not fit 32-bit sizes");
  }
  c.args.n_iter = n_iter;
  c.state.n_kept = n_kept;
  // Nothing a marginal chain does depends on its planned length: warm-up
  // and its refits are fixed by the warm-up's length alone.
  if (c.kind == sampler_kind::marginal) c.marginal.args.n_iter = n_iter;
}

}  // namespace vantorel
