// The steps of one iteration other than the label sweeps: the mean step's
// acceptance ratio and draws, the MH repair, weights and sd refresh, and
// the Dirichlet weight and sd draws.  Uniforms are forced where a decision
// depends on them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <limits>
#include <vector>

#include "random.h"
#include "support/forced_generator.h"
#include "chain_steps.h"

namespace {

using vantorel::labels;
using vantorel::mt19937;
using vantorel_test::outputs_between;
using vantorel_test::producing_uniforms;
using vantorel_test::same_state;
using vantorel_test::seeded;

const double nan = std::numeric_limits<double>::quiet_NaN();

// A standard normal object whose next draw returns `e` without touching the
// generator.
vantorel::normal_variate cached_normal(double e) {
  vantorel::normal_variate n;
  n.cached_value = e;
  n.has_cached = true;
  return n;
}

// ---------------------------------------------------------------- mean step

struct MeanCase {
  const char* name;
  double current, proposal_step, sigma, prior_mean;
  std::vector<double> members;
  double log_ratio;  // the acceptance ratio A of the worked example
};

// Runs the mean step on component 0 with the proposal p = e * proposal_sd +
// c forced through a cached normal (e = step, proposal_sd = 1) and the
// acceptance uniform forced to u.  Component 1 holds one observation far
// away, which must not enter component 0's data term; its own proposal is
// drawn from uniforms 0.75 and 0.5, a polar pair whose returned value is 0.
bool accepts(const MeanCase& c, double u, bool skip_empty) {
  std::vector<double> values = c.members;
  values.push_back(100.0);
  const arma::vec y(values);
  labels z(values.size());
  z.fill(1);
  z[values.size() - 1] = 2;
  const auto counts = vantorel::count_members(z, 1, 2);
  const arma::vec mu_init = {c.prior_mean, 100.0};
  const arma::vec sigma = {c.sigma, 1.0};
  arma::vec mu = {c.current, 100.0};
  mt19937 rng = producing_uniforms({u, 0.75, 0.5, 0.5});
  vantorel::normal_variate normal = cached_normal(c.proposal_step);
  vantorel::mean_step_work work(2);
  double accepted[2] = {0.0, 0.0};
  vantorel::mean_step(y, z, 1, counts, mu_init, sigma, 1.0,
                      vantorel::mean_step_rules{skip_empty}, rng, normal, mu,
                      work, accepted);
  EXPECT_EQ(rng.position, 8);  // 2 + 4 + 2 outputs
  EXPECT_EQ(mu[1], 100.0);     // component 1's proposal equals its mean
  EXPECT_EQ(accepted[1], 1.0);
  const bool moved = mu[0] != c.current;
  EXPECT_EQ(moved, accepted[0] == 1.0);
  if (moved) {
    EXPECT_EQ(mu[0], c.proposal_step + c.current);
  }
  return moved;
}

void PrintTo(const MeanCase& c, std::ostream* os) { *os << c.name; }

class MeanStepRatio : public ::testing::TestWithParam<MeanCase> {};

// Accepted exactly when A > log(u): u just below e^A accepts, just above
// rejects; a positive A accepts every u.
TEST_P(MeanStepRatio, AcceptsWhenRatioExceedsLogUniform) {
  const MeanCase c = GetParam();
  for (bool skip_empty : {true, false}) {
    SCOPED_TRACE(skip_empty);
    if (c.log_ratio >= 0.0) {
      for (double u : {0.0, 0.5, 0.9999999999999999}) {
        EXPECT_TRUE(accepts(c, u, skip_empty)) << u;
      }
    } else {
      const double edge = std::exp(c.log_ratio);
      EXPECT_TRUE(accepts(c, edge * (1 - 1e-9), skip_empty));
      EXPECT_FALSE(accepts(c, edge * (1 + 1e-9), skip_empty));
      EXPECT_TRUE(accepts(c, 0.0, skip_empty));  // log(0) = -inf
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, MeanStepRatio,
    ::testing::Values(
        // D = 0.375 + 0.875, P = -0.125.
        MeanCase{"towards_the_members", 0.0, 0.5, 1.0, 0.0, {1.0, 2.0}, 1.125},
        // The same move backwards.
        MeanCase{"away_from_the_members", 0.5, -0.5, 1.0, 0.0, {1.0, 2.0}, -1.125},
        // D = -16.5, P = -2.625.
        MeanCase{"far_below", 0.0, -1.5, 0.5, 1.0, {0.2, -0.1, 0.4}, -19.125},
        // Only the prior moves a single member's mean here: D = 0 when the
        // member sits halfway, P = (1 - 9) * 0.5.
        MeanCase{"prior_only", 1.0, 2.0, 2.0, 0.0, {2.0}, -4.0}),
    [](const ::testing::TestParamInfo<MeanCase>& info) {
      return std::string(info.param.name);
    });

// With proposal_sd = 0 the proposal is the current mean: A = 0 > log(u), so
// every tested proposal is accepted and no mean moves.
TEST(MeanStep, ZeroProposalScaleAcceptsWithoutMoving) {
  const arma::vec y = {0.3, 1.1, -0.4, 2.2, 5.0, 4.1};
  const labels z = {1, 1, 2, 1, 2, 2};
  const auto counts = vantorel::count_members(z, 1, 3);
  const arma::vec mu_init = {0.0, 3.0, -7.0};
  const arma::vec sigma = {0.8, 1.7, 1.0};
  const arma::vec start = {0.25, 4.5, -6.5};
  for (bool skip_empty : {true, false}) {
    arma::vec mu = start;
    mt19937 rng = seeded(17u);
    vantorel::normal_variate normal;
    vantorel::mean_step_work work(3);
    double accepted[3] = {0.0, 0.0, 0.0};
    for (int t = 0; t < 50; ++t) {
      vantorel::mean_step(y, z, 1, counts, mu_init, sigma, 0.0,
                          vantorel::mean_step_rules{skip_empty}, rng, normal,
                          mu, work, accepted);
    }
    EXPECT_TRUE(arma::all(mu == start));
    EXPECT_EQ(accepted[0], 50.0);
    EXPECT_EQ(accepted[1], 50.0);
    // The empty component is tested only by the Dirichlet rules.
    EXPECT_EQ(accepted[2], skip_empty ? 0.0 : 50.0);
  }
}

// Per component: one normal (4 outputs for a fresh polar pair, none for the
// cached half), then one uniform (2 outputs) unless the MH rules skip an
// empty component.  The polar pairs are forced to be accepted at once.
TEST(MeanStep, DrawsPerComponent) {
  const arma::vec y = {1.0, 2.0, 3.0};
  const labels z = {1, 1, 3};  // component 1 (label 2) is empty
  const auto counts = vantorel::count_members(z, 1, 3);
  const arma::vec mu_init = {1.0, 2.0, 3.0};
  const arma::vec sigma = {1.0, 1.0, 1.0};
  struct Case {
    bool skip_empty;
    std::vector<double> uniforms;  // in the order they are drawn
  };
  const Case cases[] = {
      // pair, u0; cached; pair, u2
      {true, {0.75, 0.6, 0.3, 0.7, 0.4, 0.2}},
      // pair, u0; cached, u1; pair, u2
      {false, {0.75, 0.6, 0.3, 0.1, 0.7, 0.4, 0.2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip_empty);
    arma::vec mu = mu_init;
    mt19937 rng = producing_uniforms(c.uniforms);
    vantorel::normal_variate normal;
    vantorel::mean_step_work work(3);
    double accepted[3] = {0.0, 0.0, 0.0};
    vantorel::mean_step(y, z, 1, counts, mu_init, sigma, 0.7,
                        vantorel::mean_step_rules{c.skip_empty}, rng, normal,
                        mu, work, accepted);
    EXPECT_EQ(rng.position, 2 * static_cast<int>(c.uniforms.size()));
    EXPECT_TRUE(normal.has_cached);  // the third normal left its pair's half
    if (c.skip_empty) {
      EXPECT_EQ(mu[1], 2.0);
      EXPECT_EQ(accepted[1], 0.0);
    }
  }
}

// An empty component under the Dirichlet rules moves under its prior
// alone: A = P = ((c - m0)^2 - (p - m0)^2) * 0.5.
TEST(MeanStep, EmptyComponentFollowsItsPriorUnderDirichletRules) {
  const arma::vec y = {5.0, 6.0};
  const labels z = {0, 0};
  const auto counts = vantorel::count_members(z, 0, 2);
  const arma::vec mu_init = {5.0, 1.0};
  const arma::vec sigma = {1.0, 1.0};
  // Component 0 proposes nothing new (its normal is the cached 0); for
  // component 1, c = 1 and p = 3: A = (0 - 4) * 0.5 = -2.
  const double edge = std::exp(-2.0);
  for (double u : {edge * (1 - 1e-9), edge * (1 + 1e-9)}) {
    arma::vec mu = {5.0, 1.0};
    // u0 for component 0; then component 1's polar pair from uniforms 0.75
    // and 0.75 (x = y = 0.5, r2 = 0.5), scaled below to give p = 3.
    mt19937 rng = producing_uniforms({0.5, 0.75, 0.75, u});
    vantorel::normal_variate normal = cached_normal(0.0);
    const double f = std::sqrt((std::log(0.5) * -2) / 0.5);
    const double proposal_sd = 2.0 / (f * 0.5);
    vantorel::mean_step_work work(2);
    vantorel::mean_step(y, z, 0, counts, mu_init, sigma, proposal_sd,
                        vantorel::mean_step_rules{false}, rng, normal, mu,
                        work, nullptr);
    const double p = (f * 0.5) * proposal_sd + 1.0;
    ASSERT_NEAR(p, 3.0, 1e-12);
    EXPECT_EQ(mu[1], u < edge ? p : 1.0) << u;
    EXPECT_EQ(mu[0], 5.0);
  }
}

// ------------------------------------------------- MH repair and weights

struct RepairCase {
  const char* name;
  labels before;
  std::size_t k;
  labels after;
  std::vector<double> weights;  // numerators over K * 5 + n
};

void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class MhRepair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(MhRepair, MovesAndWeights) {
  const RepairCase c = GetParam();
  labels z = c.before;
  auto counts = vantorel::count_members(z, 1, c.k);
  arma::vec weights(c.k, arma::fill::zeros);
  vantorel::mh_repair_and_weights(z, counts, weights);
  EXPECT_TRUE(arma::all(z == c.after)) << z.t();
  EXPECT_EQ(counts, vantorel::count_members(z, 1, c.k));
  const double total = static_cast<double>(c.k) * 5.0 + static_cast<double>(z.n_elem);
  for (std::size_t j = 0; j < c.k; ++j) {
    EXPECT_EQ(weights[j], c.weights[j] / total) << j;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, MhRepair,
    ::testing::Values(
        // Component 2 empty, component 0 the largest with 7: its lowest
        // observation moves; counts (6, 2, 1).
        RepairCase{"largest_gives_its_lowest", {2, 1, 1, 2, 1, 1, 1, 1, 1}, 3,
                   {2, 3, 1, 2, 1, 1, 1, 1, 1}, {11, 7, 6}},
        // Counts (2, 0, 0, 2): component 0 gives to both empty components,
        // its count not lowered between the moves; it ends empty.
        RepairCase{"donor_emptied", {4, 1, 4, 1}, 4, {4, 2, 4, 3}, {5, 6, 6, 7}},
        // Counts (1, 1, 0): no component can spare one.
        RepairCase{"nothing_to_spare", {2, 1}, 3, {2, 1}, {6, 6, 5}},
        // All in component 0: components 1 and 2 take the two lowest.
        RepairCase{"all_in_one", {1, 1, 1, 1}, 3, {2, 3, 1, 1}, {7, 6, 6}},
        // Ties go to the lower component.
        RepairCase{"tie_to_lower", {2, 3, 3, 2, 2, 3}, 3, {1, 3, 3, 2, 2, 3},
                   {6, 7, 8}},
        // Three empty components and a donor of two: the third finds no
        // member left.
        RepairCase{"donor_runs_out", {1, 1}, 4, {2, 3}, {5, 6, 6, 5}},
        RepairCase{"single_component", {1, 1, 1}, 1, {1, 1, 1}, {8}}),
    [](const ::testing::TestParamInfo<RepairCase>& info) {
      return std::string(info.param.name);
    });

TEST(MhWeights, SingleComponentWeighsOne) {
  for (arma::uword n : {1u, 2u, 7u, 1000u}) {
    labels z(n);
    z.fill(1);
    auto counts = vantorel::count_members(z, 1, 1);
    arma::vec weights(1);
    vantorel::mh_repair_and_weights(z, counts, weights);
    EXPECT_EQ(weights[0], 1.0) << n;
  }
}

// -------------------------------------------------------- MH sd refresh

TEST(MhSdRefresh, InverseGammaMeanWithFloor) {
  struct Case {
    const char* name;
    std::vector<double> members;  // of component 0, around mean 0
    double sigma;                 // expected
  };
  const Case cases[] = {
      // SS = 0, m = 3: v = 1 / 3.5.
      {"three at the mean", {0.0, 0.0, 0.0}, std::sqrt(1.0 / 3.5)},
      // SS = 14: v = 8 / 3.5 (deviations from mu, not from the members' mean).
      {"three spread", {1.0, 2.0, 3.0}, std::sqrt(8.0 / 3.5)},
      // SS = 0, m = 100: sqrt(1 / 52) < 0.2.
      {"hundred at the mean", std::vector<double>(100, 0.0), 0.2},
      {"two members keep", {5.0, -5.0}, 7.0},
      {"one member keeps", {5.0}, 7.0},
      {"NaN stays", {0.0, nan, 1.0}, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Component 1 holds three more observations and is refreshed too.
    std::vector<double> values = c.members;
    values.insert(values.end(), {9.0, 11.0, 10.0});
    const arma::vec y(values);
    labels z(values.size());
    z.fill(1);
    z.tail(3).fill(2);
    const auto counts = vantorel::count_members(z, 1, 2);
    const arma::vec mu = {0.0, 10.0};
    arma::vec sigma = {7.0, 7.0};
    std::vector<double> ss;
    vantorel::mh_sd_refresh(y, z, counts, mu, ss, sigma);
    if (std::isnan(c.sigma)) {
      EXPECT_TRUE(std::isnan(sigma[0]));
    } else {
      EXPECT_EQ(sigma[0], c.sigma);
    }
    EXPECT_EQ(sigma[1], std::sqrt(2.0 / 3.5));
  }
}

// ------------------------------------------- Dirichlet weight and sd draws

// One gamma draw per component, in order, with concentration alpha +
// member count.
TEST(DirichletWeightDraw, ConcentrationIsAlphaPlusCounts) {
  const labels z = {0, 2, 2, 2, 0};
  const auto counts = vantorel::count_members(z, 0, 4);
  const arma::vec alpha_vec(4, arma::fill::value(0.5));
  mt19937 rng = seeded(99u);
  mt19937 expected_rng = rng;
  std::vector<double> concentration(4);
  arma::vec weights(4);
  vantorel::dirichlet_weight_draw(alpha_vec, counts, rng, concentration,
                                  weights);
  const arma::vec expected =
      vantorel::sample_dirichlet(arma::vec{2.5, 0.5, 3.5, 0.5}, expected_rng);
  EXPECT_TRUE(arma::all(weights == expected));
  EXPECT_TRUE(same_state(rng, expected_rng));
}

// A component with more than 2 members draws its precision from a gamma
// with shape m / 2 + 3 and scale 1 / (SS / 2 + 1); the sd is floored at
// 0.1; others draw nothing and keep their sd.
TEST(DirichletSdDraw, GammaDrawsOnlyForLargeComponents) {
  // Component 0: 3 members; component 1: 2; component 2: 1000 at its mean
  // (precision about 503, sd about 0.045, floored); component 3: empty.
  std::vector<double> values = {1.0, 2.0, 4.0, 7.0, 8.0};
  std::vector<std::int32_t> labels_in = {0, 0, 0, 1, 1};
  for (int i = 0; i < 1000; ++i) {
    values.push_back(-3.0);
    labels_in.push_back(2);
  }
  const arma::vec y(values);
  const labels z(labels_in);
  const auto counts = vantorel::count_members(z, 0, 4);
  const arma::vec mu = {2.0, 7.5, -3.0, 0.0};
  arma::vec sigma = {0.6, 0.7, 0.8, 0.9};
  mt19937 rng = seeded(123u);

  mt19937 expected_rng = rng;
  // SS = 1 + 0 + 4 for component 0.
  vantorel::gamma_variate g0 = vantorel::make_gamma(4.5, 1.0 / (5.0 * 0.5 + 1.0));
  const double sd0 = std::sqrt(1.0 / vantorel::draw(g0, expected_rng));
  vantorel::gamma_variate g2 = vantorel::make_gamma(503.0, 1.0);
  const double sd2 = std::sqrt(1.0 / vantorel::draw(g2, expected_rng));
  ASSERT_LT(sd2, 0.1);

  std::vector<double> ss;
  vantorel::dirichlet_sd_draw(y, z, counts, mu, rng, ss, sigma);
  EXPECT_TRUE(same_state(rng, expected_rng));
  EXPECT_EQ(sigma[0], sd0 < 0.1 ? 0.1 : sd0);
  EXPECT_EQ(sigma[1], 0.7);
  EXPECT_EQ(sigma[2], 0.1);
  EXPECT_EQ(sigma[3], 0.9);
}

TEST(CountMembers, LabelsFromTheirBase) {
  EXPECT_EQ(vantorel::count_members(labels{3, 1, 3, 3}, 1, 4),
            (std::vector<arma::uword>{1, 0, 3, 0}));
  EXPECT_EQ(vantorel::count_members(labels{0, 0, 2}, 0, 3),
            (std::vector<arma::uword>{2, 0, 1}));
}

}  // namespace
