// Whole chains on tiny inputs with pinned shuffle entropy, checked against
// values that follow from the sampler's rules by hand: exact ones and NaN
// where no iteration is kept, the divisor with a negative burnin, means that
// cannot move with a zero proposal scale, and the standard-deviation floors.
// Every case runs through the production samplers and through the plain
// ones in support/literal_samplers, so both are held to the same facts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "random.h"
#include "samplers.h"
#include "support/literal_samplers.h"

namespace {

struct Args {
  arma::vec y;
  arma::vec mu_init;
  std::int32_t n_iter;
  std::int32_t burnin;
  double proposal_sd;
  double alpha;
  std::int32_t seed;
  std::uint32_t entropy;
};

vantorel::entropy_source pinned(std::uint32_t value) {
  return [value] { return value; };
}

std::vector<std::pair<std::string, vantorel::mh_result>> mh_runs(
    const Args& a) {
  return {{"production",
           vantorel::run_mh(a.y, a.mu_init, a.n_iter, a.burnin, a.proposal_sd,
                            a.seed, pinned(a.entropy))},
          {"literal",
           literal::literal_mh(a.y, a.mu_init, a.n_iter, a.burnin,
                               a.proposal_sd, a.seed, pinned(a.entropy))}};
}

std::vector<std::pair<std::string, vantorel::dirichlet_result>> dirichlet_runs(
    const Args& a) {
  return {{"production",
           vantorel::run_dirichlet(a.y, a.mu_init, a.n_iter, a.burnin,
                                   a.proposal_sd, a.alpha, a.seed,
                                   pinned(a.entropy))},
          {"literal",
           literal::literal_dirichlet(a.y, a.mu_init, a.n_iter, a.burnin,
                                      a.proposal_sd, a.alpha, a.seed,
                                      pinned(a.entropy))}};
}

// n normal values around three well-separated centres 0, 12, 24.
arma::vec separated_data(int n, std::uint32_t seed) {
  vantorel::mt19937 g;
  vantorel::seed_generator(g, seed);
  vantorel::normal_variate normal;
  arma::vec y(n);
  for (int i = 0; i < n; ++i) {
    y(i) = 12.0 * (i % 3) + vantorel::draw(normal, g, 0.0, 1.0);
  }
  return y;
}

bool all_nan(const arma::mat& m) {
  return std::all_of(m.begin(), m.end(),
                     [](double v) { return std::isnan(v); });
}

// Group 1 holding every observation: its min, max, sequential mean and
// histogram mode.
void expect_single_group(const vantorel::group_statistics& g,
                         const arma::vec& y, const std::string& who) {
  double sum = 0.0;
  for (double v : y) sum += v;
  const double mean = sum / static_cast<double>(y.n_elem);
  for (arma::uword i = 0; i < y.n_elem; ++i) {
    ASSERT_EQ(g.assigned_group(i), 1) << who << " i=" << i;
    ASSERT_EQ(g.min_assigned(i), y.min()) << who;
    ASSERT_EQ(g.max_assigned(i), y.max()) << who;
    ASSERT_EQ(g.mean_assigned(i), mean) << who;
  }
}

// ---- K = 1: every probability is exactly one ----

TEST(Chains, OneComponentGivesCertainAssignments) {
  struct Case {
    int n;
    std::int32_t n_iter;
    std::int32_t burnin;
  };
  const Case cases[] = {{2, 1, 0}, {17, 25, 3}, {60, 41, 40}};
  for (const Case& c : cases) {
    const Args a{separated_data(c.n, 3u), {12.0}, c.n_iter, c.burnin,
                 0.5, 1.0, 8, 100u};
    for (const auto& run : mh_runs(a)) {
      const vantorel::mh_result& r = run.second;
      ASSERT_EQ(r.z_probs.n_cols, 1u);
      for (double p : r.z_probs) ASSERT_EQ(p, 1.0) << run.first << " n=" << c.n;
      expect_single_group(r.groups, a.y, run.first);
    }
    for (const auto& run : dirichlet_runs(a)) {
      const vantorel::dirichlet_result& r = run.second;
      for (double p : r.z_probs) ASSERT_EQ(p, 1.0) << run.first << " n=" << c.n;
      for (double p : r.assignment_confidence) ASSERT_EQ(p, 1.0) << run.first;
      expect_single_group(r.groups, a.y, run.first);
      // A one-element Dirichlet draw is x / x.
      EXPECT_EQ(r.posterior_weights(0), 1.0) << run.first;
      EXPECT_EQ(r.mean_acceptance(0), 0.5) << run.first;
    }
  }
}

// ---- No kept iteration: 0 / 0 ----

TEST(Chains, NothingKeptGivesNaNProbabilitiesAndOneGroup) {
  struct Case {
    std::int32_t n_iter;
    std::int32_t burnin;
  };
  // n_iter = 0 with burnin 0, burnin = n_iter, and both negative and equal.
  const Case cases[] = {{0, 0}, {7, 7}, {-2, -2}};
  const arma::vec y = separated_data(25, 5u);
  for (const Case& c : cases) {
    const Args a{y, {0.0, 12.0, 24.0}, c.n_iter, c.burnin, 0.5, 1.0, 21, 7u};
    for (const auto& run : mh_runs(a)) {
      const vantorel::mh_result& r = run.second;
      EXPECT_TRUE(all_nan(r.z_probs)) << run.first << " n_iter=" << c.n_iter;
      expect_single_group(r.groups, y, run.first);
      if (c.n_iter <= 0) {
        // No iteration run: 0 accepted out of 0.
        EXPECT_TRUE(all_nan(r.mean_acceptance)) << run.first;
      } else {
        // Burn-in iterations count: a whole number of acceptances out of
        // n_iter.
        for (double m : r.mean_acceptance) {
          const double accepted = m * c.n_iter;
          EXPECT_EQ(accepted, std::round(accepted)) << run.first;
          EXPECT_LE(m, 1.0);
        }
      }
    }
    for (const auto& run : dirichlet_runs(a)) {
      const vantorel::dirichlet_result& r = run.second;
      EXPECT_TRUE(all_nan(r.z_probs)) << run.first;
      EXPECT_TRUE(all_nan(r.assignment_confidence)) << run.first;
      expect_single_group(r.groups, y, run.first);
      EXPECT_TRUE(all_nan(r.posterior_means)) << run.first;
      EXPECT_TRUE(all_nan(r.posterior_sds)) << run.first;
      EXPECT_TRUE(all_nan(r.posterior_weights)) << run.first;
      for (double m : r.mean_acceptance) EXPECT_EQ(m, 0.5) << run.first;
    }
  }
}

// ---- One observation: sd(y) = 0, so every score is NaN ----

TEST(Chains, OneObservationHasZeroSigmaAndNaNProbabilities) {
  for (int K : {1, 3}) {
    const Args a{{2.75}, arma::linspace(0.0, 4.0, K), 12, 2, 0.5, 1.0, 77,
                 3u};
    // A group of one value: bin width 0.1, the value in bin 0.
    const double mode = 0.1 * (0 + 0.5) + 2.75;
    for (const auto& run : mh_runs(a)) {
      const vantorel::mh_result& r = run.second;
      EXPECT_TRUE(all_nan(r.z_probs)) << run.first << " K=" << K;
      EXPECT_EQ(r.groups.assigned_group(0), 1);
      EXPECT_EQ(r.groups.min_assigned(0), 2.75);
      EXPECT_EQ(r.groups.max_assigned(0), 2.75);
      EXPECT_EQ(r.groups.mean_assigned(0), 2.75);
      EXPECT_EQ(r.groups.mode_assigned(0), mode) << run.first;
    }
    for (const auto& run : dirichlet_runs(a)) {
      const vantorel::dirichlet_result& r = run.second;
      EXPECT_TRUE(all_nan(r.z_probs)) << run.first << " K=" << K;
      EXPECT_EQ(r.groups.mode_assigned(0), mode) << run.first;
      // No component ever has more than 2 members: sigma stays 0.5 * 0.
      for (double s : r.posterior_sds) EXPECT_EQ(s, 0.0) << run.first;
    }
  }
}

// ---- Negative burnin: n_iter accumulations over n_iter - burnin ----

TEST(Chains, NegativeBurninDividesByTheLargerCount) {
  const std::int32_t n_iter = 6;
  const std::int32_t burnin = -3;
  const double share = 6.0 / 9.0;
  const arma::vec y = separated_data(30, 9u);
  // With a zero proposal scale the means never move, and these initial
  // means have exact sums of six copies.
  const arma::vec mu_init = {0.5, 12.5, 24.0};
  const Args a{y, mu_init, n_iter, burnin, 0.0, 1.0, 4242, 11u};
  const Args one{y, {12.0}, n_iter, burnin, 0.3, 1.0, 4242, 11u};

  for (const auto& run : mh_runs(a)) {
    const arma::vec rows = arma::sum(run.second.z_probs, 1);
    for (double s : rows) EXPECT_NEAR(s, share, 1e-12) << run.first;
  }
  for (const auto& run : mh_runs(one)) {
    for (double p : run.second.z_probs) EXPECT_EQ(p, 6.0 / 9.0) << run.first;
  }
  for (const auto& run : dirichlet_runs(a)) {
    const vantorel::dirichlet_result& r = run.second;
    const arma::vec rows = arma::sum(r.z_probs, 1);
    for (double s : rows) EXPECT_NEAR(s, share, 1e-12) << run.first;
    // The three slices past n_iter stay zero and still count.
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(r.posterior_means(k), (6.0 * mu_init(k)) / 9.0) << run.first;
    }
    EXPECT_NEAR(arma::accu(r.posterior_weights), share, 1e-12) << run.first;
  }
}

