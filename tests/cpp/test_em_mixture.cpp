// EM of the start rule: a run climbs to the mixture it should, never
// lowers its log-likelihood, stops for the reason it gives, and keeps the
// last complete step's parameters when the next one degenerates.  (That
// every number equals the R code the runs replaced is checked from R, in
// tests/testthat/test-em.R.)
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "arma_config.h"
#include "em_mixture.h"

namespace {

using vantorel::em_mixture;
using vantorel::em_run;
using vantorel::em_stop;

// Two separated groups of 300 and 100 values around -2 and 3, spread by a
// fixed sine sequence (no generator involved).
arma::vec two_groups() {
  arma::vec x(400);
  for (arma::uword i = 0; i < 400; ++i) {
    const double z = std::sin(1.0 + 2.3 * i) * 1.7;
    x[i] = i < 300 ? -2.0 + 0.5 * z : 3.0 + z;
  }
  return x;
}

// The hard partition of x by the sign of x - cut, as responsibilities.
arma::mat split_at(const arma::vec& x, double cut) {
  arma::mat resp(x.n_elem, 2, arma::fill::zeros);
  for (arma::uword i = 0; i < x.n_elem; ++i) resp(i, x[i] < cut ? 0 : 1) = 1.0;
  return resp;
}

TEST(EmMixture, FindsTheGroupsFromAPoorPartition) {
  const arma::vec x = two_groups();
  // A cut well inside the large group: half of it starts in the wrong
  // component.
  const em_run run = em_mixture(x, split_at(x, -2.0), 1e-6, 200, 1e-9, 1.0);
  ASSERT_EQ(run.stop, em_stop::converged);
  EXPECT_NEAR(run.weights[0], 0.75, 0.01);
  EXPECT_NEAR(run.means[0], arma::mean(x.head(300)), 0.05);
  EXPECT_NEAR(run.means[1], arma::mean(x.tail(100)), 0.05);
  EXPECT_NEAR(std::sqrt(run.vars[0]), arma::stddev(x.head(300), 1), 0.05);
  EXPECT_NEAR(arma::accu(run.weights), 1.0, 1e-12);
  for (arma::uword i = 0; i < x.n_elem; ++i) {
    EXPECT_NEAR(arma::accu(run.resp.row(i)), 1.0, 1e-12);
  }
}

TEST(EmMixture, NeverLowersTheLogLikelihood) {
  const arma::vec x = two_groups();
  // A tolerance of -Inf: no run stops before its last step.
  const double never = -std::numeric_limits<double>::infinity();
  double previous = never;
  for (int steps = 1; steps <= 30; ++steps) {
    const em_run run = em_mixture(x, split_at(x, -2.0), 1e-6, steps, never, 1.0);
    ASSERT_EQ(run.steps, steps);
    EXPECT_GE(run.loglik, previous - 1e-9) << "after " << steps << " steps";
    previous = run.loglik;
  }
}

// Each way a run stops, with what it returns.
TEST(EmMixture, StopsForTheReasonItGives) {
  const arma::vec x = two_groups();
  {
    // No step allowed: the responsibilities given and no parameters.
    const arma::mat resp = split_at(x, 0.0);
    const em_run run = em_mixture(x, resp, 1e-6, 0, 1e-7, 1.0);
    EXPECT_EQ(run.stop, em_stop::max_steps);
    EXPECT_EQ(run.steps, 0);
    EXPECT_TRUE(arma::approx_equal(run.resp, resp, "absdiff", 0.0));
    EXPECT_EQ(run.loglik, -std::numeric_limits<double>::infinity());
  }
  {
    const em_run run = em_mixture(x, split_at(x, 0.0), 1e-6, 3, 0.0, 1.0);
    EXPECT_EQ(run.stop, em_stop::max_steps);
    EXPECT_EQ(run.steps, 3);
  }
  {
    // A component with nothing in it.
    arma::mat resp(x.n_elem, 3, arma::fill::zeros);
    resp.cols(0, 1) = split_at(x, 0.0);
    const em_run run = em_mixture(x, resp, 1e-6, 50, 1e-7, 1.0);
    EXPECT_EQ(run.stop, em_stop::empty);
    EXPECT_EQ(run.steps, 0);
  }
  {
    // Below the smallest size allowed, but not empty.
    arma::mat resp = split_at(x, 5.5);
    EXPECT_LT(arma::accu(resp.col(1)), 5.0);
    EXPECT_EQ(em_mixture(x, resp, 1e-6, 50, 1e-7, 5.0).stop, em_stop::empty);
  }
  {
    // Squared deviations beyond the largest double: the variance is
    // infinite and no log-likelihood is finite.
    const arma::vec wide = {-1e200, 1e200, 0.0};
    const arma::mat resp(3, 1, arma::fill::ones);
    const em_run run = em_mixture(wide, resp, 1e-6, 50, 1e-7, 1.0);
    EXPECT_EQ(run.stop, em_stop::not_finite);
    EXPECT_EQ(run.steps, 0);
  }
}

// A run that degenerates after some steps returns its last complete step:
// a component that shrinks below the smallest size allowed in the first
// step stops the run at the second, with the first step's parameters.
TEST(EmMixture, KeepsTheLastCompleteStep) {
  const arma::vec x = two_groups();
  const arma::mat start = split_at(x, -2.0);
  const em_run one = em_mixture(x, start, 1e-6, 1, 1e-7, 1.0);
  const double before = arma::accu(start.col(0));
  const double after = arma::accu(one.resp.col(0));
  ASSERT_LT(after, before - 1.0);
  const em_run run = em_mixture(x, start, 1e-6, 50, 1e-7, before - 0.5);
  EXPECT_EQ(run.stop, em_stop::empty);
  EXPECT_EQ(run.steps, 1);
  EXPECT_TRUE(arma::approx_equal(run.means, one.means, "absdiff", 0.0));
  EXPECT_TRUE(arma::approx_equal(run.resp, one.resp, "absdiff", 0.0));
  EXPECT_EQ(run.loglik, one.loglik);
}

TEST(EmMixture, FloorsTheVariances) {
  // A component on three tied values collapses onto them.
  const arma::vec x = {1.0, 1.0, 1.0, 4.0, 5.0, 6.0, 7.0};
  const em_run run = em_mixture(x, split_at(x, 2.0), 0.01, 1, 1e-7, 1.0);
  EXPECT_EQ(run.vars[0], 0.01);
  EXPECT_GT(run.vars[1], 0.01);
}

TEST(EmEStep, NormalisesEachRowOnTheLogScale) {
  const arma::vec weights = {0.5, 0.5};
  const arma::vec means = {0.0, 1.0};
  const arma::vec vars = {1.0, 1.0};
  // 1e3 is far from both components: exp of its log terms underflows, yet
  // its row and the log-likelihood stay finite.
  const arma::vec x = {0.2, 1e3};
  const vantorel::em_e_result e = vantorel::em_e_step(x, weights, means, vars);
  ASSERT_TRUE(std::isfinite(e.loglik));
  EXPECT_NEAR(e.resp(1, 1), 1.0, 1e-12);
  const double a = -0.5 * 0.2 * 0.2;
  const double b = -0.5 * 0.8 * 0.8;
  EXPECT_NEAR(e.resp(0, 0), std::exp(a) / (std::exp(a) + std::exp(b)), 1e-15);
  // Without the constant term: log 0.5 + log(sum of the two kernels).
  const double l1 = std::log(0.5) + std::log(std::exp(a) + std::exp(b));
  const double l2 = std::log(0.5) - 0.5 * 999.0 * 999.0;
  EXPECT_NEAR(e.loglik, l1 + l2, 1e-9);
}

// A row no component can hold (every term -Inf) has log density -Inf and
// NaN responsibilities; a NaN parameter makes the rows NaN.
TEST(EmEStep, RowsThatCannotBeNormalised) {
  const arma::vec x = {0.0, 1e200};
  const arma::vec weights = {0.5, 0.5};
  const arma::vec means = {0.0, 1.0};
  const arma::vec vars = {1e-300, 1e-300};
  const vantorel::em_e_result e = vantorel::em_e_step(x, weights, means, vars);
  EXPECT_EQ(e.loglik, -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(e.resp(1, 0)));
  const arma::vec nan_vars = {1.0, std::numeric_limits<double>::quiet_NaN()};
  const vantorel::em_e_result f = vantorel::em_e_step(x, weights, means, nan_vars);
  EXPECT_TRUE(std::isnan(f.loglik));
  EXPECT_TRUE(std::isnan(f.resp(0, 0)));
}

}  // namespace

