// The marginal sampler's pass over the observations: our exp and log, the
// log-likelihood, responsibilities and log densities against a plain
// computation with the math library, the gradient against finite
// differences, and the same numbers from every compiled kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lane_math.h"
#include "marginal_density.h"
#include "marginal_pass.h"
#include "random.h"

namespace vantorel {
namespace {

// Checks the numerical layers under the marginal sampler from the bottom up: the exp and log for
// one value and for four lanes, the pass over the observations built on them, then the log
// posterior and its gradient built on the pass. Each layer is held against a slower computation
// that shares none of its code, or against finite differences. Parameters travel as in the
// sampler, from mixture_params through theta_of to theta, and the sd floor used there must be the
// one used to read theta back. Tolerances are for comparisons with the reference; lanes and
// kernels must agree exactly.
TEST(LaneMath, ExpAndLogWithinTwoUlpOfTheLibrary) {
  mt19937 g;
  seed_generator(g, std::uint32_t{7});
  for (int i = 0; i < 200000; ++i) {
    // x covers -708 to 708, where exp(x) is neither subnormal nor infinite.
    const double x = uniform01(g) * 1416.0 - 708.0;
    // 4.5e-16 relative is about twice the double epsilon of 2.2e-16.
    EXPECT_NEAR(lane_exp(x), std::exp(x), 4.5e-16 * std::exp(x)) << x;
    const double y = std::exp(uniform01(g) * 1400.0 - 700.0);
    // The 1e-300 keeps the tolerance above zero where the logarithm itself is 0.
    EXPECT_NEAR(lane_log(y), std::log(y), 4.5e-16 * std::fabs(std::log(y)) + 1e-300)
        << y;
  }
  EXPECT_EQ(lane_exp(0.0), 1.0);
  // The true value, about 2.0e-308, lies just below the smallest normal double; lane_exp gives 0
  // there and not a subnormal number.
  EXPECT_EQ(lane_exp(-708.5), 0.0);
  EXPECT_EQ(lane_exp(-HUGE_VAL), 0.0);
  EXPECT_EQ(lane_log(1.0), 0.0);
  // The logarithm is about 1e-15 here, so 1e-30 demands nearly full relative accuracy. A log that
  // cancels large terms near 1 would miss it by far.
  EXPECT_NEAR(lane_log(1.0 + 1e-15), std::log(1.0 + 1e-15), 1e-30);
}

TEST(LaneMath, EveryLaneGivesTheScalarResult) {
  const double x[4] = {-3.25, 0.0, 1e-9, -700.0};
  const double y[4] = {1.0, 2.5, 1e10, 3.0};
  const quad_pair e = exp_lanes(load_lanes<quad_pair>(x));
  const quad_pair l = log_lanes(load_lanes<quad_pair>(y));
  // Exact equality, so a value's result does not depend on whether it was computed alone or among
  // others, nor on the lane it fell in.
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(lane(e, j), lane_exp(x[j]));
    EXPECT_EQ(lane(l, j), lane_log(y[j]));
  }
}

struct plain_pass {
  double log_lik = 0.0;
  arma::mat resp;
  arma::vec log_density;
};

// The mixture density with the library's exp and log, in long double.
plain_pass plain(const arma::vec& y, const mixture_params& p) {
  plain_pass out;
  const arma::uword n = y.n_elem, k = p.means.n_elem;
  out.resp.set_size(n, k);
  out.log_density.set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    std::vector<long double> lp(k);
    // The largest log term is taken out before exponentiating. The sum s then contains a term
    // equal to 1 and cannot underflow, however far y[i] is from all components; top is added back
    // in the log density.
    long double top = -HUGE_VALL;
    for (arma::uword c = 0; c < k; ++c) {
      const long double d = (y[i] - p.means[c]) / p.sds[c];
      // The constant is half of log(2 pi).
      lp[c] = std::log((long double)p.weights[c]) - std::log((long double)p.sds[c]) -
              0.918938533204672741780329736406L - 0.5L * d * d;
      top = std::max(top, lp[c]);
    }
    long double s = 0;
    for (arma::uword c = 0; c < k; ++c) s += std::exp(lp[c] - top);
    for (arma::uword c = 0; c < k; ++c) out.resp(i, c) = std::exp(lp[c] - top) / s;
    out.log_density[i] = static_cast<double>(top + std::log(s));
    out.log_lik += out.log_density[i];
  }
  return out;
}

