// Opening of both samplers: the state built before the first iteration, the
// initial labels with their leftover draws and shuffle, and the order of the
// setup errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "sampler_setup.h"
#include "support/forced_generator.h"

namespace {

using vantorel::mt19937;
using vantorel_test::outputs_between;
using vantorel_test::same_state;
using vantorel_test::seeded;

// An entropy source that always gives `value` and counts its calls.
struct counting_entropy {
  std::uint32_t value;
  int* calls;
  std::uint32_t operator()() const {
    ++*calls;
    return value;
  }
};

std::map<std::int32_t, int> tally(const arma::Col<std::int32_t>& z) {
  std::map<std::int32_t, int> t;
  for (std::int32_t v : z) ++t[v];
  return t;
}

// Undoes the Fisher-Yates shuffle driven by a generator seeded with
// `entropy`: shuffling the positions 0..n-1 the same way tells where each
// label came from.
std::vector<std::int32_t> unshuffle(const arma::Col<std::int32_t>& z,
                                    std::uint32_t entropy) {
  const std::size_t n = z.n_elem;
  std::vector<std::size_t> from(n);
  for (std::size_t i = 0; i < n; ++i) from[i] = i;
  mt19937 g = seeded(entropy);
  for (std::size_t i = n; i-- > 1;) {
    const std::int32_t j = vantorel::uniform_int(g, 0, static_cast<std::int32_t>(i));
    std::swap(from[i], from[static_cast<std::size_t>(j)]);
  }
  std::vector<std::int32_t> before(n);
  for (std::size_t i = 0; i < n; ++i) before[from[i]] = z[i];
  return before;
}

arma::vec sequence(arma::uword n) {
  arma::vec y(n);
  for (arma::uword i = 0; i < n; ++i) y[i] = 0.5 * static_cast<double>(i * i) - 1.0;
  return y;
}

struct LabelCase {
  const char* name;
  arma::uword n, k;
  int leftovers;  // rng outputs taken by leftover draws (no rejection here)
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class InitialLabels : public ::testing::TestWithParam<LabelCase> {};

// Before the shuffle: runs of n / K (at least 1) in component order, then
// one draw from rng per leftover position; then a shuffle seeded from one
// entropy value, taken even when no shuffle draw follows.
TEST_P(InitialLabels, RunsLeftoversAndShuffle) {
  const LabelCase c = GetParam();
  const std::uint32_t entropy = 20240611u;
  for (std::int32_t base : {1, 0}) {
    SCOPED_TRACE(base);
    mt19937 rng = seeded(7u);
    const mt19937 start = rng;
    int calls = 0;
    const arma::Col<std::int32_t> z = vantorel::initial_labels(
        c.n, c.k, base, rng, counting_entropy{entropy, &calls});
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(z.n_elem, c.n);
    EXPECT_EQ(outputs_between(start, rng), c.leftovers);

    const arma::uword block = std::max<arma::uword>(1, c.n / c.k);
    std::vector<std::int32_t> expected;
    for (arma::uword comp = 0; comp < c.k; ++comp) {
      for (arma::uword b = 0; b < block && expected.size() < c.n; ++b) {
        expected.push_back(static_cast<std::int32_t>(comp) + base);
      }
    }
    mt19937 replay = start;
    while (expected.size() < c.n) {
      expected.push_back(vantorel::uniform_int(
          replay, base, static_cast<std::int32_t>(c.k) - 1 + base));
    }
    EXPECT_EQ(unshuffle(z, entropy), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitialLabels,
    ::testing::Values(LabelCase{"one_observation", 1, 3, 0},
                      LabelCase{"fewer_observations_than_components", 2, 5, 0},
                      LabelCase{"multiple_of_k", 6, 3, 0},
                      LabelCase{"seven_in_three", 7, 3, 1},
                      LabelCase{"ten_in_three", 10, 3, 1},
                      LabelCase{"eleven_in_four", 11, 4, 3},
                      LabelCase{"single_component", 5, 1, 0}),
    [](const ::testing::TestParamInfo<LabelCase>& info) {
      return std::string(info.param.name);
    });

TEST(InitialLabels, CountsPerLabel) {
  mt19937 rng = seeded(3u);
  int calls = 0;
  // n a multiple of K: every label exactly n / K times.
  EXPECT_EQ(tally(vantorel::initial_labels(12, 4, 1, rng,
                                           counting_entropy{99u, &calls})),
            (std::map<std::int32_t, int>{{1, 3}, {2, 3}, {3, 3}, {4, 3}}));
  // n < K: only the first n components receive an observation.
  EXPECT_EQ(tally(vantorel::initial_labels(2, 5, 0, rng,
                                           counting_entropy{99u, &calls})),
            (std::map<std::int32_t, int>{{0, 1}, {1, 1}}));
}

TEST(InitialLabels, ShuffleDependsOnEntropyOnly) {
  int calls = 0;
  mt19937 a = seeded(11u);
  mt19937 b = seeded(11u);
  const auto za = vantorel::initial_labels(40, 3, 1, a, counting_entropy{1u, &calls});
  const auto zb = vantorel::initial_labels(40, 3, 1, b, counting_entropy{2u, &calls});
  EXPECT_TRUE(same_state(a, b));  // equal leftover draws
  EXPECT_EQ(tally(za), tally(zb));
  EXPECT_FALSE(arma::all(za == zb));
}

vantorel::chain_args args(std::int32_t n_iter, std::int32_t burnin,
                         std::int32_t seed) {
  return vantorel::chain_args{n_iter, burnin, 0.3, 1.0, seed};
}

TEST(SetupChain, StateOfBothSamplers) {
  const arma::vec y = {1.0, 2.0, 3.0, 4.0, 10.0, -2.0, 0.5};
  const arma::vec mu_init = {-1.0, 0.0, 2.5};
  const double sd_y = arma::stddev(y);
  struct Case {
    vantorel::sampler_traits traits;
    double sigma;
  };
  for (const Case& c : {Case{vantorel::mh_traits(), sd_y},
                        Case{vantorel::dirichlet_traits(), 0.5 * sd_y}}) {
    SCOPED_TRACE(c.traits.label_base);
    int calls = 0;
    const vantorel::chain_state s = vantorel::setup_chain(
        y, mu_init, args(50, 10, 42), c.traits, counting_entropy{5u, &calls});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s.n_kept, 40);
    EXPECT_TRUE(arma::all(s.mu == mu_init));
    ASSERT_EQ(s.sigma.n_elem, 3u);
    ASSERT_EQ(s.weights.n_elem, 3u);
    for (arma::uword k = 0; k < 3; ++k) {
      EXPECT_EQ(s.sigma[k], c.sigma);
      EXPECT_EQ(s.weights[k], 1.0 / 3.0);
    }
    EXPECT_EQ(s.z_prob_sum.n_rows, 7u);
    EXPECT_EQ(s.z_prob_sum.n_cols, 3u);
    EXPECT_TRUE(arma::all(arma::vectorise(s.z_prob_sum) == 0.0));
    EXPECT_FALSE(s.std_normal.has_cached);
    // 7 = 3 x 2 + 1: one leftover draw, one output.
    EXPECT_EQ(outputs_between(seeded(42u), s.rng), 1);
    EXPECT_EQ(s.z.n_elem, 7u);
  }
}

TEST(SetupChain, OneObservation) {
  const arma::vec y = {3.25};
  const arma::vec mu_init = {0.0, 1.0};
  for (const auto& traits : {vantorel::mh_traits(), vantorel::dirichlet_traits()}) {
    int calls = 0;
    const vantorel::chain_state s = vantorel::setup_chain(
        y, mu_init, args(5, 0, 9), traits, counting_entropy{77u, &calls});
    EXPECT_EQ(calls, 1);  // taken although nothing is shuffled
    EXPECT_EQ(s.sigma[0], 0.0);
    EXPECT_EQ(s.sigma[1], 0.0);
    ASSERT_EQ(s.z.n_elem, 1u);
    EXPECT_EQ(s.z[0], traits.label_base);
    EXPECT_TRUE(same_state(s.rng, seeded(9u)));
  }
}

TEST(SetupChain, SeedIsTakenModulo2To32) {
  const arma::vec y = {1.0, 2.0, 4.0, 8.0, 16.0};
  const arma::vec mu_init = {1.0, 10.0};
  int calls = 0;
  const vantorel::chain_state s = vantorel::setup_chain(
      y, mu_init, args(1, 0, -1), vantorel::mh_traits(),
      counting_entropy{1u, &calls});
  mt19937 expected = seeded(4294967295u);
  vantorel::uniform_int(expected, 1, 2);  // the one leftover label
  EXPECT_TRUE(same_state(s.rng, expected));
}

// With the same seed and entropy the two samplers draw the same leftovers
// (the Dirichlet labels one lower) and leave rng in the same state.
TEST(SetupChain, SamplersShareTheirDraws) {
  const arma::vec y = sequence(23);
  const arma::vec mu_init = {0.0, 1.0, 2.0, 3.0, 4.0};
  int calls = 0;
  const vantorel::chain_state mh = vantorel::setup_chain(
      y, mu_init, args(10, 0, 2718), vantorel::mh_traits(),
      counting_entropy{31u, &calls});
  const vantorel::chain_state dir = vantorel::setup_chain(
      y, mu_init, args(10, 0, 2718), vantorel::dirichlet_traits(),
      counting_entropy{31u, &calls});
  EXPECT_TRUE(arma::all(dir.z == mh.z - 1));
  EXPECT_TRUE(same_state(mh.rng, dir.rng));
  EXPECT_EQ(outputs_between(seeded(2718u), mh.rng), 3);
}

// The MH sampler accepts any burn-in and n_iter; n_kept wraps as 32-bit
// arithmetic.
TEST(SetupChain, OddIterationCountsPassThrough) {
  const arma::vec y = {1.0, 2.0, 3.0};
  const arma::vec mu_init = {2.0};
  struct Case {
    std::int32_t n_iter, burnin, n_kept;
  };
  const Case cases[] = {{10, 20, -10}, {0, 0, 0}, {-5, 0, -5},
                        {10, -3, 13}, {INT32_MIN, 1, INT32_MAX}};
  for (const Case& c : cases) {
    int calls = 0;
    const vantorel::chain_state s = vantorel::setup_chain(
        y, mu_init, args(c.n_iter, c.burnin, 1), vantorel::mh_traits(),
        counting_entropy{1u, &calls});
    EXPECT_EQ(s.n_kept, c.n_kept) << c.n_iter << " " << c.burnin;
    EXPECT_EQ(calls, 1);
  }
  // Dirichlet: burn-in equal to n_iter is a record of 0 slices.
  int calls = 0;
  EXPECT_NO_THROW(vantorel::setup_chain(y, mu_init, args(10, 10, 1),
                                        vantorel::dirichlet_traits(),
                                        counting_entropy{1u, &calls}));
}

// Each failure names its cause, and they are checked in this order: no
// component, a parameter record beyond 32-bit sizes, no observation.
TEST(SetupChain, ErrorsInOrder) {
  const char* no_component =
      "mu_init has no elements: at least one component mean is needed";
  const char* too_large =
      "Cube::init(): requested size is too large; suggest to enable "
      "ARMA_64BIT_WORD";
  const char* no_data = "stddev(): object has no elements";
  const arma::vec y = {1.0, 2.0, 3.0};
  const arma::vec empty;
  const arma::vec three = {0.0, 1.0, 2.0};
  struct Case {
    const char* name;
    const arma::vec& y;
    const arma::vec& mu_init;
    std::int32_t n_iter, burnin;
    bool dirichlet;
    const char* message;  // nullptr: no error
  };
  const Case cases[] = {
      {"empty mu_init, MH", y, empty, 10, 0, false, no_component},
      {"empty mu_init before everything", empty, empty, 10, 20, true, no_component},
      {"burn-in above n_iter", y, three, 10, 11, true, too_large},
      {"burn-in above n_iter, empty y", empty, three, 10, 11, true, too_large},
      {"record just too large", y, three, 477218589, 0, true, too_large},
      {"record with many slices", y, three, 1000, 0, true, nullptr},
      {"empty y, MH", empty, three, 10, 0, false, no_data},
      {"empty y, MH with burn-in above n_iter", empty, three, 10, 11, false, no_data},
      {"empty y, Dirichlet", empty, three, 10, 10, true, no_data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    const auto traits =
        c.dirichlet ? vantorel::dirichlet_traits() : vantorel::mh_traits();
    std::string message;
    try {
      vantorel::setup_chain(c.y, c.mu_init, args(c.n_iter, c.burnin, 1),
                            traits, counting_entropy{1u, &calls});
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message == nullptr ? "" : c.message);
    // Nothing is read from the system source before a failure.
    if (c.message != nullptr) {
      EXPECT_EQ(calls, 0);
    }
  }
}

}  // namespace
