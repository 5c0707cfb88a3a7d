// The inline exponential of the label sweeps against the C library's exp():
// the table it is built on, and agreement bit for bit over the arguments the
// sweeps produce and the edges of its range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "exponential.h"

namespace {

std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

TEST(Exponential, TableHoldsRoundedPowersOfTwoAndTheirErrors) {
  for (std::uint64_t i = 0; i < 128; ++i) {
    const long double exact = std::exp2l(static_cast<long double>(i) / 128);
    const double h =
        from_bits(vantorel::exp_table::entries[2 * i + 1] + (i << 45));
    EXPECT_EQ(h, static_cast<double>(exact)) << "entry " << i;
    const double tail = from_bits(vantorel::exp_table::entries[2 * i]);
    EXPECT_NEAR(tail, static_cast<double>((exact - h) / h), 1e-19)
        << "entry " << i;
  }
}

#if VANTOREL_FUSED_EXP
VANTOREL_TARGET_FMA std::vector<double> fused_of(const std::vector<double>& x) {
  const vantorel::fused_exp fast;
  std::vector<double> out;
  for (double v : x) out.push_back(fast(v));
  return out;
}

bool fma_cpu() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
}

// On glibc with an FMA CPU the check at first use must pass: every edge
// argument and table boundary agrees with the library.
TEST(Exponential, UsedWhereverTheCpuAllowsIt) {
  EXPECT_EQ(vantorel::fused_exp_usable(), fma_cpu());
}

TEST(Exponential, FusedAgreesWithLibraryBitForBit) {
  if (!fma_cpu()) GTEST_SKIP() << "CPU without FMA/AVX2";
  const double inf = std::numeric_limits<double>::infinity();
  // The edges of the range (tiny arguments, +-512, the subnormal and zero
  // results, -746, the infinities, NaN) are part of the check made at
  // first use, which UsedWhereverTheCpuAllowsIt holds to passing; here the
  // bulk of the arguments.
  std::vector<double> x;
  // Arguments near multiples of ln 2 / 128, where the table index changes.
  for (int j = -128 * 1080; j <= 128 * 1080; j += 7) {
    const double v = j * 0x1.62e42fefa39efp-8;
    x.push_back(v);
    x.push_back(std::nextafter(v, -inf));
    x.push_back(std::nextafter(v, inf));
  }
  // Spread over the sweeps' range (score differences, <= 0) and beyond.
  std::uint64_t s = 88172645463325252u;
  for (int i = 0; i < 300000; ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    const double u = static_cast<double>(s >> 11) * 0x1p-53;
    x.push_back(-800.0 * u);
    x.push_back(-4.0 * u);
    x.push_back(1500.0 * u - 750.0);
    x.push_back(from_bits(s));  // any bit pattern
  }
  const std::vector<double> fast = fused_of(x);
  int mismatches = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double lib = std::exp(x[i]);
    const bool same = bits_of(fast[i]) == bits_of(lib) ||
                      (std::isnan(fast[i]) && std::isnan(lib));
    if (!same && ++mismatches <= 10) {
      ADD_FAILURE() << std::hexfloat << "exp(" << x[i] << "): " << fast[i]
                    << " vs library " << lib;
    }
  }
  EXPECT_EQ(mismatches, 0);
}
#endif

}  // namespace