struct pass_case {
  arma::uword n, k;
};

arma::vec sample_data(arma::uword n, std::uint32_t seed) {
  mt19937 g;
  seed_generator(g, seed);
  normal_variate z;
  arma::vec y(n);
  for (arma::uword i = 0; i < n; ++i) {
    y[i] = draw(z, g, 0.0, 1.0) + static_cast<double>(i % 3) * 2.0 - 2.0;
  }
  return y;
}

// Unequal weights, means and sds, so that swapped components would show. For k = 3 the weights are
// 1, 1.5 and 2 over 4.5. For k = 1 linspace returns its upper end, giving weight 1, mean 2 and sd
// 1.3. The sds stay well above the floor, as theta_of needs.
mixture_params some_params(arma::uword k) {
  mixture_params p;
  p.weights = arma::linspace(1.0, 2.0, k);
  p.weights /= arma::accu(p.weights);
  p.means = arma::linspace(-2.5, 2.0, k);
  p.sds = arma::linspace(0.6, 1.3, k);
  return p;
}

mixture_prior prior_for(arma::uword k) {
  mixture_prior prior;
  prior.mean_centres = arma::linspace(-1.0, 1.0, k);
  return prior;
}

class PassCases : public ::testing::TestWithParam<pass_case> {};

TEST_P(PassCases, MatchesThePlainComputation) {
  const auto [n, k] = GetParam();
  const arma::vec y = sample_data(n, 11 + n);
  const mixture_params p = some_params(k);
  const mixture_prior prior = prior_for(k);
  const pass_data data = make_pass_data(y);
  component_values v;
  // The parameters go to theta and back with the same floor before the pass; a different floor on
  // the way back would shift every sd.
  values_of(theta_of(p, prior.sd_floor), k, prior.sd_floor, v);
  ASSERT_TRUE(v.valid);
  arma::mat resp(n, k);
  arma::vec log_density(n);
  pass_work work;
  pass_sums sums;
  pass_request request;
  request.moments = true;
  request.resp = resp.memptr();
  request.log_density = log_density.memptr();
  run_pass(data, v, request, work, sums);
  const plain_pass ref = plain(y, p);
  EXPECT_NEAR(sums.log_lik, ref.log_lik, 1e-12 * std::fabs(ref.log_lik));
  EXPECT_LT(arma::abs(resp - ref.resp).max(), 1e-14);
  EXPECT_LT(arma::abs(log_density - ref.log_density).max(), 1e-13);
  EXPECT_LT(arma::abs(arma::sum(resp, 1) - 1.0).max(), 1e-15);
  for (arma::uword c = 0; c < k; ++c) {
    double count = 0, first = 0, second = 0;
    for (arma::uword i = 0; i < n; ++i) {
      // first and second are moments of the standardised residual d, not of y itself.
      const double d = (y[i] - p.means[c]) / p.sds[c];
      count += ref.resp(i, c);
      first += ref.resp(i, c) * d;
      second += ref.resp(i, c) * d * d;
    }
    EXPECT_NEAR(sums.count[c], count, 1e-10);
    EXPECT_NEAR(sums.first[c], first, 1e-10);
    EXPECT_NEAR(sums.second[c], second, 1e-10);
  }
  // What is not asked for does not change what is: the log-likelihood
  // alone is the same number.
  pass_sums alone;
  // A default request asks for neither moments nor per-observation output, and so may take a
  // shorter path, but it must add up the same terms in the same order.
  run_pass(data, v, pass_request(), work, alone);
  EXPECT_EQ(alone.log_lik, sums.log_lik);
  // The kernels agree to the bit.
  if (avx2_kernel_available()) {
    arma::mat resp2(n, k);
    arma::vec log_density2(n);
    pass_request r2 = request;
    // The generic kernel writes to buffers of its own, while the AVX2 run below overwrites resp
    // and log_density. The last two comparisons are therefore between the two kernels, and the
    // checks against the plain computation have to come before this block.
    r2.resp = resp2.memptr();
    r2.log_density = log_density2.memptr();
    pass_sums generic, avx2;
    run_pass(data, v, r2, work, generic, pass_kernel::generic);
    run_pass(data, v, request, work, avx2, pass_kernel::avx2);
    EXPECT_EQ(generic.log_lik, avx2.log_lik);
    EXPECT_EQ(generic.count, avx2.count);
    EXPECT_EQ(generic.first, avx2.first);
    EXPECT_EQ(generic.second, avx2.second);
    EXPECT_TRUE(arma::all(arma::vectorise(resp2 == resp)));
    EXPECT_TRUE(arma::all(log_density2 == log_density));
  }
}

