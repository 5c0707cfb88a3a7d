// The production samplers against the plain step-by-step versions in
// support/literal_samplers: with the same seed and pinned shuffle entropy
// every field must agree bit for bit (any NaN equals any NaN), and where one
// throws the other must throw the same text.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "random.h"
#include "samplers.h"
#include "support/literal_samplers.h"

namespace {

using vantorel::mt19937;

// ---- Bitwise comparison of results ----

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

bool same_value(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return bits_of(a) == bits_of(b);
}
bool same_value(std::int32_t a, std::int32_t b) { return a == b; }

std::string show(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g [0x%016" PRIx64 "]", v, bits_of(v));
  return buf;
}
std::string show(std::int32_t v) { return std::to_string(v); }

// Appends a description of the first difference of one field to `report`.
template <typename T>
void compare_field(const std::string& name, const arma::Mat<T>& expected,
                   const arma::Mat<T>& actual, std::string& report) {
  if (!report.empty()) return;
  if (expected.n_rows != actual.n_rows || expected.n_cols != actual.n_cols) {
    std::ostringstream os;
    os << name << ": shape " << actual.n_rows << "x" << actual.n_cols
       << ", expected " << expected.n_rows << "x" << expected.n_cols;
    report = os.str();
    return;
  }
  for (arma::uword c = 0; c < expected.n_cols; ++c) {
    for (arma::uword r = 0; r < expected.n_rows; ++r) {
      if (!same_value(expected(r, c), actual(r, c))) {
        std::ostringstream os;
        os << name << "(" << r << ", " << c << "): production "
           << show(actual(r, c)) << ", literal " << show(expected(r, c));
        report = os.str();
        return;
      }
    }
  }
}

void compare_groups(const vantorel::group_statistics& e,
                    const vantorel::group_statistics& a, std::string& report) {
  compare_field<std::int32_t>("assigned_group", e.assigned_group,
                              a.assigned_group, report);
  compare_field<double>("min_assigned", e.min_assigned, a.min_assigned, report);
  compare_field<double>("max_assigned", e.max_assigned, a.max_assigned, report);
  compare_field<double>("mean_assigned", e.mean_assigned, a.mean_assigned,
                        report);
  compare_field<double>("mode_assigned", e.mode_assigned, a.mode_assigned,
                        report);
}

std::string first_difference(const vantorel::mh_result& e,
                             const vantorel::mh_result& a) {
  std::string report;
  compare_field<double>("z_probs", e.z_probs, a.z_probs, report);
  compare_groups(e.groups, a.groups, report);
  compare_field<double>("mean_acceptance", e.mean_acceptance,
                        a.mean_acceptance, report);
  return report;
}

std::string first_difference(const vantorel::dirichlet_result& e,
                             const vantorel::dirichlet_result& a) {
  std::string report;
  compare_field<double>("z_probs", e.z_probs, a.z_probs, report);
  compare_groups(e.groups, a.groups, report);
  compare_field<double>("assignment_confidence", e.assignment_confidence,
                        a.assignment_confidence, report);
  compare_field<double>("posterior_means", e.posterior_means,
                        a.posterior_means, report);
  compare_field<double>("posterior_sds", e.posterior_sds, a.posterior_sds,
                        report);
  compare_field<double>("posterior_weights", e.posterior_weights,
                        a.posterior_weights, report);
  compare_field<double>("mean_acceptance", e.mean_acceptance,
                        a.mean_acceptance, report);
  return report;
}

// Runs `run` and returns the exception text, or "" when it returned.
template <typename Result>
std::string run_catching(const std::function<Result()>& run, Result& out) {
  try {
    out = run();
  } catch (const std::exception& e) {
    return std::string("threw: ") + e.what();
  }
  return "";
}

// ---- Data ----

enum class Data {
  separated,    // well-separated normal clusters
  overlapping,  // clusters closer than their spread
  ties,         // values on a coarse grid: many exact ties
  equal_group,  // a third of the values exactly equal
  all_equal,    // every value the same: sd(y) = 0
  tight,        // clusters of spread 1e-4: the sd floors apply
  nonfinite,    // normal data with a NaN and both infinities
  nan_first     // a NaN first: the first value of group 1
};

const char* data_name(Data d) {
  switch (d) {
    case Data::separated: return "separated";
    case Data::overlapping: return "overlapping";
    case Data::ties: return "ties";
    case Data::equal_group: return "equal_group";
    case Data::all_equal: return "all_equal";
    case Data::tight: return "tight";
    case Data::nonfinite: return "nonfinite";
    case Data::nan_first: return "nan_first";
  }
  return "?";
}

arma::vec make_data(Data kind, int n, std::uint32_t data_seed) {
  mt19937 g;
  vantorel::seed_generator(g, data_seed);
  vantorel::normal_variate normal;
  arma::vec y(n);
  for (int i = 0; i < n; ++i) {
    const int cluster = vantorel::uniform_int(g, 0, 2);
    const double e = vantorel::draw(normal, g, 0.0, 1.0);
    switch (kind) {
      case Data::separated: y(i) = 12.0 * cluster + e; break;
      case Data::overlapping: y(i) = 0.8 * cluster + e; break;
      case Data::ties: y(i) = std::round(2.0 * (3.0 * cluster + e)) / 2.0; break;
      case Data::equal_group: y(i) = cluster == 0 ? 3.25 : 4.0 * cluster + e; break;
      case Data::all_equal: y(i) = 7.0; break;
      case Data::tight: y(i) = 5.0 * cluster + 1e-4 * e; break;
      case Data::nonfinite:
      case Data::nan_first: y(i) = 2.0 * cluster + e; break;
    }
  }
  if (kind == Data::nonfinite) {
    if (n > 0) y(n / 2) = std::numeric_limits<double>::quiet_NaN();
    if (n > 1) y(n - 1) = std::numeric_limits<double>::infinity();
    if (n > 2) y(1) = -std::numeric_limits<double>::infinity();
  }
  // A NaN row of z_probs is assigned to group 1, so this NaN is the first
  // value that group 1 collects.
  if (kind == Data::nan_first && n > 0) {
    y(0) = std::numeric_limits<double>::quiet_NaN();
  }
  return y;
}

// Initial means: spread over the data's range with some jitter; repeated
// values appear when the draw says so.
arma::vec make_mu_init(int K, std::uint32_t mu_seed, bool repeated) {
  mt19937 g;
  vantorel::seed_generator(g, mu_seed);
  arma::vec mu(K);
  for (int k = 0; k < K; ++k) {
    mu(k) = repeated && k > 0 ? mu(k - 1)
                              : -2.0 + 28.0 * vantorel::uniform01(g);
  }
  return mu;
}

struct Case {
  Data data;
  int n;
  int K;
  std::int32_t n_iter;
  std::int32_t burnin;
  double proposal_sd;
  double alpha;
  std::int32_t seed;
  std::uint32_t entropy;
  bool repeated_mu = false;
};

std::string describe(const Case& c) {
  std::ostringstream os;
  os.precision(17);
  os << "data=" << data_name(c.data) << " n=" << c.n << " K=" << c.K
     << " n_iter=" << c.n_iter << " burnin=" << c.burnin
     << " proposal_sd=" << c.proposal_sd << " alpha=" << c.alpha
     << " seed=" << c.seed << " entropy=" << c.entropy
     << (c.repeated_mu ? " repeated_mu" : "");
  return os.str();
}

// Both samplers on one case: equal results, or the same error text.
void check_mh(const Case& c) {
  const arma::vec y = make_data(c.data, c.n, c.entropy ^ 0x5bd1e995u);
  const arma::vec mu_init = make_mu_init(c.K, c.entropy + 7u, c.repeated_mu);
  const std::uint32_t entropy_value = c.entropy;
  const vantorel::entropy_source entropy = [entropy_value] {
    return entropy_value;
  };
  vantorel::mh_result expected, actual;
  const std::string literal_error = run_catching<vantorel::mh_result>(
      [&] {
        return literal::literal_mh(y, mu_init, c.n_iter, c.burnin,
                                   c.proposal_sd, c.seed, entropy);
      },
      expected);
  const std::string production_error = run_catching<vantorel::mh_result>(
      [&] {
        return vantorel::run_mh(y, mu_init, c.n_iter, c.burnin, c.proposal_sd,
                                c.seed, entropy);
      },
      actual);
  ASSERT_EQ(production_error, literal_error) << "MH " << describe(c);
  if (!literal_error.empty()) return;
  const std::string diff = first_difference(expected, actual);
  EXPECT_EQ(diff, "") << "MH " << describe(c);
}

void check_dirichlet(const Case& c) {
  const arma::vec y = make_data(c.data, c.n, c.entropy ^ 0x5bd1e995u);
  const arma::vec mu_init = make_mu_init(c.K, c.entropy + 7u, c.repeated_mu);
  const std::uint32_t entropy_value = c.entropy;
  const vantorel::entropy_source entropy = [entropy_value] {
    return entropy_value;
  };
  vantorel::dirichlet_result expected, actual;
  const std::string literal_error = run_catching<vantorel::dirichlet_result>(
      [&] {
        return literal::literal_dirichlet(y, mu_init, c.n_iter, c.burnin,
                                          c.proposal_sd, c.alpha, c.seed,
                                          entropy);
      },
      expected);
  const std::string production_error =
      run_catching<vantorel::dirichlet_result>(
          [&] {
            return vantorel::run_dirichlet(y, mu_init, c.n_iter, c.burnin,
                                           c.proposal_sd, c.alpha, c.seed,
                                           entropy);
          },
          actual);
  ASSERT_EQ(production_error, literal_error) << "Dirichlet " << describe(c);
  if (!literal_error.empty()) return;
  const std::string diff = first_difference(expected, actual);
  EXPECT_EQ(diff, "") << "Dirichlet " << describe(c);
}

// ---- Fixed edge cases ----

TEST(Identity, EdgeCases) {
  const std::int32_t s = 20240611;
  const Case cases[] = {
      // n = 1, and n below K.
      {Data::overlapping, 1, 1, 10, 0, 0.5, 1.0, s, 11u},
      {Data::overlapping, 1, 4, 10, 3, 0.5, 1.0, s, 12u},
      {Data::separated, 2, 5, 25, 5, 0.5, 1.0, s, 13u},
      {Data::separated, 5, 12, 30, 0, 1.0, 0.5, s, 14u},
      // n a multiple of K, and with leftovers.
      {Data::separated, 12, 3, 45, 10, 0.5, 1.0, s, 15u},
      {Data::separated, 7, 3, 45, 10, 0.5, 1.0, s, 16u},
      // K = 1.
      {Data::overlapping, 40, 1, 30, 5, 0.3, 1.0, -1, 17u},
      // n_iter = 0 and negative, with several burnins.
      {Data::overlapping, 20, 3, 0, 0, 0.5, 1.0, s, 18u},
      {Data::overlapping, 20, 3, 0, -2, 0.5, 1.0, s, 19u},
      {Data::overlapping, 20, 3, -3, -5, 0.5, 1.0, s, 20u},
      {Data::overlapping, 20, 3, -3, 0, 0.5, 1.0, s, 21u},
      // burnin < 0, = 0, inside, = n_iter, > n_iter.
      {Data::separated, 30, 3, 41, -7, 0.5, 1.0, s, 22u},
      {Data::separated, 30, 3, 41, 0, 0.5, 1.0, s, 23u},
      {Data::separated, 30, 3, 41, 40, 0.5, 1.0, s, 24u},
      {Data::separated, 30, 3, 41, 41, 0.5, 1.0, s, 25u},
      {Data::separated, 30, 3, 41, 42, 0.5, 1.0, s, 26u},
      {Data::separated, 30, 3, 5, 1000000, 0.5, 1.0, s, 27u},
      // proposal_sd 0, negative and large.
      {Data::separated, 60, 3, 45, 5, 0.0, 1.0, s, 28u},
      {Data::overlapping, 60, 4, 45, 5, -0.3, 1.0, s, 29u},
      {Data::overlapping, 60, 4, 45, 5, 1e3, 1.0, s, 30u},
      // alpha 0, tiny, large, negative.
      {Data::overlapping, 50, 4, 30, 5, 0.5, 0.0, s, 31u},
      {Data::overlapping, 50, 4, 30, 5, 0.5, 1e-3, s, 32u},
      {Data::overlapping, 50, 4, 30, 5, 0.5, 500.0, s, 33u},
      {Data::overlapping, 50, 4, 30, 5, 0.5, -0.5, s, 34u},
      // Ties, an all-equal group, all equal data, tight clusters (floors),
      // non-finite data, repeated initial means.
      {Data::ties, 80, 4, 45, 5, 0.5, 1.0, s, 35u},
      {Data::equal_group, 80, 3, 45, 5, 0.5, 1.0, s, 36u},
      {Data::all_equal, 30, 3, 25, 5, 0.5, 1.0, s, 37u},
      {Data::all_equal, 30, 1, 25, 5, 0.0, 1.0, s, 38u},
      {Data::tight, 300, 3, 42, 2, 0.01, 1.0, s, 39u},
      {Data::nonfinite, 40, 3, 25, 5, 0.5, 1.0, s, 40u},
      {Data::nan_first, 40, 3, 25, 5, 0.5, 1.0, s, 42u},
      {Data::overlapping, 60, 5, 30, 5, 0.5, 1.0, s, 41u, true},
      // Extreme seeds.
      {Data::overlapping, 33, 4, 22, 2, 0.5, 1.0, INT32_MIN, 0u},
      {Data::overlapping, 33, 4, 22, 2, 0.5, 1.0, INT32_MAX, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    check_mh(c);
    check_dirichlet(c);
  }
}

// Failures: the same text from both, including the order in which they are
// raised (empty mu_init, then the trace size, then empty y).
TEST(Identity, SameErrors) {
  const std::int32_t s = 99;
  const Case cases[] = {
      {Data::overlapping, 10, 0, 10, 0, 0.5, 1.0, s, 1u},
      {Data::overlapping, 0, 0, 10, 20, 0.5, 1.0, s, 2u},
      {Data::overlapping, 0, 3, 10, 0, 0.5, 1.0, s, 3u},
      {Data::overlapping, 0, 3, 10, 11, 0.5, 1.0, s, 4u},
      {Data::overlapping, 10, 3, 10, 11, 0.5, 1.0, s, 5u},
      {Data::overlapping, 10, 1, 0, 1, 0.5, 1.0, s, 6u},
      {Data::overlapping, 10, 2, -4, 0, 0.5, 1.0, s, 7u},
      {Data::overlapping, 10, 2, 10, INT32_MAX, 0.5, 1.0, s, 8u},
  };
  for (const Case& c : cases) {
    check_mh(c);
    check_dirichlet(c);
  }
  // The Dirichlet sampler refuses burnin > n_iter with Armadillo's size
  // error, not with a text of its own.
  const arma::vec y = make_data(Data::overlapping, 10, 5u);
  const arma::vec mu_init = {0.0, 1.0, 2.0};
  try {
    vantorel::run_dirichlet(y, mu_init, 10, 11, 0.5, 1.0, s,
                            [] { return 5u; });
    ADD_FAILURE() << "burnin > n_iter did not throw";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "Cube::init(): requested size is too large; suggest to "
                 "enable ARMA_64BIT_WORD");
  }
}

// ---- Randomised cases ----

// Cost of one literal call grows like n_iter * n^2 * K (the Dirichlet label
// sweep recounts every component per observation); n_iter is capped so the
// whole test stays quick.
std::int32_t affordable_iterations(int n, int K, double budget, int cap) {
  const double per_iteration = static_cast<double>(n) * n * K + 1.0;
  const double most = budget / per_iteration;
  return most >= cap ? cap : (most < 1.0 ? 1 : static_cast<std::int32_t>(most));
}

Case random_case(mt19937& g, double budget) {
  Case c;
  const Data kinds[] = {Data::separated, Data::overlapping, Data::ties,
                        Data::equal_group, Data::all_equal, Data::tight,
                        Data::nonfinite, Data::nan_first};
  // Mostly well-behaved data, sometimes the degenerate kinds.
  const int kind = vantorel::uniform_int(g, 0, 15);
  c.data = kind < 8 ? kinds[kind]
                    : (kind < 11 ? Data::overlapping : Data::separated);

  const int size_class = vantorel::uniform_int(g, 0, 19);
  if (size_class < 6) {
    c.n = vantorel::uniform_int(g, 1, 12);
  } else if (size_class < 14) {
    c.n = vantorel::uniform_int(g, 13, 200);
  } else if (size_class < 19) {
    c.n = vantorel::uniform_int(g, 200, 700);
  } else {
    c.n = vantorel::uniform_int(g, 700, 2500);
  }
  c.K = vantorel::uniform_int(g, 1, 12);

  const std::int32_t most = affordable_iterations(c.n, c.K, budget, 70);
  c.n_iter = vantorel::uniform_int(g, 0, 9) == 0
                 ? 0
                 : vantorel::uniform_int(g, 1, most);
  switch (vantorel::uniform_int(g, 0, 5)) {
    case 0: c.burnin = -vantorel::uniform_int(g, 1, 6); break;
    case 1: c.burnin = 0; break;
    case 2:
    case 3:
      c.burnin = c.n_iter > 1 ? vantorel::uniform_int(g, 1, c.n_iter - 1) : 0;
      break;
    case 4: c.burnin = c.n_iter; break;
    // Above n_iter: runs in the MH sampler, the size error in the other.
    default: c.burnin = c.n_iter + vantorel::uniform_int(g, 1, 3); break;
  }
  const double sds[] = {0.0, 0.05, 0.3, 1.0, 4.0, 1e3, -0.3};
  c.proposal_sd = sds[vantorel::uniform_int(g, 0, 6)];
  const double alphas[] = {0.0, 0.01, 0.5, 1.0, 3.0, 100.0};
  c.alpha = alphas[vantorel::uniform_int(g, 0, 5)];
  c.seed = static_cast<std::int32_t>(vantorel::next_output(g));
  c.entropy = vantorel::next_output(g);
  c.repeated_mu = vantorel::uniform_int(g, 0, 9) == 0;
  return c;
}

TEST(Identity, RandomisedMH) {
  mt19937 g;
  vantorel::seed_generator(g, 31337u);
  for (int r = 0; r < 500; ++r) {
    check_mh(random_case(g, 3e6));
    if (HasFailure()) return;  // one documented failure is enough
  }
}

TEST(Identity, RandomisedDirichlet) {
  mt19937 g;
  vantorel::seed_generator(g, 4711u);
  for (int r = 0; r < 500; ++r) {
    check_dirichlet(random_case(g, 3e6));
    if (HasFailure()) return;
  }
}

// A few larger runs, where the incremental bookkeeping of the production
// code has the most room to drift from a recount.
TEST(Identity, LargerRuns) {
  const Case cases[] = {
      {Data::overlapping, 2500, 3, 4, 1, 0.3, 1.0, 1234, 77u},
      {Data::separated, 1500, 12, 3, 0, 0.3, 0.5, -98765, 78u},
      {Data::tight, 800, 2, 25, 20, 0.01, 1.0, 555, 79u},
      {Data::ties, 400, 6, 45, 40, 0.3, 2.0, 42, 80u},
      // More components than the widths unrolled at compile time.
      {Data::separated, 300, 13, 6, 2, 0.3, 1.0, 2024, 81u},
      {Data::overlapping, 200, 17, 5, 0, 0.3, 0.5, 7, 82u},
  };
  for (const Case& c : cases) {
    check_mh(c);
    check_dirichlet(c);
  }
}

}  // namespace
