// Chain objects: advanced in any split into chunks, with or without
// records, exported and restored, on several threads, they are the
// samplers' chain number for number; the records and the aligned averages
// are checked against direct computations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chain.h"
#include "chain_snapshot.h"
#include "chain_threads.h"
#include "random.h"
#include "samplers.h"

namespace {

using vantorel::chain;
using vantorel::chain_args;
using vantorel::chain_options;
using vantorel::sampler_kind;

// The memcpy reads the double's storage as an integer, which is defined where a pointer cast would
// break the aliasing rule. Comparing these integers tells 0.0 from -0.0, which == would call
// equal.
std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Equal bit for bit, any NaN equal to any NaN.
bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

// Shape is compared before content, so a 2x3 and a 3x2 matrix with the same six numbers differ.
// Armadillo's vectors derive from Mat and bind here too. Elements go through the double overload,
// so a NaN matches a NaN; integer elements are converted first.
template <class T>
bool same(const arma::Mat<T>& a, const arma::Mat<T>& b) {
  if (a.n_rows != b.n_rows || a.n_cols != b.n_cols) return false;
  for (arma::uword i = 0; i < a.n_elem; ++i) {
    if (!same(static_cast<double>(a[i]), static_cast<double>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The length test comes first and keeps the loop inside both vectors; two empty vectors are equal.
bool same(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

bool same_groups(const vantorel::group_statistics& a,
                 const vantorel::group_statistics& b) {
  return same(a.assigned_group, b.assigned_group) &&
         same(a.min_assigned, b.min_assigned) &&
         same(a.max_assigned, b.max_assigned) &&
         same(a.mean_assigned, b.mean_assigned) &&
         same(a.mode_assigned, b.mode_assigned);
}

bool same_result(const vantorel::mh_result& a, const vantorel::mh_result& b) {
  return same(a.z_probs, b.z_probs) && same_groups(a.groups, b.groups) &&
         same(a.mean_acceptance, b.mean_acceptance);
}

// Overloading on the result type lets the tests compare either sampler's results under one name.
// Labels and group summaries go through the same helper for both samplers.
bool same_result(const vantorel::dirichlet_result& a,
                 const vantorel::dirichlet_result& b) {
  return same(a.z_probs, b.z_probs) && same_groups(a.groups, b.groups) &&
         same(a.assignment_confidence, b.assignment_confidence) &&
         same(a.posterior_means, b.posterior_means) &&
         same(a.posterior_sds, b.posterior_sds) &&
         same(a.posterior_weights, b.posterior_weights) &&
         same(a.mean_acceptance, b.mean_acceptance);
}

bool same_trace(const vantorel::chain_trace& a,
                const vantorel::chain_trace& b) {
  // Iteration numbers and non-empty counts are compared with ==, the recorded doubles with same(),
  // so a NaN recorded by both chains at the same place is no difference.
  return a.iteration == b.iteration && same(a.weights, b.weights) &&
         same(a.means, b.means) && same(a.sds, b.sds) &&
         same(a.log_lik, b.log_lik) && a.non_empty == b.non_empty;
}

// The results and records of two chains agree in every number.
::testing::AssertionResult same_chain(const chain& a, const chain& b) {
  // The first difference found names the failure, so this runs from the coarsest fact to the
  // finest: iterations done, then results, state, draws, pointwise sums and component order.
  if (a.done != b.done) return ::testing::AssertionFailure() << "done";
  // The kind is read from a alone and decides how both chains are turned into results, so callers
  // must pass two chains of one kind.
  const bool results =
      a.kind == sampler_kind::metropolis
          ? same_result(mh_result_of(a, a.state.z_prob_sum),
                        mh_result_of(b, b.state.z_prob_sum))
          : same_result(dirichlet_result_of(a, a.state.z_prob_sum),
                        dirichlet_result_of(b, b.state.z_prob_sum));
  if (!results) return ::testing::AssertionFailure() << "results differ";
  // Equal results are not enough: two chains may have summed the same numbers so far and still
  // stand at different labels or parameters, and would then part on the next iteration.
  if (!same(a.state.z, b.state.z) || !same(a.state.mu, b.state.mu) ||
      !same(a.state.sigma, b.state.sigma) ||
      !same(a.state.weights, b.state.weights)) {
    return ::testing::AssertionFailure() << "state differs";
  }
  if (!same_trace(a.trace, b.trace)) {
    return ::testing::AssertionFailure() << "traces differ";
  }
  if (a.pointwise.draws != b.pointwise.draws ||
      !same(a.pointwise.density_shift, b.pointwise.density_shift) ||
      !same(a.pointwise.density_sum, b.pointwise.density_sum) ||
      !same(a.pointwise.mean_log_density, b.pointwise.mean_log_density) ||
      !same(a.pointwise.sq_dev_log_density, b.pointwise.sq_dev_log_density)) {
    return ::testing::AssertionFailure() << "pointwise sums differ";
  }
  if (a.reorderings != b.reorderings || a.order != b.order) {
    return ::testing::AssertionFailure() << "orders differ";
  }
  return ::testing::AssertionSuccess();
}

// Two overlapping groups around 0 and 2.5 (labels move often) and a
// third, small one far out.
arma::vec mixed_data(int n, std::uint32_t seed) {
  // Generator and variate are local and seeded from the argument, so equal arguments give equal
  // data. The tests rely on this when they call the function again instead of passing one vector
  // around.
  vantorel::mt19937 g;
  vantorel::seed_generator(g, seed);
  vantorel::normal_variate normal;
  arma::vec y(n);
  for (int i = 0; i < n; ++i) {
    // The test for multiples of 7 comes first and wins over the parity test: i = 0 to 6 gives
    // centres 9, 2.5, 0, 2.5, 0, 2.5, 0, and i = 14, though even, gives 9. Of 150 observations 22
    // lie around 9.
    const double centre = i % 7 == 0 ? 9.0 : (i % 2 == 0 ? 0.0 : 2.5);
    y(i) = centre + vantorel::draw(normal, g, 0.0, 1.0);
  }
  return y;
}

// One setup that a test runs through. The number of components is not stored, since it is the
// length of mu_init.
struct Case {
  sampler_kind kind;
  int n;
  arma::vec mu_init;
  std::int32_t n_iter, burnin;
};

// The values are positional: after the iteration counts come the proposal sd 0.3, alpha 1.0 and
// the seed. All cases share them, so within one case chains can differ only by options, shuffle
// and what a test does to them.
chain_args args_of(const Case& c) {
  return {c.n_iter, c.burnin, 0.3, 1.0, 20261216};
}

// Two calls with equal arguments start the same chain: the data are generated afresh from seed 5,
// and the shuffle source is a function that returns the given number instead of a random one. The
// tests build their reference and their trial chain this way.
chain new_chain(const Case& c, const chain_options& o, std::uint32_t shuffle) {
  return vantorel::make_chain(c.kind, mixed_data(c.n, 5), c.mu_init,
                              args_of(c), o, [shuffle] { return shuffle; });
}

std::string describe(const Case& c) {
  return std::string(c.kind == sampler_kind::metropolis ? "MH" : "Dirichlet") +
         " n=" + std::to_string(c.n) + " K=" + std::to_string(c.mu_init.n_elem) +
         " n_iter=" + std::to_string(c.n_iter) +
         " burnin=" + std::to_string(c.burnin);
}

// The list is a function-local static, built on the first call and kept until the program ends, so
// references into it stay valid. It covers the edges of the burn-in (none, a negative one, and 40
// of 41 iterations, which leaves one kept) as well as a single component.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {sampler_kind::metropolis, 150, {0.0, 2.5, 9.0}, 47, 13},
      {sampler_kind::metropolis, 90, {0.0, 9.0}, 45, 0},
      {sampler_kind::metropolis, 70, {1.0}, 25, -4},
      {sampler_kind::dirichlet, 150, {0.0, 2.5, 9.0}, 47, 13},
      {sampler_kind::dirichlet, 90, {-1.0, 0.0, 2.5, 5.0, 9.0}, 41, 40},
      {sampler_kind::dirichlet, 70, {1.0}, 25, -4},
  };
  return all;
}

// Chunk lengths that split n_iter at the burn-in boundary, across the MH
// sd-refresh iterations (multiples of 20) and in single steps.
std::vector<std::vector<std::int32_t>> splits(const Case& c) {
  // Raised to at least 1 so that the chunk b - 1 below is never negative; with a burn-in of 0 or
  // -4 that chunk is 0 and must do nothing.
  const std::int32_t b = c.burnin > 1 ? c.burnin : 1;
  // Every list adds up to at least n_iter, so each split finishes the chain; what is asked beyond
  // the end is not run. For a burn-in of 13 the second list is 12, 1, 1, 47, which runs iterations
  // 12 and 13, the last discarded and the first kept, alone. The third stops after 19, 20, 21, 40
  // and 42 iterations. The fourth sums to 87, above the longest case of 47.
  return {{c.n_iter},
          {b - 1, 1, 1, c.n_iter},
          {19, 1, 1, 19, 2, c.n_iter},
          {1, 2, 3, 5, 8, 13, 21, 34},
          {c.n_iter + 100}};
}

// The chain built and advanced in steps is held against the one-call samplers, with the same data,
// arguments and shuffle number.
TEST(ChainObjects, PinnedShuffleIsTheSamplersChain) {
  for (const Case& c : cases()) {
    const std::uint32_t shuffle = 77;
    chain ch = new_chain(c, {}, shuffle);
    vantorel::advance(ch, c.n_iter);
    const arma::vec y = mixed_data(c.n, 5);
    const chain_args a = args_of(c);
    // The sampler takes its shuffle number from a callable as well. Handing it the chain's 77
    // removes the one input that the seed in the arguments does not fix.
    auto pinned = [shuffle] { return shuffle; };
    if (c.kind == sampler_kind::metropolis) {
      EXPECT_TRUE(same_result(
          mh_result_of(ch, ch.state.z_prob_sum),
          vantorel::run_mh(y, c.mu_init, a.n_iter, a.burnin, a.proposal_sd,
                           a.seed, pinned)))
          << describe(c);
    } else {
      EXPECT_TRUE(same_result(
          dirichlet_result_of(ch, ch.state.z_prob_sum),
          vantorel::run_dirichlet(y, c.mu_init, a.n_iter, a.burnin,
                                  a.proposal_sd, a.alpha, a.seed, pinned)))
          << describe(c);
    }
  }
}

// Moving the means to where they already are must change nothing, which also shows that
// start_means_at takes no random number: one extra draw would shift all that follow. The options
// turn on thinned draws, pointwise sums and alignment, so the records are compared too.
TEST(ChainObjects, StartingAtThePriorCentresIsTheSamplersChain) {
  const chain_options with_records{3, true, true};
  for (const Case& c : cases()) {
    chain plain = new_chain(c, with_records, 77);
    chain started = new_chain(c, with_records, 77);
    vantorel::start_means_at(started, c.mu_init);
    vantorel::advance(plain, c.n_iter);
    vantorel::advance(started, c.n_iter);
    EXPECT_TRUE(same_chain(plain, started)) << describe(c);
  }
}

TEST(ChainObjects, StartingMeansMoveOnlyTheStartNotThePriors) {
  for (const Case& c : cases()) {
    chain moved = new_chain(c, {}, 5);
    // A shift by 0.75 makes the new start differ from mu_init in every component, so a mean left
    // unmoved would show.
    const arma::vec start = c.mu_init + 0.75;
    vantorel::start_means_at(moved, start);
    const chain plain = new_chain(c, {}, 5);
    // Everything but the current means is the setup from mu_init: the
    // generator has drawn the same, the labels, sds and weights agree.
    EXPECT_TRUE(same(moved.state.mu, start)) << describe(c);
    EXPECT_TRUE(same(moved.mu_init, c.mu_init)) << describe(c);
    EXPECT_TRUE(same(moved.state.z, plain.state.z)) << describe(c);
    EXPECT_TRUE(same(moved.state.sigma, plain.state.sigma)) << describe(c);
    EXPECT_TRUE(same(moved.state.weights, plain.state.weights)) << describe(c);
    // These are copies because drawing advances a generator, and plain is const. The next number
    // from a range of about 2^30 stands in for comparing the whole generator state.
    vantorel::mt19937 a = moved.state.rng, b = plain.state.rng;
    EXPECT_EQ(vantorel::uniform_int(a, 0, 1 << 30),
              vantorel::uniform_int(b, 0, 1 << 30));
  }
}

TEST(ChainObjects, StartingMeansAreRefusedOnceRunOrOfTheWrongLength) {
  // The first case has three components, so a start of two means is refused for its length. That
  // check comes while no iteration is done; after one iteration even a start of the right length
  // is refused.
  const Case& c = cases().front();
  chain ch = new_chain(c, {}, 5);
  EXPECT_THROW(vantorel::start_means_at(ch, arma::vec{0.0, 1.0}),
               std::invalid_argument);
  vantorel::advance(ch, 1);
  EXPECT_THROW(vantorel::start_means_at(ch, c.mu_init), std::invalid_argument);
}

// The whole run is the reference. Asking for n_iter + 5 also fixes what advance returns, the
// iterations it ran and not those requested: 47 for a request of 52.
TEST(ChainObjects, AnySplitIntoChunksGivesTheSameChain) {
  const chain_options with_records{3, true, true};
  for (const Case& c : cases()) {
    for (const chain_options& o : {chain_options{}, with_records}) {
      chain whole = new_chain(c, o, 11);
      EXPECT_EQ(vantorel::advance(whole, c.n_iter + 5), c.n_iter);
      for (const auto& split : splits(c)) {
        // A fresh chain for each split, with the reference's shuffle number 11, so the chunk
        // lengths are the only difference.
        chain parts = new_chain(c, o, 11);
        for (std::int32_t len : split) vantorel::advance(parts, len);
        EXPECT_TRUE(same_chain(whole, parts))
            << describe(c) << " thin=" << o.thin;
      }
    }
  }
}

TEST(ChainObjects, RecordingDoesNotChangeTheChain) {
  for (const Case& c : cases()) {
    chain plain = new_chain(c, {}, 3);
    // Draws at every kept iteration and pointwise sums, but no alignment, since aligning may
    // reorder components and so change the averages themselves.
    chain recorded = new_chain(c, {1, true, false}, 3);
    vantorel::advance(plain, c.n_iter);
    vantorel::advance(recorded, c.n_iter);
    // The records differ by design. Overwriting them with the plain chain's leaves results, state
    // and component order as what same_chain can still find different.
    recorded.trace = plain.trace;
    recorded.pointwise = plain.pointwise;
    EXPECT_TRUE(same_chain(plain, recorded)) << describe(c);
  }
}

TEST(ChainObjects, ExportRestoreContinueEqualsAnUninterruptedRun) {
  for (const Case& c : cases()) {
    const chain_options o{2, true, true};
    chain whole = new_chain(c, o, 9);
    vantorel::advance(whole, c.n_iter);
    // Stops before the first iteration, after it, half way and at the end; for 47 iterations these
    // are 0, 1, 23 and 47. At the last stop the restored chain has nothing left to run and must
    // already be complete.
    for (std::int32_t stop : {0, 1, c.n_iter / 2, c.n_iter}) {
      chain first = new_chain(c, o, 9);
      vantorel::advance(first, stop);
      // The observations are handed over beside the snapshot, so a restore needs the same y the
      // chain was made with.
      chain second =
          vantorel::restore_chain(first.y, vantorel::snapshot_of(first));
      vantorel::advance(second, c.n_iter);
      EXPECT_TRUE(same_chain(whole, second)) << describe(c) << " stop=" << stop;
    }
  }
}

TEST(ChainObjects, ThreadsGiveTheChainsRunOneAfterAnother) {
  std::vector<Case> all = cases();
  std::vector<chain> alone, together;
  for (std::size_t i = 0; i < all.size(); ++i) {
    alone.push_back(new_chain(all[i], {2, true, true}, 100 + i));
    together.push_back(new_chain(all[i], {2, true, true}, 100 + i));
    // The same two requests as the joint run below makes, 17 and then more than any case has left.
    vantorel::advance(alone.back(), 17);
    vantorel::advance(alone.back(), 1000);
  }
  std::vector<chain*> pointers;
  // Addresses are taken only once together is full, because push_back may move the chains and
  // leave earlier pointers dangling. The vector must not grow while the pointers are in use.
  for (chain& c : together) pointers.push_back(&c);
  const std::vector<std::int32_t> first =
      vantorel::advance_all(pointers, 17, 2);
  vantorel::advance_all(pointers, 1000, 3);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The counts come back in the order of the pointers. Each is the full 17 because the shortest
    // case plans 25 iterations.
    EXPECT_EQ(first[i], 17);
    EXPECT_TRUE(same_chain(alone[i], together[i])) << describe(all[i]);
  }
}

// The Dirichlet chain of two groups far apart has its components' labels
// exchanged halfway through the kept iterations: means, sds, weights and
// every observation's label.  The chain goes on as before with its labels
// swapped; aligned averages do not notice, plain ones blur to 1/2.
TEST(ChainObjects, AlignedAveragesSurviveAPlantedLabelSwitch) {
  arma::vec y(60);
  // Thirty values from -5.00 to -4.94 and thirty from 5.00 to 5.06. The small offsets keep the
  // values within a group from being all equal.
  for (int i = 0; i < 60; ++i) y[i] = (i < 30 ? -5.0 : 5.0) + 0.01 * (i % 7);
  const arma::vec mu_init = {-5.0, 5.0};
  // With no burn-in all 200 iterations are kept, so the switch after 100 splits the averages into
  // equal halves.
  const chain_args a{200, 0, 0.1, 1.0, 4};
  for (bool align : {false, true}) {
    chain c = vantorel::make_chain(sampler_kind::dirichlet, y, mu_init, a,
                                   {1, false, align}, [] { return 2u; });
    vantorel::advance(c, 100);
    // The switch: component 0 becomes component 1 and back.
    std::swap(c.state.mu[0], c.state.mu[1]);
    // Everything indexed by component has to move together. Exchanging the means alone would leave
    // observations near -5 assigned to a component with mean 5, a different state and not a
    // relabelled one.
    std::swap(c.state.sigma[0], c.state.sigma[1]);
    std::swap(c.state.weights[0], c.state.weights[1]);
    // Labels of this sampler start at 0, so 1 - z turns 0 into 1 and 1 into 0. The counts swapped
    // next must keep matching the labels.
    c.state.z = 1 - c.state.z;
    std::swap(c.counts[0], c.counts[1]);
    c.mu_init = arma::vec{5.0, -5.0};  // the priors follow the components
    vantorel::advance(c, 100);
    const vantorel::dirichlet_result r =
        dirichlet_result_of(c, c.state.z_prob_sum);
    if (align) {
      // One switch was planted, so exactly one change of order is expected; a second would mean
      // that alignment moved labels without cause.
      EXPECT_EQ(c.reorderings, 1);
      EXPECT_GT(arma::min(r.assignment_confidence), 0.99);
      EXPECT_NEAR(r.posterior_means[0], -5.0, 0.2);
      EXPECT_NEAR(r.posterior_means[1], 5.0, 0.2);
      // The recorded means are in the reference order throughout.
      for (std::size_t d = 0; d < c.trace.iteration.size(); ++d) {
        EXPECT_LT(c.trace.means[2 * d], c.trace.means[2 * d + 1]);
      }
    } else {
      // Unaligned, each observation spends 100 iterations under each label, hence a confidence of
      // about 0.5, and the first mean averages 100 values near -5 with 100 near 5 to about 0.
      EXPECT_EQ(c.reorderings, 0);
      EXPECT_LT(arma::max(r.assignment_confidence), 0.51);
      EXPECT_NEAR(r.posterior_means[0], 0.0, 0.2);
    }
  }
}

// log of sum_k w_k N(y; mu_k, sd_k), written out plainly.
double log_density(double y, const double* w, const double* mu,
                   const double* sd, arma::uword k) {
  // Densities are summed before the log is taken, which is simple enough to serve as a reference
  // but needs some component near y: exp(-0.5 z z) underflows to 0 once z passes about 39, and the
  // log would be minus infinity.
  double density = 0.0;
  for (arma::uword c = 0; c < k; ++c) {
    const double z = (y - mu[c]) / sd[c];
    density += w[c] * std::exp(-0.5 * z * z) / (sd[c] * std::sqrt(2 * M_PI));
  }
  return std::log(density);
}

TEST(ChainObjects, LogLikelihoodAndPointwiseSumsMatchADirectComputation) {
  for (sampler_kind kind : {sampler_kind::metropolis, sampler_kind::dirichlet}) {
    const arma::vec y = mixed_data(50, 8);
    const arma::vec mu_init = {0.0, 2.5, 9.0};
    const arma::uword k = 3;
    chain c = vantorel::make_chain(kind, y, mu_init, {60, 20, 0.3, 1.0, 6},
                                   {4, true, false}, [] { return 5u; });
    vantorel::advance(c, 60);
    const std::size_t draws = c.trace.iteration.size();
    // Kept iterations run from 20 to 59 and every fourth is recorded: 20, 24, up to 56, ten in
    // all. The checks are ASSERTs since the code below indexes and divides by this count.
    ASSERT_EQ(draws, 10u);
    ASSERT_EQ(c.pointwise.draws, 10);
    EXPECT_EQ(c.trace.iteration.front(), 20);
    EXPECT_EQ(c.trace.iteration.back(), 56);
    std::vector<std::vector<double>> lp(y.n_elem);
    for (std::size_t d = 0; d < draws; ++d) {
      double total = 0.0;
      for (arma::uword i = 0; i < y.n_elem; ++i) {
        // The records are flat, k numbers to a draw, so draw d starts at d * k; with three
        // components draw 2 occupies entries 6 to 8.
        const double v = log_density(y[i], &c.trace.weights[d * k],
                                     &c.trace.means[d * k],
                                     &c.trace.sds[d * k], k);
        lp[i].push_back(v);
        total += v;
      }
      // The tolerance scales with the total, as the rounding error of a sum over 50 observations
      // does.
      EXPECT_NEAR(c.trace.log_lik[d], total, 1e-9 * std::fabs(total));
    }
    for (arma::uword i = 0; i < y.n_elem; ++i) {
      double mean_density = 0.0, mean = 0.0, var = 0.0;
      for (double v : lp[i]) {
        // Densities are averaged here and log densities on the next line; the two means differ,
        // and the chain keeps a sum for each.
        mean_density += std::exp(v) / draws;
        mean += v / draws;
      }
      for (double v : lp[i]) var += (v - mean) * (v - mean) / (draws - 1);
      // This is the log of a sum over draws, so subtracting log 10 gives the log of the mean
      // density.
      const double lse = vantorel::log_sum_density(c.pointwise, i);
      EXPECT_NEAR(lse - std::log(static_cast<double>(draws)),
                  std::log(mean_density), 1e-10);
      EXPECT_NEAR(c.pointwise.mean_log_density[i], mean, 1e-10);
      // The chain holds the sum of squared deviations, which becomes the sample variance on
      // division by draws - 1, here 9. The tolerance is absolute for small variances and relative
      // for large ones.
      EXPECT_NEAR(c.pointwise.sq_dev_log_density[i] / (draws - 1), var,
                  1e-10 * (1 + var));
    }
  }
}

// MH draws record the weights and sds of the iteration's label sweep: at
// iteration 0 those are the initial 1/K and sd(y), not the ones the
// iteration sets afterwards.
TEST(ChainObjects, MhRecordsTheParametersOfItsLabelSweep) {
  const arma::vec y = mixed_data(30, 2);
  chain c = vantorel::make_chain(sampler_kind::metropolis, y, {0.0, 2.5},
                                 {3, 0, 0.3, 1.0, 1}, {1, false, false},
                                 [] { return 4u; });
  vantorel::advance(c, 3);
  const double sd_y = arma::stddev(y);
  // Exact equality is meant: 1/2 has an exact double. With two components, entries 0 and 1 belong
  // to iteration 0, and entry 2 is the first weight of iteration 1.
  EXPECT_EQ(c.trace.weights[0], 0.5);
  EXPECT_EQ(c.trace.weights[1], 0.5);
  EXPECT_EQ(c.trace.sds[0], sd_y);
  EXPECT_EQ(c.trace.sds[1], sd_y);
  EXPECT_NE(c.trace.weights[2], 0.5);  // from the counts after iteration 0
}

// Dirichlet draws record, with the means and sds of the iteration's end,
// the mean of the weights' full conditional given the labels the sweep
// left, (alpha + n_k) / (K alpha + n) in reference order, not the weights
// drawn from the labels before; and the chain's pooled weights are the
// means of the recorded ones, as its means and sds are of theirs.
TEST(ChainObjects, DirichletRecordsTheWeightsOfItsLabels) {
  const arma::vec y = mixed_data(80, 3);
  const arma::vec mu_init = {2.5, 0.0, 9.0};  // reordered by the means
  const double alpha = 0.7;
  chain c = vantorel::make_chain(sampler_kind::dirichlet, y, mu_init,
                                 {30, 5, 0.3, alpha, 9}, {1, false, true},
                                 [] { return 6u; });
  // One iteration at a time, because counts, state and order show only the latest iteration, and
  // each recorded draw has to be compared before they move on.
  for (int t = 0; t < 30; ++t) {
    vantorel::advance(c, 1);
    if (t < 5) continue;
    // Start of the newest draw, the last three entries. Iterations 0 to 4 are burn-in and add
    // none, so at t = 5 this is 0 and at t = 6 it is 3.
    const std::size_t at = c.trace.weights.size() - 3;
    const double total = 3 * alpha + static_cast<double>(y.n_elem);
    for (arma::uword j = 0; j < 3; ++j) {
      // With alpha 0.7 and 80 observations the total is 82.1, so a component holding 40 gets 40.7
      // / 82.1, about 0.496. The three values add up to 1 because the counts add up to 80.
      const double expected = (alpha + c.counts[j]) / total;
      // order[j] is the place of component j in the reference order, so it indexes the record,
      // while counts and state are indexed by j itself. Weights are computed and get a tolerance;
      // means and sds are copied and must be equal.
      EXPECT_NEAR(c.trace.weights[at + c.order[j]], expected, 1e-15)
          << "iteration " << t;
      EXPECT_EQ(c.trace.means[at + c.order[j]], c.state.mu[j]);
      EXPECT_EQ(c.trace.sds[at + c.order[j]], c.state.sigma[j]);
    }
  }
  const vantorel::chain_output o = vantorel::output_of(c);
  const arma::uword draws = c.trace.iteration.size();
  ASSERT_EQ(draws, 25u);
  ASSERT_EQ(o.kept, 25);
  // Here j is already a place in the reference order, for the records and for the output alike, so
  // order is not applied again.
  for (arma::uword j = 0; j < 3; ++j) {
    double w = 0.0, m = 0.0, s = 0.0;
    for (arma::uword d = 0; d < draws; ++d) {
      w += c.trace.weights[d * 3 + j];
      m += c.trace.means[d * 3 + j];
      s += c.trace.sds[d * 3 + j];
    }
    EXPECT_NEAR(o.weight[j], w / draws, 1e-15);
    EXPECT_NEAR(o.mean[j], m / draws, 1e-14);
    EXPECT_NEAR(o.sd[j], s / draws, 1e-14);
  }
  EXPECT_TRUE(o.acceptance.is_empty());
}

}  // namespace