// 64 and 9000 divide by four; the other sizes leave a remainder for the end of the pass. {1, 3}
// and {1, 1} cover a single observation, once with fewer observations than components.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PassCases,
    ::testing::Values(pass_case{1, 1}, pass_case{1, 3}, pass_case{3, 2},
                      pass_case{5, 3}, pass_case{64, 2}, pass_case{67, 5},
                      pass_case{4097, 3}, pass_case{10001, 2},
                      pass_case{9000, 7}));

TEST(MarginalDensity, GradientMatchesFiniteDifferences) {
  for (arma::uword k : {1u, 2u, 3u, 5u}) {
    const arma::vec y = sample_data(500, 3);
    const mixture_prior prior = prior_for(k);
    const pass_data data = make_pass_data(y);
    const arma::vec theta = theta_of(some_params(k), prior.sd_floor);
    density_work work;
    arma::vec grad;
    const double value = log_posterior(data, prior, theta, work, &grad);
    ASSERT_TRUE(std::isfinite(value));
    for (arma::uword j = 0; j < theta.n_elem; ++j) {
      // The central difference has an error of order h^2 = 1e-10, and rounding in a value of about
      // a thousand adds roughly 1e-8 after division by 2h; both are well inside the 1e-6 allowed.
      // A much smaller h would let the rounding dominate.
      const double h = 1e-5;
      arma::vec up = theta, down = theta;
      up[j] += h;
      down[j] -= h;
      const double fd = (log_posterior(data, prior, up, work) -
                         log_posterior(data, prior, down, work)) /
                        (2.0 * h);
      EXPECT_NEAR(grad[j], fd, 1e-6 * (1.0 + std::fabs(fd)))
          << "k " << k << " coordinate " << j;
    }
  }
}

TEST(MarginalDensity, PriorTermsAreTheModelsDensities) {
  // One component: the weight is 1, so the target is the likelihood, the
  // normal prior of the mean, the truncated gamma prior of the precision
  // (as a density of sigma) and the Jacobian exp(rho).
  const arma::vec y = {0.3, -0.2, 1.1};
  mixture_prior prior;
  prior.mean_centres = {0.5};
  prior.mean_sd = 2.0;
  prior.precision_shape = 2.5;
  prior.precision_rate = 0.7;
  prior.sd_floor = 0.2;
  const double mu = 0.1, sigma = 0.9;
  mixture_params p{arma::vec{1.0}, arma::vec{mu}, arma::vec{sigma}};
  density_work work;
  const double value =
      log_posterior(make_pass_data(y), prior, theta_of(p, 0.2), work);
  double ll = 0.0;
  for (double yi : y) {
    ll += -0.5 * std::log(2 * M_PI) - std::log(sigma) -
          0.5 * std::pow((yi - mu) / sigma, 2);
  }
  const double tau = 1 / (sigma * sigma);
  // Shape 2.5 leaves the exponent 1.5; the normalising constant of the gamma is left out, as it is
  // in the target.
  const double log_gamma_tau = 1.5 * std::log(tau) - 0.7 * tau;
  // The prior is on tau = sigma^-2, and |d tau / d sigma| = 2 sigma^-3 turns it into a density of
  // sigma.
  const double log_dtau = std::log(2.0) - 3 * std::log(sigma);
  // log(sigma - 0.2) is rho itself, here log(0.7), the log of the Jacobian exp(rho).
  const double expected = ll - 0.5 * std::pow((mu - 0.5) / 2.0, 2) +
                          log_gamma_tau + log_dtau + std::log(sigma - 0.2);
  // Up to the constant log 2 of the change of variable.
  EXPECT_NEAR(value + std::log(2.0), expected, 1e-12);
}

