// Both label sweeps: worked examples, the order in which observations see
// each other's labels, decisions at the rounding boundaries, degenerate
// scores, and the ways of updating the counts.  Uniforms are forced where a
// decision depends on them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "chain_steps.h"
#include "label_sweeps.h"
#include "random.h"
#include "support/forced_generator.h"

namespace {

using vantorel::labels;
using vantorel::mt19937;
using vantorel_test::outputs_between;
using vantorel_test::producing_uniforms;
using vantorel_test::seeded;

const double nan = std::numeric_limits<double>::quiet_NaN();

// Observation 0 (y = 1) with `others` other members per component: counts
// include observation 0 itself in component `own`.  Observations 1.. sit at
// the component means.
struct SweepFixture {
  arma::vec y;
  labels z;
};

SweepFixture two_components(std::int32_t base, std::int32_t own,
                            const std::vector<int>& others) {
  std::vector<double> y = {1.0};
  std::vector<std::int32_t> z = {own + base};
  const double means[] = {0.0, 2.0};
  for (int c = 0; c < 2; ++c) {
    for (int m = 0; m < others[c]; ++m) {
      y.push_back(means[c]);
      z.push_back(c + base);
    }
  }
  return SweepFixture{arma::vec(y), labels(z)};
}

struct LabelCase {
  double u;
  std::int32_t label;  // of observation 0
};

TEST(MhLabelSweep, WorkedExample) {
  // Scores log(0.5) - 0.5 - 0.03 and log(0.5) - 0.5 - 0.01.
  const LabelCase cases[] = {{0.4, 1},       {0.5, 2},
                             {0.4950, 1},    {0.4951, 2},
                             {0.0, 1},       {0.9999999999999999, 2}};
  for (std::int32_t own : {0, 1}) {
    for (const LabelCase& c : cases) {
      SCOPED_TRACE(c.u);
      SweepFixture f = two_components(1, own, {3, 1});
      auto counts = vantorel::count_members(f.z, 1, 2);
      const arma::vec mu = {0.0, 2.0}, sigma = {1.0, 1.0},
                      weights = {0.5, 0.5};
      arma::mat sums(f.y.n_elem, 2, arma::fill::zeros);
      mt19937 rng = producing_uniforms({c.u});
      vantorel::label_sweep_work work(2);
      vantorel::mh_label_sweep(f.y, mu, sigma, weights, true, rng, f.z,
                               counts, sums, work);
      EXPECT_EQ(f.z[0], c.label);
      EXPECT_NEAR(sums(0, 0), 0.4950002, 5e-8);
      EXPECT_NEAR(sums(0, 1), 0.5049998, 5e-8);
      EXPECT_EQ(rng.position, 2 * static_cast<int>(f.y.n_elem));
      EXPECT_EQ(counts, vantorel::count_members(f.z, 1, 2));
    }
  }
}

TEST(DirichletLabelSweep, WorkedExample) {
  // Scores -0.5 + log(4) and -0.25 - log(2) + log(2).
  const LabelCase cases[] = {{0.7, 0},    {0.75, 1},   {0.7332, 0},
                             {0.7334, 1}, {0.0, 0},    {0.9999999999999999, 1}};
  for (std::int32_t own : {0, 1}) {
    for (const LabelCase& c : cases) {
      SCOPED_TRACE(c.u);
      SweepFixture f = two_components(0, own, {3, 1});
      auto counts = vantorel::count_members(f.z, 0, 2);
      const arma::vec mu = {0.0, 2.0}, sigma = {1.0, 2.0};
      const auto log_counts = vantorel::log_count_table(f.y.n_elem, 1.0);
      arma::mat sums(f.y.n_elem, 2, arma::fill::zeros);
      mt19937 rng = producing_uniforms({c.u});
      vantorel::label_sweep_work work(2);
      vantorel::dirichlet_label_sweep(f.y, mu, sigma, log_counts, true, rng,
                                      f.z, counts, sums, work);
      EXPECT_EQ(f.z[0], c.label);
      EXPECT_NEAR(sums(0, 0), 0.7332734, 5e-8);
      EXPECT_NEAR(sums(0, 1), 0.2667266, 5e-8);
      EXPECT_EQ(rng.position, 2 * static_cast<int>(f.y.n_elem));
      EXPECT_EQ(counts, vantorel::count_members(f.z, 0, 2));
    }
  }
}

// Each observation sees the labels already redrawn before it: with one
// component far away, observation 1's probabilities follow observation 0's
// new label.
TEST(MhLabelSweep, LaterObservationsSeeEarlierLabels) {
  const arma::vec y = {0.0, 0.0};
  const arma::vec mu = {0.0, 0.0}, sigma = {1.0, 1.0}, weights = {0.5, 0.5};
  labels z = {2, 2};
  auto counts = vantorel::count_members(z, 1, 2);
  arma::mat sums(2, 2, arma::fill::zeros);
  // u = 0 sends observation 0 to label 1.
  mt19937 rng = producing_uniforms({0.0, 0.0});
  vantorel::label_sweep_work work(2);
  vantorel::mh_label_sweep(y, mu, sigma, weights, true, rng, z, counts, sums,
                           work);
  // Observation 0 saw one other member in component 1; observation 1 saw
  // one in component 0.
  EXPECT_NEAR(sums(0, 0), 1.0 / (1.0 + std::exp(-0.01)), 1e-15);
  EXPECT_NEAR(sums(1, 1), 1.0 / (1.0 + std::exp(-0.01)), 1e-15);
  EXPECT_EQ(z[0], 1);
  EXPECT_EQ(z[1], 1);
}

// The MH label is the first running sum of the probabilities (products
// with 1 / S) to reach u.  Uniforms at the rounding boundary, where
// comparing the unnormalised running sums with u * S would choose the
// other label, still give the probabilities' label.
TEST(MhLabelSweep, ProbabilitiesDecideAtTheBoundary) {
  int decided = 0;
  for (int step = 1; step <= 2000 && decided < 20; ++step) {
    const double far = 0.001 * step;
    const arma::vec y = {0.0};
    const arma::vec mu = {0.0, far}, sigma = {1.0, 1.0};
    const arma::vec weights = {0.5, 0.5};
    // The scores as the sweep forms them; component 0 holds the maximum.
    const double lw = std::log(0.5);
    const double d1 = (0.0 - far) / 1.0;
    const double score0 = (lw - (0.0 * 0.5) * 0.0) - std::log(1.0);
    const double score1 = (lw - (d1 * 0.5) * d1) - std::log(1.0);
    const double e1 = std::exp(score1 - score0);
    const double total = 1.0 + e1;
    const double p0 = 1.0 * (1 / total);
    for (double u : {p0, std::nextafter(p0, 2.0)}) {
      const bool unnormalised_says_0 = 1.0 >= u * total;
      const bool probabilities_say_0 = p0 >= u;
      if (unnormalised_says_0 == probabilities_say_0) continue;
      ++decided;
      labels z = {2};
      auto counts = vantorel::count_members(z, 1, 2);
      arma::mat sums(1, 2, arma::fill::zeros);
      mt19937 rng = producing_uniforms({u});
      vantorel::label_sweep_work work(2);
      vantorel::mh_label_sweep(y, mu, sigma, weights, true, rng, z, counts,
                               sums, work);
      EXPECT_EQ(z[0], probabilities_say_0 ? 1 : 2) << "far " << far;
      EXPECT_EQ(counts, vantorel::count_members(z, 1, 2));
      EXPECT_EQ(sums(0, 0), p0);
    }
  }
  EXPECT_GE(decided, 20);
}

// Whether the counts are updated on every draw or only on a change (chosen
// from the share of labels the previous sweep moved) changes nothing in
// the sweep's results.
TEST(LabelSweeps, CountUpdateModesAgree) {
  const arma::uword n = 300;
  mt19937 data_rng = seeded(3u);
  vantorel::normal_variate normal;
  arma::vec y(n);
  for (arma::uword i = 0; i < n; ++i) {
    y[i] = vantorel::draw(normal, data_rng, 0.0, 1.0) * 2.0 + (i % 3);
  }
  const arma::vec mu = {0.0, 1.0, 2.5, 4.0}, sigma = {1.0, 0.7, 1.5, 2.0};
  const arma::vec weights = {0.1, 0.2, 0.3, 0.4};
  const std::vector<double> lca = vantorel::log_count_table(n, 0.5);
  struct Outcome {
    labels z;
    std::vector<arma::uword> counts;
    arma::mat sums;
    arma::uword moved;
  };
  auto sweep = [&](bool mh, arma::uword moved_before) {
    labels z(n);
    for (arma::uword i = 0; i < n; ++i) z[i] = (i * 7) % 4 + (mh ? 1 : 0);
    Outcome o{z, vantorel::count_members(z, mh ? 1 : 0, 4),
              arma::mat(n, 4, arma::fill::zeros), 0};
    vantorel::label_sweep_work work(4);
    mt19937 rng = seeded(11u);
    for (int pass = 0; pass < 3; ++pass) {
      work.moved = moved_before;
      if (mh) {
        vantorel::mh_label_sweep(y, mu, sigma, weights, true, rng, o.z,
                                 o.counts, o.sums, work);
      } else {
        vantorel::dirichlet_label_sweep(y, mu, sigma, lca, true, rng, o.z,
                                        o.counts, o.sums, work);
      }
    }
    o.moved = work.moved;
    return o;
  };
  for (bool mh : {true, false}) {
    SCOPED_TRACE(mh ? "MH" : "Dirichlet");
    const Outcome on_change = sweep(mh, 0);
    const Outcome every_draw = sweep(mh, n);
    EXPECT_TRUE(arma::all(on_change.z == every_draw.z));
    EXPECT_EQ(on_change.counts, every_draw.counts);
    EXPECT_EQ(on_change.counts,
              vantorel::count_members(on_change.z, mh ? 1 : 0, 4));
    EXPECT_TRUE(arma::all(arma::vectorise(on_change.sums) ==
                          arma::vectorise(every_draw.sums)));
    EXPECT_EQ(on_change.moved, every_draw.moved);
    EXPECT_GT(on_change.moved, 0u);
  }
}

// The sweeps with fused_exp inlined and with std::exp give the same
// labels, counts and sums, for the widths unrolled at compile time and for
// wider mixtures; in data with ties, far components (exponentials that
// underflow) and a NaN observation.
TEST(LabelSweeps, FusedAndLibraryExponentialsAgree) {
  if (!vantorel::fused_exp_usable()) GTEST_SKIP() << "only std::exp here";
  const arma::uword n = 500;
  mt19937 data_rng = seeded(21u);
  vantorel::normal_variate normal;
  arma::vec y(n);
  for (arma::uword i = 0; i < n; ++i) {
    y[i] = i % 50 == 0 ? 2.0 : vantorel::draw(normal, data_rng, 0.0, 1.0) * 3.0;
  }
  y[n - 1] = 60.0;
  y[n / 2] = nan;
  for (arma::uword k : {1u, 2u, 3u, 5u, 12u, 13u, 20u}) {
    arma::vec mu(k), sigma(k), weights(k);
    for (arma::uword c = 0; c < k; ++c) {
      mu[c] = -6.0 + 12.0 * c / (k > 1 ? k - 1 : 1);
      sigma[c] = 0.3 + 0.1 * (c % 4);
      weights[c] = 1.0 / k;
    }
    const std::vector<double> lca = vantorel::log_count_table(n, 0.7);
    for (bool mh : {true, false}) {
      SCOPED_TRACE(testing::Message() << (mh ? "MH" : "Dirichlet") << " K "
                                      << k);
      labels z_fused(n), z_library(n);
      for (arma::uword i = 0; i < n; ++i) {
        z_fused[i] = z_library[i] = (i * 7) % k + (mh ? 1 : 0);
      }
      auto counts_fused = vantorel::count_members(z_fused, mh ? 1 : 0, k);
      auto counts_library = counts_fused;
      arma::mat sums_fused(n, k, arma::fill::zeros), sums_library = sums_fused;
      vantorel::label_sweep_work fused(k), library(k);
      library.use_fused_exp = false;
      mt19937 rng_fused = seeded(5u), rng_library = seeded(5u);
      for (int pass = 0; pass < 3; ++pass) {
        if (mh) {
          vantorel::mh_label_sweep(y, mu, sigma, weights, true, rng_fused,
                                   z_fused, counts_fused, sums_fused, fused);
          vantorel::mh_label_sweep(y, mu, sigma, weights, true, rng_library,
                                   z_library, counts_library, sums_library,
                                   library);
        } else {
          vantorel::dirichlet_label_sweep(y, mu, sigma, lca, true, rng_fused,
                                          z_fused, counts_fused, sums_fused,
                                          fused);
          vantorel::dirichlet_label_sweep(y, mu, sigma, lca, true,
                                          rng_library, z_library,
                                          counts_library, sums_library,
                                          library);
        }
      }
      EXPECT_TRUE(arma::all(z_fused == z_library));
      EXPECT_EQ(counts_fused, counts_library);
      EXPECT_EQ(counts_fused,
                vantorel::count_members(z_fused, mh ? 1 : 0, k));
      const arma::vec a = arma::vectorise(sums_fused);
      const arma::vec b = arma::vectorise(sums_library);
      for (arma::uword i = 0; i < a.n_elem; ++i) {
        ASSERT_TRUE(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))
            << "element " << i;
      }
      EXPECT_EQ(fused.moved, library.moved);
    }
  }
}

