// Several chains advanced at once: two chains whose label sweeps run side by
// side (advance_together), and sets of chains shared out over threads
// (advance_all).  Every chain must come out the same, bit for bit (any NaN
// equal to any NaN), as the same chain advanced alone: state, generator,
// sums and records.  Pairs
// differ in their number of observations, in where they stand in their run
// (burn-in, kept iterations, end) and in their options, and include the
// data on which the exponential falls back on the C library; pairs the
// paired sweep does not take (other sampler, other K) must fall back to
// sweeps one after the other, and pairs whose blocks the lanes cannot draw
// (K = 13, the library exponential) to one chain's draws of each block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "chain.h"
#include "chain_snapshot.h"
#include "chain_threads.h"
#include "chain_steps.h"
#include "label_sweeps.h"
#include "random.h"
#include "support/forced_generator.h"
#include "support/literal_samplers.h"

namespace {

using vantorel::chain;
using vantorel::sampler_kind;

const sampler_kind mh = sampler_kind::metropolis;
const sampler_kind dirichlet = sampler_kind::dirichlet;

// ---- Data ----

enum class Data {
  mixed,      // K clusters 3 apart, unit spread: labels keep moving
  far,        // clusters 35 apart: score differences where exp() of the
              // label sweep is the C library's (below -512)
  all_equal,  // sd(y) = 0: every score NaN
  nonfinite   // a NaN and both infinities among mixed values
};

arma::vec make_data(Data kind, int n, int k, std::uint32_t seed) {
  vantorel::mt19937 g;
  vantorel::seed_generator(g, seed);
  vantorel::normal_variate normal;
  arma::vec y(n);
  for (int i = 0; i < n; ++i) {
    const int c = vantorel::uniform_int(g, 0, k - 1);
    const double e = vantorel::draw(normal, g, 0.0, 1.0);
    y(i) = kind == Data::far ? 35.0 * (c % 2) + e
           : kind == Data::all_equal ? 2.5
                                     : 3.0 * c + e;
  }
  if (kind == Data::nonfinite) {
    y(n / 2) = std::numeric_limits<double>::quiet_NaN();
    if (n > 2) y(1) = std::numeric_limits<double>::infinity();
    if (n > 3) y(n - 1) = -std::numeric_limits<double>::infinity();
  }
  return y;
}

// ---- Chains ----

struct ChainCase {
  sampler_kind kind;
  int n;
  int k;
  std::int32_t n_iter;
  std::int32_t burnin;
  std::int32_t before;  // iterations run alone before the chains go together
  Data data = Data::mixed;
  vantorel::chain_options options = {};
  bool library_exp = false;  // the sweeps' exponential by std::exp
};

std::string describe(const ChainCase& s) {
  std::ostringstream os;
  os << (s.kind == mh ? "MH" : "Dirichlet") << " n=" << s.n << " K=" << s.k
     << " n_iter=" << s.n_iter << " burnin=" << s.burnin
     << " before=" << s.before << " data=" << static_cast<int>(s.data)
     << " thin=" << s.options.thin << (s.options.pointwise ? " pointwise" : "")
     << (s.options.align ? " align" : "")
     << (s.library_exp ? " library exp" : "");
  return os.str();
}

chain make(const ChainCase& s, std::uint32_t seed) {
  const arma::vec y = make_data(s.data, s.n, s.k, seed * 7919u + 1u);
  arma::vec mu_init(s.k);
  const double spacing = s.data == Data::far ? 35.0 : 3.0;
  for (int c = 0; c < s.k; ++c) mu_init(c) = spacing * c;
  const vantorel::chain_args args{s.n_iter, s.burnin, 0.3, 1.0,
                                  static_cast<std::int32_t>(seed)};
  chain c = vantorel::make_chain(s.kind, y, mu_init, args, s.options,
                                 [seed] { return seed ^ 0x9e3779b9u; });
  if (s.library_exp) c.label_work.use_fused_exp = false;
  vantorel::advance(c, s.before);
  return c;
}

// ---- Bitwise comparison ----

// The same bits, or both NaN: a NaN's sign and payload follow the order of
// an instruction's operands, which the compiler chooses.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

template <typename V>
std::string compare(const char* name, const V& a, const V& b) {
  if (a.size() != b.size()) return std::string(name) + ": sizes differ";
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_bits(static_cast<double>(a[i]), static_cast<double>(b[i]))) {
      std::ostringstream os;
      os.precision(17);
      os << name << "[" << i << "]: " << a[i] << " against " << b[i];
      return os.str();
    }
  }
  return "";
}

