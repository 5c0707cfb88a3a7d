// The generator and the draws: known outputs of MT19937 and the values and
// output counts of every draw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "random.h"
#include "support/forced_generator.h"

namespace {

using vantorel::mt19937;
using vantorel_test::outputs_between;
using vantorel_test::seeded;

// The order of the arguments matters: uniform01() takes the first word as its low half and the
// second as its high half.
mt19937 producing(std::uint32_t first, std::uint32_t second) {
  return vantorel_test::producing_words({first, second});
}

TEST(Generator, KnownOutputs) {
  mt19937 g = seeded(5489u);
  EXPECT_EQ(vantorel::next_output(g), 3499211612u);
  EXPECT_EQ(vantorel::next_output(g), 581869302u);
  EXPECT_EQ(vantorel::next_output(g), 3890346734u);
  // Three outputs are used above and the loop discards 9996 more, so the next one checked is the
  // 10000th, the check value the C++ standard gives for seed 5489.
  for (int i = 4; i < 10000; ++i) vantorel::next_output(g);
  EXPECT_EQ(vantorel::next_output(g), 4123659995u);

  mt19937 zero = seeded(0u);
  EXPECT_EQ(vantorel::next_output(zero), 2357136044u);

  mt19937 minus_one;
  vantorel::seed_generator(minus_one, static_cast<std::int32_t>(-1));
  EXPECT_EQ(vantorel::next_output(minus_one), 419326371u);

  mt19937 g42 = seeded(42u);
  EXPECT_EQ(vantorel::next_output(g42), 1608637542u);
  EXPECT_EQ(vantorel::next_output(g42), 3421126067u);
}

TEST(Uniform01, KnownValuesAndTwoOutputsEach) {
  mt19937 g = seeded(42u);
  const mt19937 start = g;
  // This literal has only 15 digits, so the comparison allows a few units in the last place; the
  // next one is exact.
  EXPECT_DOUBLE_EQ(vantorel::uniform01(g), 0.796542984287846);
  EXPECT_EQ(vantorel::uniform01(g), 0.18343478789336848);
  EXPECT_EQ(outputs_between(start, g), 4);
}

TEST(Uniform01, Extremes) {
  mt19937 check = producing(0xFFFFFC00u, 0xFFFFFFFFu);
  // Confirms that the forced generator really yields these words, since the extremes below mean
  // nothing otherwise.
  ASSERT_EQ(vantorel::next_output(check), 0xFFFFFC00u);
  ASSERT_EQ(vantorel::next_output(check), 0xFFFFFFFFu);

  mt19937 zeros = producing(0u, 0u);
  EXPECT_EQ(vantorel::uniform01(zeros), 0.0);
  // The words form 2^64 - 1024, halfway between the doubles 2^64 - 2048 and 2^64. Ties go to even,
  // so the scaled sum would be 1.0; the draw must give 1 - 2^-53 instead to stay below 1.
  mt19937 top = producing(0xFFFFFC00u, 0xFFFFFFFFu);
  EXPECT_EQ(vantorel::uniform01(top), 0.9999999999999999);
  EXPECT_LT(0.9999999999999999, 1.0);
  // Just below the rounding point the sum rounds down to the same value.
  mt19937 below = producing(0xFFFFFBFFu, 0xFFFFFFFFu);
  EXPECT_EQ(vantorel::uniform01(below), 0.9999999999999999);
}

TEST(Uniform01, BatchesEqualSuccessiveDraws) {
  // From every parity of position, across one and several regenerations,
  // and with the one-word remainder before a regeneration.
  for (int skip : {0, 1, 2, 301, 622, 623, 624}) {
    // 312 draws use 624 outputs, one whole state, so 311 to 313 straddle that boundary.
    for (arma::uword n : {0u, 1u, 2u, 64u, 311u, 312u, 313u, 1000u}) {
      mt19937 batch = seeded(7u);
      for (int i = 0; i < skip; ++i) vantorel::next_output(batch);
      mt19937 single = batch;
      // The extra slot holds -1, which no uniform can equal, so a write past n shows up.
      std::vector<double> got(n + 1, -1.0);
      vantorel::uniforms_into(batch, got.data(), n);
      for (arma::uword j = 0; j < n; ++j) {
        ASSERT_EQ(got[j], vantorel::uniform01(single))
            << "skip " << skip << ", n " << n << ", draw " << j;
      }
      EXPECT_EQ(got[n], -1.0) << "wrote past the end";
      // Equal next outputs show that the batch used up exactly as many words as the single draws.
      EXPECT_EQ(vantorel::next_output(batch), vantorel::next_output(single));
    }
  }
  // The largest words, whose sum rounds up to 1, in every slot of a batch.
  const std::vector<std::uint32_t> words = {
      0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFC00u, 0xFFFFFFFFu, 0u,          0u,
      0xFFFFFBFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u};
  mt19937 batch = vantorel_test::producing_words(words);
  std::vector<double> got(6);
  vantorel::uniforms_into(batch, got.data(), 6);
  const double below_one = 0.9999999999999999;
  // The last pair, 0xFFFFFFFF then 0, fixes the word order: the first word weighs 2^-64, so
  // swapped halves would give almost 1.
  const std::vector<double> expected = {below_one, below_one, 0.0,
                                        below_one, below_one, 0xFFFFFFFFp-64};
  EXPECT_EQ(got, expected);
}

TEST(UniformInt, KnownSequenceOneOutputEach) {
  mt19937 g = seeded(42u);
  // The draw is the high word of output times range: 1608637542 * 3 / 2^32 is about 1.12, so 1,
  // plus the lower bound 1 gives 2.
  const int expected[] = {2, 3, 3, 1, 3, 3, 2, 2};
  for (int e : expected) {
    const mt19937 before = g;
    EXPECT_EQ(vantorel::uniform_int(g, 1, 3), e);
    EXPECT_EQ(outputs_between(before, g), 1);
  }
  const mt19937 before = g;
  // A range of one value still costs an output, which keeps the stream position independent of the
  // bounds.
  EXPECT_EQ(vantorel::uniform_int(g, 7, 7), 7);
  EXPECT_EQ(outputs_between(before, g), 1);
}

TEST(UniformInt, FullRangeAndRejection) {
  mt19937 g = seeded(42u);
  mt19937 raw = g;
  // The range size 2^32 does not fit in 32 bits, so the raw output is used directly, shifted by
  // INT32_MIN with unsigned wraparound.
  EXPECT_EQ(vantorel::uniform_int(g, INT32_MIN, INT32_MAX),
            static_cast<std::int32_t>(0x80000000u +
                                      vantorel::next_output(raw)));
  // r = 3: threshold (2^32 - 3) mod 3 = 1, so only low = 0 rejects, which
  // happens for output 0.
  mt19937 reject = producing(0u, 0x80000000u);
  // The second output gives 0x80000000 * 3 = 0x180000000: the high word is 1 and the low word
  // passes the threshold.
  EXPECT_EQ(vantorel::uniform_int(reject, 0, 2), 1);
  EXPECT_EQ(outputs_between(producing(0u, 0x80000000u), reject), 2);
}

TEST(NormalVariate, PolarPairsAndCache) {
  mt19937 g = seeded(42u);
  vantorel::normal_variate n;
  const double expected[] = {-0.5502344944, 0.5154330697, 0.4738608557,
                             1.368450122};
  // A polar pair takes two uniforms of two outputs each. The first call returns one half and
  // caches the other, so every second call draws nothing.
  const int consumed[] = {4, 0, 4, 0};
  for (int i = 0; i < 4; ++i) {
    const mt19937 before = g;
    EXPECT_NEAR(vantorel::draw(n, g, 0.0, 1.0), expected[i], 1e-9);
    EXPECT_EQ(outputs_between(before, g), consumed[i]);
  }
}

TEST(NormalVariate, CachedValueTakesTheParametersOfItsCall) {
  mt19937 g = seeded(42u);
  vantorel::normal_variate n;
  vantorel::draw(n, g, 0.0, 1.0);
  // The cache holds the standard normal value, and mean and sd are applied by the call that
  // returns it: 10 + 2 * 0.5154 is about 11.03.
  EXPECT_NEAR(vantorel::draw(n, g, 10.0, 2.0), 10.0 + 2 * 0.5154330697, 1e-8);
}

TEST(GammaVariate, KnownDrawsAndOutputCounts) {
  struct Case {
    double shape;
    double value;
    int outputs;
  };
  const Case cases[] = {{2.5, 1.453471117, 6}, {0.5, 0.2378023331, 8}};
  for (const Case& c : cases) {
    mt19937 g = seeded(42u);
    vantorel::gamma_variate gv = vantorel::make_gamma(c.shape, 1.0);
    EXPECT_NEAR(vantorel::draw(gv, g), c.value, 1e-9) << c.shape;
    // The position counts words within the current block of 624, so it equals the outputs used
    // only because these cases stay inside the first block.
    EXPECT_EQ(g.position, c.outputs) << c.shape;
  }
}

// Comparisons with NaN are false, so a rejection loop that waited for one to become true would
// hang here.
TEST(GammaVariate, NaNShapeStillEnds) {
  mt19937 g = seeded(42u);
  vantorel::gamma_variate gv = vantorel::make_gamma(-1.0, 1.0);
  EXPECT_TRUE(std::isnan(vantorel::draw(gv, g)));
  vantorel::gamma_variate nan_shape = vantorel::make_gamma(NAN, 1.0);
  EXPECT_TRUE(std::isnan(vantorel::draw(nan_shape, g)));
}

TEST(SampleDirichlet, KnownVectorsAndOutputCounts) {
  struct Case {
    arma::vec alpha;
    arma::vec expected;
    int outputs;
    double tolerance;
  };
  // The counts add up per component: 18 is 3 * 6, 14 is 8 + 6 and 16 is 8 + 8, a zero
  // concentration costing 8 like the shape 0.5 above. When all concentrations are zero the
  // expected result is equal weights.
  const Case cases[] = {
      {{1, 1, 1}, {0.7700887980, 0.2204318331, 0.009479368853}, 18, 1e-9},
      {{0, 2}, {0, 1}, 14, 0},
      {{0, 0}, {0.5, 0.5}, 16, 0},
      {arma::vec(), arma::vec(), 0, 0},
  };
  for (const Case& c : cases) {
    mt19937 g = seeded(42u);
    const arma::vec x = vantorel::sample_dirichlet(c.alpha, g);
    // Must stop the test on a mismatch, because the loop indexes the expected vector by the length
    // of x.
    ASSERT_EQ(x.n_elem, c.expected.n_elem);
    for (arma::uword i = 0; i < x.n_elem; ++i) {
      EXPECT_NEAR(x[i], c.expected[i], c.tolerance);
    }
    EXPECT_EQ(outputs_between(seeded(42u), g), c.outputs);
  }
}

}  // namespace