// Probabilities are added only in kept iterations; a uniform is drawn per
// observation either way, also with a single component.
TEST(LabelSweeps, KeptIterationsAccumulate) {
  const arma::vec y = {0.5, -1.0, 3.0};
  const arma::vec mu = {0.0}, sigma = {2.0}, weights = {1.0};
  for (bool kept : {true, false}) {
    labels z = {1, 1, 1};
    auto counts = vantorel::count_members(z, 1, 1);
    arma::mat sums(3, 1, arma::fill::ones);
    mt19937 rng = seeded(8u);
    vantorel::label_sweep_work work(1);
    vantorel::mh_label_sweep(y, mu, sigma, weights, kept, rng, z, counts, sums,
                             work);
    EXPECT_TRUE(arma::all(arma::vectorise(sums) == (kept ? 2.0 : 1.0)));
    EXPECT_EQ(outputs_between(seeded(8u), rng), 6);

    labels zd = {0, 0, 0};
    auto countsd = vantorel::count_members(zd, 0, 1);
    arma::mat sumsd(3, 1, arma::fill::ones);
    mt19937 rngd = seeded(8u);
    vantorel::dirichlet_label_sweep(y, mu, sigma,
                                    vantorel::log_count_table(3, 0.5), kept,
                                    rngd, zd, countsd, sumsd, work);
    EXPECT_TRUE(arma::all(arma::vectorise(sumsd) == (kept ? 2.0 : 1.0)));
    EXPECT_TRUE(arma::all(zd == 0));
    EXPECT_EQ(outputs_between(seeded(8u), rngd), 6);
  }
}