TEST(MarginalDensity, ExtremeValuesStayFiniteOrAreRefused) {
  const mixture_prior prior = prior_for(2);
  density_work work;
  // An observation a million sds from every component: a finite, very low
  // log-likelihood and responsibilities that still sum to 1.
  const arma::vec y = {0.0, 1e6, -0.5};
  const pass_data data = make_pass_data(y);
  const arma::vec theta = theta_of(some_params(2), prior.sd_floor);
  arma::mat resp(3, 2);
  pass_request r;
  r.resp = resp.memptr();
  const double value = log_posterior(data, prior, theta, work, nullptr, r);
  EXPECT_TRUE(std::isfinite(value));
  // The nearest component in sds has sd 1.3, so the outlier alone contributes about -0.5 * (1e6 /
  // 1.3)^2, near -3e11.
  EXPECT_LT(value, -1e11);
  EXPECT_LT(arma::abs(arma::sum(resp, 1) - 1.0).max(), 1e-15);
  // A theta that is not finite or overflows an sd has density zero.
  for (double bad : {double(NAN), HUGE_VAL, 1e5}) {
    arma::vec t = theta;
    t[rho_at(2)] = bad;
    EXPECT_EQ(log_posterior(data, prior, t, work), -HUGE_VAL) << bad;
  }
  // rho far below zero puts the sd on its floor, a valid point.
  arma::vec t = theta;
  // exp(-800) underflows to 0 and the sd equals the floor. The Jacobian term must then come from
  // rho directly, because log(sd - floor) would be minus infinity.
  t[rho_at(2)] = -800.0;
  EXPECT_TRUE(std::isfinite(log_posterior(data, prior, t, work)));
}

TEST(MixturePrior, RefusesNumbersItCannotUse) {
  mixture_prior ok = prior_for(2);
  EXPECT_NO_THROW(check_prior(ok));
  // Works on a copy with one field spoilt, so ok stays valid for the next call, and requires the
  // message to name that field.
  auto fails = [&](auto change, const char* field) {
    mixture_prior p = ok;
    change(p);
    try {
      check_prior(p);
      ADD_FAILURE() << field << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(field), std::string::npos) << e.what();
    }
  };
  // The cases cover an empty vector, NaN inside a vector and in a scalar, zero, negative numbers
  // and infinity. NaN needs care in check_prior, since a test such as x <= 0 is false for it.
  fails([](mixture_prior& p) { p.mean_centres.reset(); }, "mean_centres");
  fails([](mixture_prior& p) { p.mean_centres[1] = NAN; }, "mean_centres");
  fails([](mixture_prior& p) { p.mean_sd = 0; }, "mean_sd");
  fails([](mixture_prior& p) { p.precision_shape = -1; }, "precision_shape");
  fails([](mixture_prior& p) { p.precision_rate = HUGE_VAL; }, "precision_rate");
  fails([](mixture_prior& p) { p.sd_floor = -0.1; }, "sd_floor");
  fails([](mixture_prior& p) { p.alpha = NAN; }, "alpha");
}

}  // namespace
}  // namespace vantorel
