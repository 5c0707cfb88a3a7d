// One pass over the observations for the marginal sampler: for a given
// set of component values (mixture_theta.h), the observed-data
// log-likelihood sum_i log sum_k w_k N(y_i; mu_k, sigma_k), and with it,
// as asked, the sums the gradient needs and each observation's
// responsibilities p(z_i = k | theta, y_i) and log density.
//
// With r_ik the responsibilities and d_ik = (y_i - mu_k) / sigma_k the
// pass returns, per component, count_k = sum_i r_ik, first_k = sum_i r_ik
// d_ik and second_k = sum_i r_ik d_ik^2; the gradient of the
// log-likelihood follows from them (marginal_density.h).
//
// The numbers do not depend on the CPU, the vector width or how the
// observations are split: the exponentials and logarithms are our own
// (lane_math.h), every lane does the same operations, and every sum is
// taken in a fixed shape, lane by lane over a span of `pass_span`
// observations, the lanes then added pairwise, and the spans' totals added
// in order.  A span is the unit a future split of one pass over threads
// would hand out.
#ifndef VANTOREL_MARGINAL_PASS_H
#define VANTOREL_MARGINAL_PASS_H

#include <vector>

#include "arma_config.h"
#include "mixture_theta.h"

namespace vantorel {

constexpr arma::uword pass_block = 64;    // observations per block
constexpr arma::uword pass_span = 4096;   // observations per partial sum

// The observations, padded with copies of the first to a multiple of the
// lane count, so whole lanes can be loaded; the padding never counts.
struct pass_data {
  std::vector<double> y;
  arma::uword n = 0;
  // The log-likelihood counts this many times in the target: 1, or n / m
  // for a subsample of m observations standing for all n.
  double likelihood_weight = 1.0;
};

pass_data make_pass_data(const arma::vec& y);

// One observation in every `step` (n / step of them), weighted to stand
// for all.
pass_data subsample(const pass_data& data, arma::uword step);

struct pass_sums {
  double log_lik = 0.0;
  std::vector<double> count, first, second;
};

// What a pass writes besides the log-likelihood.
struct pass_request {
  bool moments = false;           // count, first and second
  double* resp = nullptr;         // n x K, column-major, if not null
  double* log_density = nullptr;  // n, if not null
};

// Scratch space of the pass, sized on first use.
struct pass_work {
  std::vector<double> block;      // scores, then exponentials: K x block
  std::vector<double> distance;   // d_ik: K x block
  std::vector<double> partial;    // per span: 1 + 3K totals
};

enum class pass_kernel { automatic, generic, avx2 };

// Whether the AVX2 kernel can run here (x86-64 with AVX2).
bool avx2_kernel_available();

// Runs one pass.  Throws std::invalid_argument if the values are not
// valid.  `kernel` picks the compiled variant (the same numbers either
// way; tests compare them).
void run_pass(const pass_data& data, const component_values& v,
              const pass_request& request, pass_work& work, pass_sums& out,
              pass_kernel kernel = pass_kernel::automatic);

}  // namespace vantorel

#endif
