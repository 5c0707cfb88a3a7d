#include "float_model.h"

#include "sampler_setup.h"

#include <stdexcept>
#include <utility>

#include "arma_errors.h"
#include "model_constants.h"
#include "sample_sd.h"

namespace vantorel {

// The parameter record of the Dirichlet sampler is K x 3 x n_kept with
// n_kept taken as an unsigned slice count.  The record itself is reduced to
// running sums (see the sweep), but a record that 32-bit sizes cannot hold
// is refused exactly as the dense record would be refused.
bool parameter_record_fits(arma::uword k, std::int32_t n_kept) {
  const double rows = static_cast<double>(k);
  const double slices = static_cast<double>(static_cast<std::uint32_t>(n_kept));
  const bool large = rows > 0x0FFF || slices > 0xFF;
  return !(large && rows * 3.0 * slices > 4294967295.0);
}

namespace {

void check_parameter_record_size(arma::uword k, std::int32_t n_kept) {
  if (!parameter_record_fits(k, n_kept)) arma_errors::cube_too_large();
}

}  // namespace

labels initial_labels(arma::uword n, arma::uword k,
                                       std::int32_t label_base, mt19937& rng,
                                       const entropy_source& entropy) {
  labels z(n, arma::fill::zeros);
  const arma::uword block_size = n / k > 1 ? n / k : 1;
  arma::uword i = 0;
  for (arma::uword c = 0; c < k; ++c) {
    for (arma::uword b = 0; b < block_size && i < n; ++b) {
      z[i++] = static_cast<std::int32_t>(c) + label_base;
    }
  }
  const std::int32_t last = static_cast<std::int32_t>(k - 1) + label_base;
  for (; i < n; ++i) z[i] = uniform_int(rng, label_base, last);

  // The shuffle generator is seeded even when no shuffle draw follows (n = 1).
  mt19937 shuffle_rng;
  seed_generator(shuffle_rng, entropy());
  for (arma::uword j = n; j-- > 1;) {
    const std::int32_t r =
        uniform_int(shuffle_rng, 0, static_cast<std::int32_t>(j));
    std::swap(z[j], z[static_cast<arma::uword>(r)]);
  }
  return z;
}

chain_state setup_chain(const arma::vec& y, const arma::vec& mu_init,
                        const chain_args& args, const sampler_traits& traits,
                        const entropy_source& entropy) {
  const arma::uword k = mu_init.n_elem;
  const arma::uword n = y.n_elem;
  // Without a component there is no block size and nothing to sample.
  if (k == 0) {
    throw std::invalid_argument(
        "mu_init has no elements: at least one component mean is needed");
  }
  // Labels k + 1 and the component count returned to R are 32-bit signed.
  if (k > 2147483646u) {
    throw std::invalid_argument(
        "mu_init has too many elements: at most 2147483646 components");
  }

  chain_state s;
  s.n_kept = kept_count(args.n_iter, args.burnin);
  seed_generator(s.rng, args.seed);
  s.std_normal = normal_variate{};
  s.z_prob_sum.zeros(n, k);
  if (traits.keeps_parameter_trace) check_parameter_record_size(k, s.n_kept);
  s.mu = mu_init;

  // The deviation of an empty vector is 0 (in Armadillo of this vintage
  // and in sample_sd); the samplers refuse it with the text newer
  // Armadillo versions raise.
  if (n == 0) arma_errors::stddev_of_empty();
  const double sd_y = sample_sd(y.memptr(), n);

  s.sigma.set_size(k);
  s.sigma.fill(traits.sigma_factor * sd_y);
  s.weights.set_size(k);
  s.weights.fill(1.0 / static_cast<double>(k));
  s.z = initial_labels(n, k, traits.label_base, s.rng, entropy);
  return s;
}

}  // namespace vantorel