// ---- burnin changes only what is averaged ----

TEST(Chains, BurninDoesNotChangeTheChain) {
  const arma::vec y = separated_data(40, 13u);
  const arma::vec mu_init = {1.0, 11.0, 23.0};
  const std::int32_t n_iter = 10;
  auto args = [&](std::int32_t burnin) {
    return Args{y, mu_init, n_iter, burnin, 0.8, 1.0, 2024, 19u};
  };
  // MH: the acceptance rate counts burn-in iterations, so it does not
  // depend on burnin at all.
  const auto reference = mh_runs(args(0));
  for (std::int32_t burnin : {-3, 4, 10, 12}) {
    const auto runs = mh_runs(args(burnin));
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_TRUE(arma::approx_equal(runs[i].second.mean_acceptance,
                                     reference[i].second.mean_acceptance,
                                     "absdiff", 0.0))
          << runs[i].first << " burnin=" << burnin;
    }
  }
  // Dirichlet: burnin -3 and 0 keep the same n_iter iterations and divide
  // them by 13 and by 10.
  const auto all = dirichlet_runs(args(0));
  const auto wider = dirichlet_runs(args(-3));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& r0 = all[i].second;
    const auto& r3 = wider[i].second;
    EXPECT_TRUE(arma::approx_equal(r3.z_probs * 13.0, r0.z_probs * 10.0,
                                   "absdiff", 1e-12))
        << all[i].first;
    EXPECT_TRUE(arma::approx_equal(r3.posterior_means * 13.0,
                                   r0.posterior_means * 10.0, "reldiff",
                                   1e-12))
        << all[i].first;
  }
}

