/*
 * Tests the fields of a prior in a fixed order and throws on the first unusable one, with the
 * field's name in the message.
 */
#include "float_model.h"

#include "mixture_prior.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace vantorel {

namespace {

void require(bool ok, const char* field, const char* what) {
  if (!ok) {
    throw std::invalid_argument(std::string("prior: `") + field + "` must be " +
                                what);
  }
}

// The finiteness test is there for infinity, which would pass x > 0; NaN fails both tests.
bool positive(double x) { return std::isfinite(x) && x > 0.0; }

}  // namespace

void check_prior(const mixture_prior& prior) {
  require(prior.mean_centres.n_elem > 0, "mean_centres",
          "at least one number");
  require(prior.mean_centres.is_finite(), "mean_centres", "finite");
  require(positive(prior.mean_sd), "mean_sd", "finite and positive");
  require(positive(prior.precision_shape), "precision_shape",
          "finite and positive");
  require(positive(prior.precision_rate), "precision_rate",
          "finite and positive");
  // Zero passes here, unlike for the scales: it leaves the sds untruncated.
  require(std::isfinite(prior.sd_floor) && prior.sd_floor >= 0.0, "sd_floor",
          "finite and not negative");
  require(positive(prior.alpha), "alpha", "finite and positive");
}

}  // namespace vantorel