// When the scores sum to 0 or NaN the observation takes the first label and
// its row of sums becomes NaN.
TEST(LabelSweeps, DegenerateScoresGiveTheFirstLabel) {
  struct Case {
    const char* name;
    double y;
    arma::vec weights;  // MH
    double alpha;       // Dirichlet; with one observation every count is 0
  };
  const Case cases[] = {
      {"NaN observation", nan, {0.5, 0.5}, 1.0},
      {"zero sum", 1.0, {0.0, 0.0}, 0.0},
  };
  const arma::vec mu = {0.0, 2.0}, sigma = {1.0, 1.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const arma::vec y = {c.y};
    for (double u : {0.0, 0.6}) {
      labels z = {2};
      auto counts = vantorel::count_members(z, 1, 2);
      arma::mat sums(1, 2, arma::fill::zeros);
      mt19937 rng = producing_uniforms({u});
      vantorel::label_sweep_work work(2);
      vantorel::mh_label_sweep(y, mu, sigma, c.weights, true, rng, z, counts,
                               sums, work);
      EXPECT_EQ(z[0], 1);
      EXPECT_TRUE(std::isnan(sums(0, 0)) && std::isnan(sums(0, 1)));
      EXPECT_EQ(rng.position, 2);

      labels zd = {1};
      auto countsd = vantorel::count_members(zd, 0, 2);
      arma::mat sumsd(1, 2, arma::fill::zeros);
      mt19937 rngd = producing_uniforms({u});
      vantorel::dirichlet_label_sweep(y, mu, sigma,
                                      vantorel::log_count_table(1, c.alpha),
                                      true, rngd, zd, countsd, sumsd, work);
      EXPECT_EQ(zd[0], 0);
      EXPECT_TRUE(std::isnan(sumsd(0, 0)) && std::isnan(sumsd(0, 1)));
      EXPECT_EQ(rngd.position, 2);
    }
  }
}

// With alpha = 0 a component without other members cannot be drawn while
// another score is finite.
TEST(DirichletLabelSweep, ZeroConcentrationExcludesEmptyComponents) {
  const arma::vec y = {2.0, 1.0, 1.5};
  const arma::vec mu = {0.0, 2.0}, sigma = {1.0, 1.0};
  for (double u : {0.0, 0.5, 0.9999999999999999}) {
    labels z = {1, 0, 0};
    auto counts = vantorel::count_members(z, 0, 2);
    arma::mat sums(3, 2, arma::fill::zeros);
    mt19937 rng = producing_uniforms({u, u, u});
    vantorel::label_sweep_work work(2);
    vantorel::dirichlet_label_sweep(y, mu, sigma,
                                    vantorel::log_count_table(3, 0.0), true,
                                    rng, z, counts, sums, work);
    EXPECT_TRUE(arma::all(z == 0));
    EXPECT_EQ(sums(0, 1), 0.0);
    EXPECT_EQ(sums(0, 0), 1.0);
  }
}

}  // namespace