template <typename T>
std::vector<double> values(const arma::Mat<T>& m) {
  return std::vector<double>(m.begin(), m.end());
}

// The first field in which two chains differ, or "": every field of their
// exported states, and the membership counts.
std::string first_difference(const chain& x, const chain& y) {
  const vantorel::chain_snapshot a = vantorel::snapshot_of(x);
  const vantorel::chain_snapshot b = vantorel::snapshot_of(y);
  if (a.names != b.names) return "fields differ";
  for (const std::string& name : a.names) {
    const vantorel::field_value& u = a.fields.at(name);
    const vantorel::field_value& v = b.fields.at(name);
    if (u.words != v.words || u.texts != v.texts) return name + " differs";
    const std::string d = compare(name.c_str(), u.numbers, v.numbers);
    if (!d.empty()) return d;
  }
  return compare("counts", x.counts, y.counts);
}

// ---- Two chains together ----

// `first` and `second` advanced alone, and a fresh copy of each advanced
// together in the given chunks: the same chains, and the same iteration
// counts returned.
void check_together(const ChainCase& first, const ChainCase& second,
                    const std::vector<std::int32_t>& chunks) {
  SCOPED_TRACE("first: " + describe(first));
  SCOPED_TRACE("second: " + describe(second));
  chain a_alone = make(first, 11u), b_alone = make(second, 23u);
  chain a = make(first, 11u), b = make(second, 23u);
  for (std::int32_t chunk : chunks) {
    const std::int32_t ran_a = vantorel::advance(a_alone, chunk);
    const std::int32_t ran_b = vantorel::advance(b_alone, chunk);
    const auto ran = vantorel::advance_together(a, b, chunk);
    ASSERT_EQ(ran.first, ran_a) << "chunk " << chunk;
    ASSERT_EQ(ran.second, ran_b) << "chunk " << chunk;
  }
  EXPECT_EQ(first_difference(a_alone, a), "") << "first chain";
  EXPECT_EQ(first_difference(b_alone, b), "") << "second chain";
}

TEST(ChainsTogether, EqualChainsAdvancedAlone) {
  const vantorel::chain_options traced{3, true, true};
  struct Pair {
    ChainCase first, second;
  };
  std::vector<Pair> pairs;
  for (sampler_kind kind : {mh, dirichlet}) {
    for (int k : {1, 2, 3, 5, 13}) {
      // The same n, then n that end in different blocks, a partial block
      // against several, and one observation against many.
      pairs.push_back({{kind, 200, k, 40, 10, 0}, {kind, 200, k, 40, 10, 0}});
      pairs.push_back({{kind, 150, k, 40, 10, 0}, {kind, 61, k, 40, 10, 0}});
      pairs.push_back({{kind, 64, k, 25, 0, 0}, {kind, 300, k, 25, 0, 0}});
      pairs.push_back({{kind, 1, k, 20, 5, 0}, {kind, 130, k, 20, 5, 0}});
    }
    // At different points of their runs: one in its burn-in while the
    // other keeps, one ending long before the other, negative burn-in.
    pairs.push_back({{kind, 180, 3, 60, 30, 25}, {kind, 180, 3, 50, 5, 0}});
    pairs.push_back({{kind, 100, 5, 12, 4, 3}, {kind, 140, 5, 70, 0, 0}});
    pairs.push_back({{kind, 90, 2, 30, -4, 0}, {kind, 90, 2, 30, 30, 7}});
    // Records on one chain only.
    pairs.push_back({{kind, 120, 4, 30, 6, 0, Data::mixed, traced},
                     {kind, 120, 4, 30, 6, 2}});
    // Exponentials of the C library: far clusters, NaN scores (sd(y) = 0
    // and non-finite data), each with well-behaved partners.
    pairs.push_back({{kind, 160, 2, 30, 5, 0, Data::far},
                     {kind, 160, 2, 30, 5, 0}});
    pairs.push_back({{kind, 160, 3, 30, 5, 0, Data::far},
                     {kind, 100, 3, 30, 5, 0, Data::far}});
    pairs.push_back({{kind, 70, 3, 20, 5, 0, Data::all_equal},
                     {kind, 70, 3, 20, 5, 0}});
    pairs.push_back({{kind, 70, 5, 20, 5, 0, Data::nonfinite},
                     {kind, 90, 5, 20, 5, 0, Data::nonfinite}});
    // Pairs the paired sweep does not take.
    pairs.push_back({{kind, 100, 3, 20, 5, 0, Data::mixed, {}, true},
                     {kind, 100, 3, 20, 5, 0}});
    pairs.push_back({{kind, 100, 3, 20, 5, 0}, {kind, 100, 4, 20, 5, 0}});
  }
  pairs.push_back({{mh, 100, 3, 20, 5, 0}, {dirichlet, 100, 3, 20, 5, 0}});
  for (const Pair& p : pairs) {
    check_together(p.first, p.second, {7, 1, 100});
    if (HasFailure()) return;  // one documented failure is enough
  }
}