namespace {

// Runs from several starts on threads are each the run from its start
// alone, whatever the number of threads (more than the runs included).
TEST(EmMixtures, EachRunIsTheRunAloneOnAnyThreads) {
  const arma::vec x = two_groups();
  std::vector<arma::mat> starts;
  for (double cut : {-2.5, -2.0, 0.0, 2.0, 3.5}) starts.push_back(split_at(x, cut));
  arma::mat empty(x.n_elem, 3, arma::fill::zeros);
  empty.cols(0, 1) = split_at(x, 0.0);
  starts.push_back(empty);
  for (unsigned threads : {1u, 2u, 4u, 16u}) {
    const std::vector<em_run> runs =
        vantorel::em_mixtures(x, starts, 1e-6, 20, 1e-7, 1.0, threads);
    ASSERT_EQ(runs.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const em_run alone = em_mixture(x, starts[i], 1e-6, 20, 1e-7, 1.0);
      EXPECT_EQ(runs[i].stop, alone.stop) << "start " << i << ", " << threads << " threads";
      EXPECT_EQ(runs[i].steps, alone.steps);
      EXPECT_EQ(runs[i].loglik, alone.loglik);
      EXPECT_TRUE(arma::approx_equal(runs[i].resp, alone.resp, "absdiff", 0.0));
      if (alone.steps > 0) {
        EXPECT_TRUE(arma::approx_equal(runs[i].means, alone.means, "absdiff", 0.0));
        EXPECT_TRUE(arma::approx_equal(runs[i].vars, alone.vars, "absdiff", 0.0));
      }
    }
  }
  EXPECT_TRUE(vantorel::em_mixtures(x, {}, 1e-6, 20, 1e-7, 1.0, 2).empty());
}

}  // namespace
