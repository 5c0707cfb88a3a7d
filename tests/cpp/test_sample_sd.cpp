// sd(y) of the setup against Armadillo's stddev(), bit for bit: the package
// computes it itself so that an Armadillo upgrade cannot move every chain,
// and must give exactly what the bundled Armadillo gives today, on the
// main path and on the fallbacks taken when a sum overflows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "arma_config.h"
#include "sample_sd.h"

namespace {

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Agreement with arma::stddev to the bit (NaN payload and sign included).
::testing::AssertionResult same_as_armadillo(const std::vector<double>& x) {
  const arma::vec v(x);
  const double expected = arma::stddev(v);
  const double actual =
      vantorel::sample_sd(x.data(), static_cast<std::uint32_t>(x.size()));
  if (bits_of(expected) == bits_of(actual)) {
    return ::testing::AssertionSuccess();
  }
  char text[128];
  std::snprintf(text, sizeof text, "n = %zu: sample_sd %a, arma::stddev %a",
                x.size(), actual, expected);
  return ::testing::AssertionFailure() << text;
}

// xorshift64*: a stream of doubles of any sign and magnitude for the cases.
struct stream {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545f4914f6cdd1du;
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  double normalish() { return (unit() + unit() + unit() - 1.5) * 2.0; }
};

TEST(SampleSd, SmallAndSpecialVectorsAsArmadillo) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double big = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const std::vector<std::vector<double>> cases = {
      {},
      {3.5},
      {nan},
      {inf},
      {1.0, 2.0},
      {-0.0, 0.0},
      {1.0, 1.0, 1.0},
      {0.1, 0.2, 0.3},
      {1.0, 2.0, 3.0, 4.0},
      {1e16, 1e16 + 2.0, 1e16 + 4.0},  // cancellation around a large mean
      {1e308, 1e308},                  // the sum overflows: running mean
      {1e308, 1e308, -1e308},
      {big, -big},                     // squares overflow: running variance
      {1e200, -1e200, 1e200},
      {1e155, 1e155 * 3.0, -1e155},
      {tiny, 0.0},
      {tiny, 2 * tiny, 3 * tiny},
      {1e-310, 1e-300, -1e-305},
      {1.0, inf},
      {inf, inf},
      {-inf, inf, 0.0},
      {1.0, nan, 2.0},
      {nan, nan},
      {1.0, 2.0, -nan},
  };
  for (const auto& x : cases) EXPECT_TRUE(same_as_armadillo(x));
}

TEST(SampleSd, RandomVectorsOfEveryScaleAsArmadillo) {
  stream r{0x853c49e6748fea9bu};
  const double scales[] = {1.0,    1e-3,   1e3,    1e-150, 1e150,
                           1e-300, 1e300,  1e-320, 1e307};
  const double offsets[] = {0.0, 1.0, -7.25, 1e8, 1e15};
  for (std::uint32_t n = 1; n <= 70; ++n) {
    for (const double scale : scales) {
      for (const double offset : offsets) {
        std::vector<double> x(n);
        for (double& v : x) v = offset * scale + r.normalish() * scale;
        ASSERT_TRUE(same_as_armadillo(x)) << "scale " << scale;
      }
    }
  }
  // Longer vectors, and any bit pattern at all.
  for (const std::uint32_t n : {101u, 1000u, 4097u, 100001u}) {
    std::vector<double> x(n), any(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      x[i] = 50.0 + 10.0 * r.normalish();
      const std::uint64_t b = r.next();
      std::memcpy(&any[i], &b, sizeof b);
    }
    EXPECT_TRUE(same_as_armadillo(x));
    EXPECT_TRUE(same_as_armadillo(any));
  }
  for (int i = 0; i < 2000; ++i) {
    std::vector<double> pair(2 + i % 5);
    for (double& v : pair) {
      const std::uint64_t b = r.next();
      std::memcpy(&v, &b, sizeof b);
    }
    ASSERT_TRUE(same_as_armadillo(pair));
  }
}

TEST(SampleSd, DenominatorIsNMinusOne) {
  const double x[] = {1.0, 2.0, 3.0, 4.0};
  EXPECT_EQ(vantorel::sample_sd(x, 4), std::sqrt(5.0 / 3.0));
  EXPECT_EQ(vantorel::sample_sd(x, 1), 0.0);
  EXPECT_EQ(vantorel::sample_sd(x, 0), 0.0);
}

}  // namespace