TEST(ChainsTogether, OneChainTwiceRunsAlone) {
  const ChainCase s{mh, 80, 3, 20, 5, 0};
  chain alone = make(s, 5u), c = make(s, 5u);
  vantorel::advance(alone, 9);
  const auto ran = vantorel::advance_together(c, c, 9);
  EXPECT_EQ(ran.first, 9);
  EXPECT_EQ(ran.second, 0);
  EXPECT_EQ(first_difference(alone, c), "");
}

TEST(ChainsTogether, WhichChainsGoTogether) {
  const chain a = make({mh, 50, 3, 5, 0, 0}, 1u);
  const chain b = make({mh, 90, 3, 5, 0, 0}, 2u);
  EXPECT_TRUE(vantorel::can_advance_together(a, b));
  EXPECT_FALSE(vantorel::can_advance_together(a, a));
  const chain other_sampler = make({dirichlet, 50, 3, 5, 0, 0}, 3u);
  const chain other_k = make({mh, 50, 4, 5, 0, 0}, 4u);
  const chain library = make({mh, 50, 3, 5, 0, 0, Data::mixed, {}, true}, 5u);
  const chain wide = make({mh, 50, 13, 5, 0, 0}, 6u);
  const chain wide_too = make({mh, 50, 13, 5, 0, 0}, 7u);
  EXPECT_FALSE(vantorel::can_advance_together(a, other_sampler));
  EXPECT_FALSE(vantorel::can_advance_together(a, other_k));
  EXPECT_FALSE(vantorel::can_advance_together(a, library));
  EXPECT_FALSE(vantorel::can_advance_together(wide, wide_too));
}

// Chains advanced together to their end are the samplers' runs:
// their results equal the plain recounting samplers' for the same seed and
// shuffle.
TEST(ChainsTogether, EqualThePlainSamplersAtTheirEnd) {
  for (int k : {1, 2, 3, 5, 13}) {
    const ChainCase first{mh, 90, k, 15, 4, 0}, second{mh, 40, k, 15, 4, 0};
    for (sampler_kind kind : {mh, dirichlet}) {
      ChainCase sa = first, sb = second;
      sa.kind = sb.kind = kind;
      chain a = make(sa, 31u), b = make(sb, 37u);
      vantorel::advance_together(a, b, 15);
      for (const chain* c : {&a, &b}) {
        const vantorel::entropy_source pinned = [c] {
          return static_cast<std::uint32_t>(c->args.seed) ^ 0x9e3779b9u;
        };
        SCOPED_TRACE(describe(c == &a ? sa : sb));
        if (kind == mh) {
          const vantorel::mh_result r =
              vantorel::mh_result_of(*c, c->state.z_prob_sum);
          const vantorel::mh_result l = literal::literal_mh(
              c->y, c->mu_init, c->args.n_iter, c->args.burnin,
              c->args.proposal_sd, c->args.seed, pinned);
          EXPECT_EQ(compare("z_probs", values(r.z_probs), values(l.z_probs)),
                    "");
          EXPECT_EQ(compare("groups", values(r.groups.mean_assigned),
                            values(l.groups.mean_assigned)), "");
          EXPECT_EQ(compare("acceptance", values(r.mean_acceptance),
                            values(l.mean_acceptance)), "");
        } else {
          const vantorel::dirichlet_result r =
              vantorel::dirichlet_result_of(*c, c->state.z_prob_sum);
          const vantorel::dirichlet_result l = literal::literal_dirichlet(
              c->y, c->mu_init, c->args.n_iter, c->args.burnin,
              c->args.proposal_sd, c->args.alpha, c->args.seed, pinned);
          EXPECT_EQ(compare("z_probs", values(r.z_probs), values(l.z_probs)),
                    "");
          EXPECT_EQ(compare("groups", values(r.groups.mean_assigned),
                            values(l.groups.mean_assigned)), "");
          EXPECT_EQ(compare("posterior means", values(r.posterior_means),
                            values(l.posterior_means)), "");
          EXPECT_EQ(compare("posterior sds", values(r.posterior_sds),
                            values(l.posterior_sds)), "");
        }
      }
    }
  }
}