// ---- Zero proposal scale: p = c, A = 0 > log(u) ----

TEST(Chains, ZeroProposalScaleAcceptsEveryTestedProposal) {
  struct Case {
    int n;
    std::int32_t n_iter;
    std::int32_t burnin;
  };
  // n >= 2K, so the repair keeps every MH component populated.
  const Case cases[] = {{6, 9, 1}, {60, 30, 22}};
  const arma::vec mu_init = {0.5, 12.5, 24.0};
  for (const Case& c : cases) {
    const Args a{separated_data(c.n, 17u), mu_init, c.n_iter, c.burnin,
                 0.0, 1.0, -5, 23u};
    for (const auto& run : mh_runs(a)) {
      for (double m : run.second.mean_acceptance) {
        EXPECT_EQ(m, 1.0) << run.first << " n=" << c.n;
      }
    }
    for (const auto& run : dirichlet_runs(a)) {
      // Eight or fewer copies of these means sum exactly.
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(run.second.posterior_means(k), mu_init(k))
            << run.first << " n=" << c.n;
      }
    }
  }
}

// ---- Standard-deviation floors on tight clusters ----

TEST(Chains, DirichletStandardDeviationFloorIsReached) {
  // Two clusters of 300 nearly equal values: the drawn precision is about
  // 153 per unit of rate, so sqrt(1 / g) is near 0.08 and the floor 0.1
  // applies.  The last iteration is the only kept one.
  vantorel::mt19937 g;
  vantorel::seed_generator(g, 99u);
  vantorel::normal_variate normal;
  arma::vec y(600);
  for (int i = 0; i < 600; ++i) {
    y(i) = 10.0 * (i % 2) + 1e-6 * vantorel::draw(normal, g, 0.0, 1.0);
  }
  const Args a{y, {0.0, 10.0}, 3, 2, 0.0, 1.0, 31, 5u};
  for (const auto& run : dirichlet_runs(a)) {
    EXPECT_EQ(run.second.posterior_sds(0), 0.1) << run.first;
    EXPECT_EQ(run.second.posterior_sds(1), 0.1) << run.first;
  }
}

TEST(Chains, MetropolisStandardDeviationFloorShowsInTheProbabilities) {
  // 100 values at 0, 100 at 1 and a probe at 0.3; the means stay at 0 and 1
  // (zero proposal scale).  Once the refresh at t = 40 has separated the
  // clusters, both standard deviations are floored at 0.2 (unfloored they
  // would be about 0.14).  In the kept iterations 41..44 the probe's score
  // difference is then log(105 / 106) - (0.7^2 - 0.3^2) / (2 * 0.04) with
  // equal other-member counts, so its probability for component 2 is
  // 1 / (1 + (106 / 105) e^5) ~ 0.00663 (an iteration after the probe went
  // to component 2 swaps the weights, hence the tolerance); without the
  // floor it would be about 3e-5.
  arma::vec y(201);
  for (int i = 0; i < 200; ++i) y(i) = i % 2;
  y(200) = 0.3;
  const Args a{y, {0.0, 1.0}, 45, 41, 0.0, 1.0, 6, 2u};
  const double expected = 1.0 / (1.0 + (106.0 / 105.0) * std::exp(5.0));
  for (const auto& run : mh_runs(a)) {
    EXPECT_NEAR(run.second.z_probs(200, 1), expected, 3e-4) << run.first;
  }
}

}  // namespace
