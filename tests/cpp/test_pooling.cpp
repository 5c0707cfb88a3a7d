// Pooling chains: a chain whose components carry a planted permutation (a
// 3-cycle, in its own reference order and again in its column order) is put
// back in the pool's numbering by its alignment, and by no other; the WAIC
// sums pool as if one chain had made every draw.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "chain_output.h"
#include "chain_records.h"
#include "pooling.h"

namespace {

using vantorel::chain_alignment;
using vantorel::chain_output;

// Rows mostly one-hot, so that each component has one clear partner.
const arma::mat probs = {{0.9, 0.1, 0.0},   {0.8, 0.15, 0.05}, {0.1, 0.7, 0.2},
                         {0.0, 0.75, 0.25}, {0.05, 0.1, 0.85}, {0.2, 0.2, 0.6}};

// The chain numbers the pool's component tau[r] as its component r, and
// keeps reference component order[c] in column c of its sums, over `kept`
// iterations.
struct planted {
  arma::mat sums;
  vantorel::chain_trace trace;
  vantorel::pointwise_sums pointwise;
  chain_output output;
  planted(const std::vector<arma::uword>& tau,
          const vantorel::component_order& order, std::int32_t kept) {
    sums.set_size(probs.n_rows, probs.n_cols);
    for (arma::uword c = 0; c < order.size(); ++c) {
      sums.col(c) = probs.col(tau[order[c]]) * kept;
    }
    output.prob_sums = &sums;
    output.order = order;
    output.kept = kept;
    output.mean.set_size(3);
    for (arma::uword r = 0; r < 3; ++r) output.mean[r] = 10.0 * tau[r];
    // One recorded draw: weight, mean and sd of pooled component j are
    // 0.1 j, 10 j and j + 1.
    for (arma::uword r = 0; r < 3; ++r) {
      trace.weights.push_back(0.1 * tau[r]);
      trace.means.push_back(10.0 * tau[r]);
      trace.sds.push_back(tau[r] + 1.0);
    }
    trace.iteration = {7};
    trace.log_lik = {-1.0};
    trace.non_empty = {3};
    output.trace = &trace;
    output.pointwise = &pointwise;
  }
};

// tau^-1: the chain's component that stands for pooled component j.
std::vector<arma::uword> inverse(const std::vector<arma::uword>& tau) {
  std::vector<arma::uword> inv(tau.size());
  for (arma::uword r = 0; r < tau.size(); ++r) inv[tau[r]] = r;
  return inv;
}

TEST(Pooling, AlignmentUndoesAPlantedThreeCycle) {
  const std::vector<arma::uword> identity = {0, 1, 2};
  const std::vector<arma::uword> cycle = {1, 2, 0};
  planted first(identity, {0, 1, 2}, 2);
  planted second(cycle, {2, 0, 1}, 4);
  const std::vector<chain_output> chains = {first.output, second.output};
  const chain_alignment perms = {identity, inverse(cycle)};
  vantorel::check_alignment(perms, chains);

  EXPECT_TRUE(arma::approx_equal(vantorel::pooled_probabilities(chains, perms),
                                 probs, "absdiff", 1e-15));
  // The inverse permutation (the cycle itself) gives other probabilities.
  const chain_alignment inverted = {identity, cycle};
  EXPECT_FALSE(arma::approx_equal(
      vantorel::pooled_probabilities(chains, inverted), probs, "absdiff",
      0.1));

  // Each pooled component agrees most with the chain's component that
  // stands for it.
  const arma::cube a = vantorel::agreements(chains, probs);
  ASSERT_EQ(a.n_slices, 2u);
  for (arma::uword j = 0; j < 3; ++j) {
    EXPECT_EQ(a.slice(0).row(j).index_max(), j);
    EXPECT_EQ(a.slice(1).row(j).index_max(), perms[1][j]);
  }

  const vantorel::chain_assignments hard =
      vantorel::aligned_assignments(chains, perms);
  const arma::Col<std::int32_t> expected = {1, 1, 2, 2, 3, 3};
  EXPECT_TRUE(arma::all(hard.group.col(0) == expected));
  EXPECT_TRUE(arma::all(hard.group.col(1) == expected));
  EXPECT_TRUE(arma::approx_equal(hard.confidence.col(1),
                                 arma::max(probs, 1), "absdiff", 1e-15));

  EXPECT_TRUE(arma::approx_equal(
      vantorel::aligned(second.output.mean, perms[1]),
      arma::vec{0.0, 10.0, 20.0}, "absdiff", 0.0));
  EXPECT_TRUE(vantorel::aligned(arma::vec(), perms[1]).is_empty());
  const vantorel::chain_trace t = vantorel::aligned_trace(second.trace, perms[1]);
  EXPECT_EQ(t.weights, (std::vector<double>{0.0, 0.1, 0.2}));
  EXPECT_EQ(t.means, (std::vector<double>{0.0, 10.0, 20.0}));
  EXPECT_EQ(t.sds, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(t.iteration, second.trace.iteration);
}

TEST(Pooling, RefusesChainsAndAlignmentsThatDoNotFit) {
  const std::vector<arma::uword> identity = {0, 1, 2};
  planted a(identity, {0, 1, 2}, 1);
  arma::mat narrow(probs.n_rows, 2, arma::fill::zeros);
  chain_output other = a.output;
  other.prob_sums = &narrow;
  EXPECT_THROW(vantorel::check_chains({}), std::invalid_argument);
  EXPECT_THROW(vantorel::check_chains({a.output, other}),
               std::invalid_argument);
  const std::vector<chain_output> chains = {a.output, a.output};
  const std::vector<chain_alignment> bad = {
      {identity},                   // a row short
      {identity, {0, 1}},           // a row of two
      {identity, {0, 0, 2}},        // not a permutation
      {identity, {0, 1, 3}}};       // out of range
  for (const chain_alignment& perms : bad) {
    EXPECT_THROW(vantorel::check_alignment(perms, chains),
                 std::invalid_argument);
  }
  EXPECT_THROW(vantorel::agreements(chains, narrow), std::invalid_argument);
}

// Chains of 3, 0 and 1 recorded draws pooled, against the sums of one chain
// that made all 4 draws.
TEST(Pooling, PointwiseSumsPoolAsOneChain) {
  const std::vector<std::vector<double>> draws = {
      {-1.0, -2.0, -700.0}, {-1.5, -0.5, -705.0}, {-0.2, -3.0, -690.0},
      {-2.5, -1.0, -720.0}};
  vantorel::pointwise_sums first, none, last, all;
  for (int d = 0; d < 3; ++d) vantorel::add_pointwise(draws[d], first);
  vantorel::add_pointwise(draws[3], last);
  for (const std::vector<double>& d : draws) vantorel::add_pointwise(d, all);
  std::vector<chain_output> chains(3);
  chains[0].pointwise = &first;
  chains[1].pointwise = &none;
  chains[2].pointwise = &last;
  const vantorel::pooled_pointwise p = vantorel::pool_pointwise(chains);
  ASSERT_EQ(p.draws, 4);
  for (arma::uword i = 0; i < 3; ++i) {
    EXPECT_NEAR(p.log_mean_density[i],
                vantorel::log_sum_density(all, i) - std::log(4.0), 1e-12);
    EXPECT_NEAR(p.mean_log_density[i], all.mean_log_density[i], 1e-12);
    EXPECT_NEAR(p.var_log_density[i], all.sq_dev_log_density[i] / 3.0, 1e-9);
  }
  // One draw has no variance; no draw, no sums.
  const vantorel::pooled_pointwise one =
      vantorel::pool_pointwise({chains[1], chains[2]});
  EXPECT_EQ(one.draws, 1);
  EXPECT_TRUE(std::isnan(one.var_log_density[0]));
  const vantorel::pooled_pointwise nothing =
      vantorel::pool_pointwise({chains[1]});
  EXPECT_EQ(nothing.draws, 0);
  EXPECT_TRUE(nothing.log_mean_density.is_empty());
}

}  // namespace