// The MH label is the first running sum of the probabilities to reach u;
// the sweeps first guess it from the unnormalised sums compared with u * S
// and correct the guess when the probabilities disagree.  Uniforms at the
// rounding boundary make them disagree in one chain of a pair, or in both:
// each chain's label and counts are those of its sweep alone.
TEST(ChainsTogether, ProbabilitiesDecideAtTheBoundaryInEitherLane) {
  int decided = 0;
  for (int step = 1; step <= 2000 && decided < 10; ++step) {
    const double far = 0.001 * step;
    const arma::vec y = {0.0};
    const arma::vec mu = {0.0, far}, sigma = {1.0, 1.0};
    const arma::vec weights = {0.5, 0.5};
    const double lw = std::log(0.5);
    const double d1 = (0.0 - far) / 1.0;
    const double score0 = (lw - (0.0 * 0.5) * 0.0) - std::log(1.0);
    const double score1 = (lw - (d1 * 0.5) * d1) - std::log(1.0);
    const double total = 1.0 + std::exp(score1 - score0);
    const double p0 = 1.0 * (1 / total);
    for (double u : {p0, std::nextafter(p0, 2.0)}) {
      if ((1.0 >= u * total) == (p0 >= u)) continue;
      ++decided;
      // The boundary uniform in the first lane, the second, and both.
      const double cases[3][2] = {{u, 0.25}, {0.75, u}, {u, u}};
      for (const auto& us : cases) {
        struct Lane {
          vantorel::labels z = {2};
          vantorel::member_counts counts;
          arma::mat sums = arma::mat(1, 2, arma::fill::zeros);
          vantorel::mt19937 rng;
          vantorel::label_sweep_work work{2};
        } alone[2], paired[2];
        for (int l = 0; l < 2; ++l) {
          for (Lane* lane : {&alone[l], &paired[l]}) {
            lane->counts = vantorel::count_members(lane->z, 1, 2);
            lane->rng = vantorel_test::producing_uniforms({us[l]});
          }
          vantorel::mh_label_sweep(y, mu, sigma, weights, true, alone[l].rng,
                                   alone[l].z, alone[l].counts, alone[l].sums,
                                   alone[l].work);
        }
        auto task = [&](Lane& lane) {
          return vantorel::label_sweep_task{y, mu, sigma, &weights, nullptr,
                                            true, lane.rng, lane.z,
                                            lane.counts, lane.sums, lane.work};
        };
        ASSERT_TRUE(
            vantorel::can_sweep_together(task(paired[0]), task(paired[1])));
        vantorel::label_sweeps_together(task(paired[0]), task(paired[1]));
        for (int l = 0; l < 2; ++l) {
          SCOPED_TRACE(::testing::Message() << "far " << far << " lane " << l);
          EXPECT_EQ(paired[l].z[0], alone[l].z[0]);
          EXPECT_EQ(paired[l].counts, alone[l].counts);
          EXPECT_EQ(paired[l].sums(0, 0), alone[l].sums(0, 0));
        }
      }
    }
  }
  EXPECT_GE(decided, 10);
}

// ---- Many chains on threads ----

TEST(ChainThreads, SharesPairChainsWhenThereAreMoreThanThreads) {
  std::vector<chain> pool;
  for (std::uint32_t i = 0; i < 5; ++i) {
    pool.push_back(make({mh, 40, 3, 5, 0, 0}, i + 1));
  }
  pool.push_back(make({mh, 40, 4, 5, 0, 0}, 9u));
  auto first = [&](std::size_t count) {
    std::vector<chain*> p;
    for (std::size_t i = 0; i < count; ++i) p.push_back(&pool[i]);
    return p;
  };
  auto pairs_in = [](const std::vector<vantorel::chain_share>& shares) {
    std::size_t pairs = 0;
    for (const auto& s : shares) {
      pairs += s.second != vantorel::chain_share::none;
    }
    return pairs;
  };
  struct Case {
    std::size_t chains;
    unsigned threads;
    std::size_t shares, pairs;
  };
  const Case cases[] = {
      {0, 2, 0, 0}, {1, 1, 1, 0}, {2, 2, 2, 0}, {2, 1, 1, 1}, {3, 2, 2, 1},
      {4, 2, 2, 2}, {4, 3, 3, 1}, {4, 4, 4, 0}, {5, 1, 3, 2}, {5, 2, 3, 2},
      // The sixth chain (K = 4) has no partner.
      {6, 1, 4, 2}, {6, 2, 4, 2}};
  for (const Case& c : cases) {
    const auto shares = vantorel::share_chains(first(c.chains), c.threads);
    SCOPED_TRACE(::testing::Message()
                 << c.chains << " chains, " << c.threads << " threads");
    EXPECT_EQ(shares.size(), c.shares);
    EXPECT_EQ(pairs_in(shares), c.pairs);
    // Every chain in exactly one share.
    std::vector<int> seen(c.chains, 0);
    for (const auto& s : shares) {
      ++seen[s.first];
      if (s.second != vantorel::chain_share::none) ++seen[s.second];
    }
    for (int times : seen) EXPECT_EQ(times, 1);
  }
}

TEST(ChainThreads, AdvanceAllEqualsChainsAlone) {
  // A fit's chains, and a mixture of samplers, widths, sizes and positions.
  const std::vector<ChainCase> fit = {{dirichlet, 130, 3, 30, 10, 0},
                                 {dirichlet, 130, 3, 30, 10, 0},
                                 {dirichlet, 130, 3, 30, 10, 0},
                                 {dirichlet, 130, 3, 30, 10, 0}};
  const std::vector<ChainCase> mixed = {{mh, 100, 5, 30, 10, 12},
                                   {dirichlet, 70, 2, 25, 0, 0},
                                   {mh, 160, 5, 18, 3, 0},
                                   {mh, 50, 13, 30, 5, 4},
                                   {dirichlet, 90, 2, 40, 20, 0, Data::far}};
  for (const auto& chain_cases : {fit, mixed}) {
    for (unsigned threads : {1u, 2u, 3u}) {
      std::vector<chain> alone, together;
      for (std::size_t i = 0; i < chain_cases.size(); ++i) {
        const std::uint32_t seed = 100u + static_cast<std::uint32_t>(i);
        alone.push_back(make(chain_cases[i], seed));
        together.push_back(make(chain_cases[i], seed));
      }
      std::vector<chain*> all;
      for (chain& c : together) all.push_back(&c);
      for (std::int32_t chunk : {6, 40}) {
        const std::vector<std::int32_t> ran =
            vantorel::advance_all(all, chunk, threads);
        ASSERT_EQ(ran.size(), chain_cases.size());
        for (std::size_t i = 0; i < chain_cases.size(); ++i) {
          EXPECT_EQ(ran[i], vantorel::advance(alone[i], chunk))
              << describe(chain_cases[i]) << ", " << threads << " threads";
        }
      }
      for (std::size_t i = 0; i < chain_cases.size(); ++i) {
        EXPECT_EQ(first_difference(alone[i], together[i]), "")
            << describe(chain_cases[i]) << ", " << threads << " threads";
      }
    }
  }
}

}  // namespace
