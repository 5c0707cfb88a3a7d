// Exact values of the random source's draws and of one short chain per
// sampler, written as hexadecimal floating literals: every bit of every
// number is pinned, so a refactor, a compiler flag or a library upgrade that
// moves a single bit fails here, with the first differing values shown.
//
// The values were produced once by this code on x86-64 with glibc 2.36 and
// Armadillo 12.0.1 (RcppArmadillo 0.12.0.1).  The generator, uniform01 and
// uniform_int are exact everywhere; the normal and gamma draws and the
// chains also depend on the math library's log, exp and pow, so with
// another math library they may differ in the last bits.  Changing them is
// a change of the samplers' results and must be deliberate.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "random.h"
#include "samplers.h"

namespace {

using vantorel::mt19937;

// Returns the generator by value, so a caller gets its own copy and draws in one test or case
// cannot advance the generator of another. The checks on g.position rely on this: the count of
// outputs used starts afresh with each call.
mt19937 seeded(std::uint32_t seed) {
  mt19937 g;
  vantorel::seed_generator(g, seed);
  return g;
}

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Works on anything with begin() and end() whose elements convert to double. An Armadillo matrix
// iterates in column-major order, so an n x K matrix comes out as its first column, then its
// second, and the expected lists must be laid out the same way.
template <class Values>
std::vector<double> as_doubles(const Values& v) {
  return std::vector<double>(v.begin(), v.end());
}

// Bit-for-bit equality of two sequences; on failure the first differences.
::testing::AssertionResult same_bits(const std::vector<double>& actual,
                                     const std::vector<double>& expected) {
  // The lengths must be settled first: the loop below runs to actual.size() and indexes expected
  // with the same i, so a shorter expected would be read past its end.
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << actual.size() << " values, expected " << expected.size();
  }
  // Doubles as the verdict: it stays empty exactly when no position differs, so no separate flag
  // is needed.
  std::string diffs;
  int shown = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (bits_of(actual[i]) == bits_of(expected[i])) continue;
    // The sixth difference ends the scan. By then five lines are already in diffs, so stopping
    // early cannot turn a failure into a success; it only keeps the message short for a long
    // sequence such as the 60 probabilities of a chain.
    if (++shown > 5) break;
    char line[160];
    // The %a format prints the same notation as the expected lists, so the differing digits can be
    // compared with them directly. snprintf is bounded by the size of line.
    std::snprintf(line, sizeof line, "\n  [%zu] %a, expected %a", i, actual[i],
                  expected[i]);
    diffs += line;
  }
  if (diffs.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "differs at" << diffs;
}

// ---- The generator and the draws ----

TEST(Golden, GeneratorOutputsAcrossRegenerations) {
  // Outputs 621 to 628 of a generator seeded with 42 (the state is
  // regenerated before output 625) and outputs 1245 to 1250 (again before
  // output 1249).
  const std::vector<std::uint32_t> expected = {
      1885367899, 3195638841u, 336967606,   1077437785, 108880612,
      791707097,  4134543476u, 347346749,   1591165566, 3968729143u,
      2081010389, 1014112781,  2655384025u, 3263983643u};
  mt19937 g = seeded(42u);
  std::vector<std::uint32_t> got;
  // Every output is drawn, including those not kept, because the generator has to pass through
  // both regenerations. The index i is zero-based: 620 to 627 are outputs 621 to 628, and 1244 to
  // 1249 are outputs 1245 to 1250, which gives 8 + 6 = 14 values.
  for (int i = 0; i < 1250; ++i) {
    const std::uint32_t w = vantorel::next_output(g);
    if ((i >= 620 && i < 628) || i >= 1244) got.push_back(w);
  }
  EXPECT_EQ(got, expected);
}

// A draw uses two generator outputs, so 312 draws use up the 624 outputs of one state and draw 313
// is the first from the next.
TEST(Golden, Uniform01) {
  // Draws 1 to 4 of a generator seeded with 42 (the first two are
  // 0.796542984287846 and 0.18343478789336848) and draws 311 to 316, the
  // 313th the first after a regeneration.
  const std::vector<double> expected = {
      0x1.97d47b66bfc3cp-1, 0x1.77aca8779b102p-3, 0x1.8f33a88f76c7fp-1,
      0x1.3196582932836p-1, 0x1.7cf32872e0c0ep-1, 0x1.00e195645056ep-2,
      0x1.7983eec833eb1p-3, 0x1.4b4173df6702p-4,  0x1.b69811fb580b3p-2,
      0x1.60830f176456cp-1};
  mt19937 g = seeded(42u);
  std::vector<double> got;
  for (int i = 0; i < 316; ++i) {
    const double u = vantorel::uniform01(g);
    // Zero-based again: i below 4 keeps draws 1 to 4 and i from 310 keeps draws 311 to 316, ten
    // values in all, with two of the last six before the regeneration and four after it.
    if (i < 4 || i >= 310) got.push_back(u);
  }
  EXPECT_TRUE(same_bits(got, expected));
}

// The range is chosen so that rejection is frequent. Of the 2^32 possible outputs only one whole
// copy of 2^31 + 1 values fits, which leaves 2^31 - 1 outputs to reject.
TEST(Golden, UniformIntWithRejections) {
  // [-2^31, 0] has 2^31 + 1 values: close to half the outputs are
  // rejected (21 outputs for 12 draws).
  const std::vector<std::int32_t> expected = {
      -1983612841, -1206007007, -1169122509, -47267154,
      -1486031268, -991072569,  -1580825333, -1071335644,
      -1961203540, -1073994157, -1014117389, -688848350};
  mt19937 g = seeded(7u);
  std::vector<std::int32_t> got;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The width of this range, 0 - INT32_MIN = 2^31, does not fit a signed 32-bit integer, so the
    // call also exercises the width arithmetic at its extreme.
    got.push_back(vantorel::uniform_int(g, INT32_MIN, 0));
  }
  EXPECT_EQ(got, expected);
  // Pins the number of outputs consumed as well as the values: 12 accepted and 9 rejected. A
  // different rejection rule would shift all later draws from the same generator.
  EXPECT_EQ(g.position, 21);
}

TEST(Golden, NormalPairsAndCache) {
  // Eight standard draws (about -0.5502344944, 0.5154330697, 0.4738608557
  // and 1.368450122 first), then a pair drawn with mean 10 and sd 2: the
  // cached second value takes the parameters of the call that returns it.
  const std::vector<double> expected = {
      -0x1.19b855ed559p-1,   0x1.07e6d7e33381ap-1,  0x1.e53bc7b7c395cp-2,
      0x1.5e52bf4920101p+0,  -0x1.d56a54f964e5p-1,  -0x1.fc81bf85cd95p-4,
      -0x1.01673b420a743p+1, -0x1.f8a179304babfp-2, 0x1.592006c7958afp+3,
      0x1.04883d192a78ap+3};
  mt19937 g = seeded(42u);
  // One object serves all ten calls, because the second value of a pair is kept in it between
  // calls. A fresh object per call would discard that value and change the sequence from the
  // second draw on.
  vantorel::normal_variate n;
  std::vector<double> got;
  for (int i = 0; i < 8; ++i) got.push_back(vantorel::draw(n, g, 0.0, 1.0));
  // Eight calls have used up four whole pairs, so nothing is cached here. The ninth call makes a
  // new pair and the tenth returns its second half, about 8.14, scaled by the mean and sd passed
  // to that tenth call.
  for (int i = 0; i < 2; ++i) got.push_back(vantorel::draw(n, g, 10.0, 2.0));
  EXPECT_TRUE(same_bits(got, expected));
  // Ten values are five pairs, so 20 outputs are four per pair on average. A cached value that was
  // lost or redrawn would raise this count.
  EXPECT_EQ(g.position, 20);
}

TEST(Golden, GammaDraws) {
  // Five fresh objects in a row from one generator seeded with 42: shape
  // 2.5 (first about 1.453471117), the boosted shape 0.5 (first about
  // 0.2378023331), the smallest shape of a standard-deviation draw (4.5)
  // and one such draw with its scale, 1 / (1 + 37.25 / 2).
  struct Case {
    // One row of the table: the parameters, the five values they give and the generator position
    // after the fifth draw, which includes outputs spent on rejected candidates. The last row's
    // scale is 1 / 19.625, about 0.051, so its draws lie around 13 * 0.051 = 0.66.
    double shape;
    double scale;
    std::vector<double> expected;
    int outputs;
  };
  const Case cases[] = {
      {2.5,
       1.0,
       {0x1.7416aee1e3d08p+0, 0x1.ad5642e87061cp-1, 0x1.6660a30e9f91ap-2,
        0x1.87f50c2ef45bap+0, 0x1.198a90db2ff26p+1},
       42},
      {0.5,
       1.0,
       {0x1.e704e8dde5466p-3, 0x1.8868f31eb7b31p-5, 0x1.b6d14ca98a75bp-1,
        0x1.53e76484c113cp-9, 0x1.6042b76e904ecp+0},
       56},
      {4.5,
       1.0,
       {0x1.9219752f4fd75p+1, 0x1.15989a8804b65p+1, 0x1.432240f29f68ep+0,
        0x1.a0e980167a3a2p+1, 0x1.0d948c0838054p+2},
       42},
      {13.0,
       1.0 / (1.0 + 0.5 * 37.25),
       {0x1.19f5ca84ea396p-1, 0x1.ce8255e311735p-2, 0x1.6166dc52e6983p-2,
        0x1.1fa55051e6a5cp-1, 0x1.4c87cdd7eb123p-1},
       42}};
  for (const Case& c : cases) {
    // Seeding inside the loop makes the cases independent: they can be reordered or extended
    // without changing the values of the others.
    mt19937 g = seeded(42u);
    std::vector<double> got;
    for (int i = 0; i < 5; ++i) {
      // Built anew for every draw, so no state left in the object by one draw can reach the next.
      // The generator alone carries over, and moving this line out of the loop could change the
      // values after the first.
      vantorel::gamma_variate gv = vantorel::make_gamma(c.shape, c.scale);
      got.push_back(vantorel::draw(gv, g));
    }
    EXPECT_TRUE(same_bits(got, c.expected)) << "shape " << c.shape;
    // The values alone would miss a change in what is consumed after the last accepted draw. The
    // position catches it before it shows up as shifted numbers in a chain.
    EXPECT_EQ(g.position, c.outputs) << "shape " << c.shape;
  }
}

TEST(Golden, DirichletVectors) {
  // (1, 1, 1) gives about (0.7700887980, 0.2204318331, 0.009479368853)
  // from 18 outputs; a zero concentration gives exactly 0, and all zeros
  // the even split.
  struct Case {
    arma::vec alpha;
    std::vector<double> expected;
    int outputs;
  };
  // Zero concentrations still consume outputs: (0, 2) takes 14 and (0, 0) takes 16, although their
  // results are constants. For these two rows the values say nothing about the draws, so the
  // output count is what pins them; skipping the draw for a zero would keep the vector and fail
  // the count.
  const Case cases[] = {
      {{1.0, 1.0, 1.0},
       {0x1.8a4914351ee37p-1, 0x1.c371c3d1da01p-3, 0x1.369eb59aa716dp-7},
       18},
      {{0.0, 2.0}, {0x0p+0, 0x1p+0}, 14},
      {{0.0, 0.0}, {0x1p-1, 0x1p-1}, 16},
      {{0.5, 3.5, 10.0},
       {0x1.a74a75f1f018bp-6, 0x1.9059789979eaep-3, 0x1.8eaf4e2a12049p-1},
       20}};
  for (const Case& c : cases) {
    mt19937 g = seeded(42u);
    const arma::vec x = vantorel::sample_dirichlet(c.alpha, g);
    // The transpose prints alpha as a row, which keeps the failure message to one line of values.
    EXPECT_TRUE(same_bits(as_doubles(x), c.expected)) << c.alpha.t();
    EXPECT_EQ(g.position, c.outputs) << c.alpha.t();
  }
}

// ---- One chain per sampler ----

// Twenty observations around 0, 5 and 10; K = 3 leaves two leftover
// labels to draw.  Thirty iterations, all kept, so the first iteration's
// probabilities, made with the initial sigma from sd(y), reach the result.
struct golden_chain {
  // The value 2.51 lies almost midway between the starting means 0 and 5, so its label is the
  // least certain. It ends in group 2 in both chains and is therefore that group's minimum.
  // Changing any value here invalidates the expected lists of both chains.
  arma::vec y = {-1.94, 0.37, 2.51, 0.08, -0.66, 5.12,  4.48,
                 6.03,  5.77, 3.95, 10.2, 9.41,  11.06, 8.87,
                 10.65, 0.91, 5.3,  9.9,  -0.25, 4.71};
  arma::vec mu_init = {0.0, 5.0, 10.0};
  std::int32_t n_iter = 30;
  std::int32_t burnin = 0;
  double proposal_sd = 0.8;
  // Passed to run_dirichlet only; run_mh takes no such argument.
  double alpha = 1.5;
  std::int32_t seed = 11;
  // Returns a constant, so a run that calls it in addition to using the seed is still repeatable.
  vantorel::entropy_source entropy = [] { return std::uint32_t{2024}; };
};

// Shared by both chain tests. The four expected vectors have the same type, so swapping two of
// them at a call compiles; the order is min, max, mean, mode. Failures are reported at the lines
// in this function, and the field name in the message tells which comparison failed.
void expect_groups(const vantorel::group_statistics& g,
                   const std::vector<std::int32_t>& assigned,
                   const std::vector<double>& min,
                   const std::vector<double>& max,
                   const std::vector<double>& mean,
                   const std::vector<double>& mode) {
  EXPECT_EQ(std::vector<std::int32_t>(g.assigned_group.begin(),
                                      g.assigned_group.end()),
            assigned);
  EXPECT_TRUE(same_bits(as_doubles(g.min_assigned), min)) << "min_assigned";
  EXPECT_TRUE(same_bits(as_doubles(g.max_assigned), max)) << "max_assigned";
  EXPECT_TRUE(same_bits(as_doubles(g.mean_assigned), mean)) << "mean_assigned";
  EXPECT_TRUE(same_bits(as_doubles(g.mode_assigned), mode)) << "mode_assigned";
}

// Besides the probabilities this pins the group statistics, which follow from the labels and y, so
// a failure in z_probs alone means that the draws moved without changing a label.
TEST(Golden, MetropolisChain) {
  const golden_chain a;
  const vantorel::mh_result r = vantorel::run_mh(
      a.y, a.mu_init, a.n_iter, a.burnin, a.proposal_sd, a.seed, a.entropy);
  // Column by column, n x K.
  const std::vector<double> z_probs = {
      0x1.9c042748c0cf9p-1, 0x1.569a3812e89d6p-1,  0x1.d5326e51e94bdp-2,
      0x1.627f083d2f806p-1, 0x1.7bf0613967031p-1,  0x1.6b84f2046546fp-3,
      0x1.e944c6068193cp-3, 0x1.b58d3c1b32046p-4,  0x1.fefe83ed9e0fap-4,
      0x1.2e53a3bd8dfb6p-2, 0x1.b2a8234801b03p-8,  0x1.70ba7357b0bf6p-7,
      0x1.edbaa574d31a4p-9, 0x1.081f821081501p-6,  0x1.4471a618f3932p-8,
      0x1.3f5819a12b2fdp-1, 0x1.4c19994efd351p-3,  0x1.0ad2458cf44fp-7,
      0x1.6e4ce32c1b1dcp-1, 0x1.ba70850b8f992p-3,  0x1.8d248be37d39dp-3,
      0x1.4a2c7a3633fc5p-2, 0x1.015746545ee61p-1,  0x1.341bebb8650cbp-2,
      0x1.043dee03e2a8cp-2, 0x1.4a6c29f4675a1p-1,  0x1.455b452d26dffp-1,
      0x1.378a72def46acp-1, 0x1.40748842cc813p-1,  0x1.38c99c1227dc1p-1,
      0x1.b36b4f9ffc46bp-3, 0x1.07326ad85e6a4p-2,  0x1.73bc8c7d999a3p-3,
      0x1.2f631b48127c7p-2, 0x1.8ef63bbf1031ap-3,  0x1.7458e49485b13p-2,
      0x1.49017c316f59bp-1, 0x1.d362e159a9294p-3,  0x1.1e122707e2c42p-2,
      0x1.4870573c4a86dp-1, 0x1.656b7cbfc3d82p-10, 0x1.13e2b47f591fap-7,
      0x1.40f8282ac7412p-5, 0x1.b980f34efca26p-8,  0x1.f0a7c4a7a8952p-9,
      0x1.6aca6629fd511p-3, 0x1.014e2544e2ecap-3,  0x1.2387cb3b4aa99p-2,
      0x1.feae9cfdfef35p-3, 0x1.8064907889316p-4,  0x1.8fbfdbd170eaep-1,
      0x1.76a3e0c67207ep-1, 0x1.a123223b24c64p-1,  0x1.600d764b72b73p-1,
      0x1.99b98dc40a0c5p-1, 0x1.9edd05247de01p-7,  0x1.8fe075eb45642p-3,
      0x1.86fbfe9361e45p-1, 0x1.5504a7f9c01dap-8,  0x1.23ce1e03464b7p-3};
  // Labels count from 1 and match the largest probability in the observation's row. The third
  // observation has about 0.458, 0.503 and 0.039 (elements 2, 22 and 42 of z_probs), hence label
  // 2.
  const std::vector<std::int32_t> assigned_group = {
      1, 1, 2, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 1, 2, 3, 1, 2};
  // The statistics have one entry per observation, not per group: entry i is the value for the
  // group of observation i. The minima are -1.94, 2.51 and 8.87, repeated in the pattern of
  // assigned_group.
  const std::vector<double> min_assigned = {
      -0x1.f0a3d70a3d70ap+0, -0x1.f0a3d70a3d70ap+0, 0x1.4147ae147ae14p+1,
      -0x1.f0a3d70a3d70ap+0, -0x1.f0a3d70a3d70ap+0, 0x1.4147ae147ae14p+1,
      0x1.4147ae147ae14p+1,  0x1.4147ae147ae14p+1,  0x1.4147ae147ae14p+1,
      0x1.4147ae147ae14p+1,  0x1.1bd70a3d70a3dp+3,  0x1.1bd70a3d70a3dp+3,
      0x1.1bd70a3d70a3dp+3,  0x1.1bd70a3d70a3dp+3,  0x1.1bd70a3d70a3dp+3,
      -0x1.f0a3d70a3d70ap+0, 0x1.4147ae147ae14p+1,  0x1.1bd70a3d70a3dp+3,
      -0x1.f0a3d70a3d70ap+0, 0x1.4147ae147ae14p+1};
  const std::vector<double> max_assigned = {
      0x1.d1eb851eb851fp-1, 0x1.d1eb851eb851fp-1, 0x1.81eb851eb851fp+2,
      0x1.d1eb851eb851fp-1, 0x1.d1eb851eb851fp-1, 0x1.81eb851eb851fp+2,
      0x1.81eb851eb851fp+2, 0x1.81eb851eb851fp+2, 0x1.81eb851eb851fp+2,
      0x1.81eb851eb851fp+2, 0x1.61eb851eb851fp+3, 0x1.61eb851eb851fp+3,
      0x1.61eb851eb851fp+3, 0x1.61eb851eb851fp+3, 0x1.61eb851eb851fp+3,
      0x1.d1eb851eb851fp-1, 0x1.81eb851eb851fp+2, 0x1.61eb851eb851fp+3,
      0x1.d1eb851eb851fp-1, 0x1.81eb851eb851fp+2};
  // Group 1 holds six observations with sum -1.49, so its mean is about -0.248. Group 2 has 37.87
  // / 8 = 4.73375 and group 3 has 60.09 / 6 = 10.015. The last bits also depend on the order of
  // summation.
  const std::vector<double> mean_assigned = {
      -0x1.fc962fc962fc8p-3, -0x1.fc962fc962fc8p-3, 0x1.2ef5c28f5c28fp+2,
      -0x1.fc962fc962fc8p-3, -0x1.fc962fc962fc8p-3, 0x1.2ef5c28f5c28fp+2,
      0x1.2ef5c28f5c28fp+2,  0x1.2ef5c28f5c28fp+2,  0x1.2ef5c28f5c28fp+2,
      0x1.2ef5c28f5c28fp+2,  0x1.407ae147ae147p+3,  0x1.407ae147ae147p+3,
      0x1.407ae147ae147p+3,  0x1.407ae147ae147p+3,  0x1.407ae147ae147p+3,
      -0x1.fc962fc962fc8p-3, 0x1.2ef5c28f5c28fp+2,  0x1.407ae147ae147p+3,
      -0x1.fc962fc962fc8p-3, 0x1.2ef5c28f5c28fp+2};
  // About -0.515, 4.27 and 9.235 for groups 1 to 3. None of these is an observation, so the mode
  // is not simply picked from y.
  const std::vector<double> mode_assigned = {
      -0x1.07ae147ae147ap-1, -0x1.07ae147ae147ap-1, 0x1.1147ae147ae14p+2,
      -0x1.07ae147ae147ap-1, -0x1.07ae147ae147ap-1, 0x1.1147ae147ae14p+2,
      0x1.1147ae147ae14p+2,  0x1.1147ae147ae14p+2,  0x1.1147ae147ae14p+2,
      0x1.1147ae147ae14p+2,  0x1.27851eb851eb8p+3,  0x1.27851eb851eb8p+3,
      0x1.27851eb851eb8p+3,  0x1.27851eb851eb8p+3,  0x1.27851eb851eb8p+3,
      -0x1.07ae147ae147ap-1, 0x1.1147ae147ae14p+2,  0x1.27851eb851eb8p+3,
      -0x1.07ae147ae147ap-1, 0x1.1147ae147ae14p+2};
  // One rate per component: about 0.667, 0.7 and 0.667, which over 30 iterations are 20, 21 and 20
  // accepted proposals.
  const std::vector<double> mean_acceptance = {
      0x1.5555555555555p-1, 0x1.6666666666666p-1, 0x1.5555555555555p-1};
  EXPECT_TRUE(same_bits(as_doubles(r.z_probs), z_probs)) << "z_probs";
  expect_groups(r.groups, assigned_group, min_assigned, max_assigned,
                mean_assigned, mode_assigned);
  EXPECT_TRUE(same_bits(as_doubles(r.mean_acceptance), mean_acceptance))
      << "mean_acceptance";
}

// Uses the same data, seed and entropy as the Metropolis chain, with alpha added, and checks the
// extra fields of its result.
TEST(Golden, DirichletChain) {
  const golden_chain a;
  const vantorel::dirichlet_result r =
      vantorel::run_dirichlet(a.y, a.mu_init, a.n_iter, a.burnin, a.proposal_sd,
                              a.alpha, a.seed, a.entropy);
  // Some entries are tiny: the first observation has about 3.5e-9 for label 3. An absolute
  // tolerance would accept nearly anything there, while the bit comparison still holds every
  // digit.
  const std::vector<double> z_probs = {
      0x1.ffe58996c469dp-1,  0x1.fdebe7490b2bdp-1,  0x1.f583a37e64c41p-2,
      0x1.fefcc06bef0ffp-1,  0x1.ffc1b1d2aef4cp-1,  0x1.d626280533d4p-9,
      0x1.1e660ac82efacp-7,  0x1.197f77d4d5a13p-10, 0x1.626f4eaabbe51p-10,
      0x1.d5c72bd270d0ap-6,  0x1.1cb1ec0ded1f4p-21, 0x1.4e8d7aa7a8e07p-19,
      0x1.d18a788c19e2ep-25, 0x1.32a58371e7a14p-18, 0x1.8586dc9095031p-24,
      0x1.f77216a43bb44p-1,  0x1.995834a99cd53p-10, 0x1.1eb32003ec0b3p-21,
      0x1.ff376d8c70d65p-1,  0x1.f84e8e8f51497p-9,  0x1.a764b58ae1a23p-13,
      0x1.0a015e7ba7803p-8,  0x1.0537e5ca14a33p-1,  0x1.03374ff068a83p-9,
      0x1.f267cc7443a75p-12, 0x1.fd1de66da9313p-1,  0x1.fb0e5fd0f638bp-1,
      0x1.f997016646ef3p-1,  0x1.fcdc7d18dba16p-1,  0x1.f129a64dd238p-1,
      0x1.11a75f65fea85p-8,  0x1.76f30e4e3658bp-7,  0x1.b797e0869d8bfp-10,
      0x1.bb4688d4b53a4p-6,  0x1.be6c1448cd8b4p-10, 0x1.11b079cb94f1dp-6,
      0x1.fdd2ed3420023p-1,  0x1.32dba8941bf61p-8,  0x1.911c12f9011fp-10,
      0x1.fd93a86052d46p-1,  0x1.de2e806df9906p-29, 0x1.5f9fd8525c94dp-21,
      0x1.921dae3ead063p-15, 0x1.088410ee197eap-22, 0x1.33c282de40f39p-25,
      0x1.0bf36a519aefdp-9,  0x1.e0200fa42d921p-11, 0x1.770fb773a97bcp-7,
      0x1.39259fe7805ccp-8,  0x1.41029cd20cd6ap-12, 0x1.fddc9f761541dp-1,
      0x1.fa23e023687cbp-1,  0x1.ff24323e3238ap-1,  0x1.f2253266989d2p-1,
      0x1.ff20c6eacde03p-1,  0x1.96359e912e2c2p-19, 0x1.6066b18b2f4d6p-9,
      0x1.fd9a36c3a5c7dp-1,  0x1.1a84aa491275p-23,  0x1.d024447768f6fp-11};
  // The same labels as in the Metropolis chain, so the four group statistics below, being
  // functions of the labels and y, have the same values too.
  const std::vector<std::int32_t> assigned_group = {
      1, 1, 2, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 1, 2, 3, 1, 2};
  const std::vector<double> min_assigned = {
      -0x1.f0a3d70a3d70ap+0, -0x1.f0a3d70a3d70ap+0, 0x1.4147ae147ae14p+1,
      -0x1.f0a3d70a3d70ap+0, -0x1.f0a3d70a3d70ap+0, 0x1.4147ae147ae14p+1,
      0x1.4147ae147ae14p+1,  0x1.4147ae147ae14p+1,  0x1.4147ae147ae14p+1,
      0x1.4147ae147ae14p+1,  0x1.1bd70a3d70a3dp+3,  0x1.1bd70a3d70a3dp+3,
      0x1.1bd70a3d70a3dp+3,  0x1.1bd70a3d70a3dp+3,  0x1.1bd70a3d70a3dp+3,
      -0x1.f0a3d70a3d70ap+0, 0x1.4147ae147ae14p+1,  0x1.1bd70a3d70a3dp+3,
      -0x1.f0a3d70a3d70ap+0, 0x1.4147ae147ae14p+1};
  const std::vector<double> max_assigned = {
      0x1.d1eb851eb851fp-1, 0x1.d1eb851eb851fp-1, 0x1.81eb851eb851fp+2,
      0x1.d1eb851eb851fp-1, 0x1.d1eb851eb851fp-1, 0x1.81eb851eb851fp+2,
      0x1.81eb851eb851fp+2, 0x1.81eb851eb851fp+2, 0x1.81eb851eb851fp+2,
      0x1.81eb851eb851fp+2, 0x1.61eb851eb851fp+3, 0x1.61eb851eb851fp+3,
      0x1.61eb851eb851fp+3, 0x1.61eb851eb851fp+3, 0x1.61eb851eb851fp+3,
      0x1.d1eb851eb851fp-1, 0x1.81eb851eb851fp+2, 0x1.61eb851eb851fp+3,
      0x1.d1eb851eb851fp-1, 0x1.81eb851eb851fp+2};
  const std::vector<double> mean_assigned = {
      -0x1.fc962fc962fc8p-3, -0x1.fc962fc962fc8p-3, 0x1.2ef5c28f5c28fp+2,
      -0x1.fc962fc962fc8p-3, -0x1.fc962fc962fc8p-3, 0x1.2ef5c28f5c28fp+2,
      0x1.2ef5c28f5c28fp+2,  0x1.2ef5c28f5c28fp+2,  0x1.2ef5c28f5c28fp+2,
      0x1.2ef5c28f5c28fp+2,  0x1.407ae147ae147p+3,  0x1.407ae147ae147p+3,
      0x1.407ae147ae147p+3,  0x1.407ae147ae147p+3,  0x1.407ae147ae147p+3,
      -0x1.fc962fc962fc8p-3, 0x1.2ef5c28f5c28fp+2,  0x1.407ae147ae147p+3,
      -0x1.fc962fc962fc8p-3, 0x1.2ef5c28f5c28fp+2};
  const std::vector<double> mode_assigned = {
      -0x1.07ae147ae147ap-1, -0x1.07ae147ae147ap-1, 0x1.1147ae147ae14p+2,
      -0x1.07ae147ae147ap-1, -0x1.07ae147ae147ap-1, 0x1.1147ae147ae14p+2,
      0x1.1147ae147ae14p+2,  0x1.1147ae147ae14p+2,  0x1.1147ae147ae14p+2,
      0x1.1147ae147ae14p+2,  0x1.27851eb851eb8p+3,  0x1.27851eb851eb8p+3,
      0x1.27851eb851eb8p+3,  0x1.27851eb851eb8p+3,  0x1.27851eb851eb8p+3,
      -0x1.07ae147ae147ap-1, 0x1.1147ae147ae14p+2,  0x1.27851eb851eb8p+3,
      -0x1.07ae147ae147ap-1, 0x1.1147ae147ae14p+2};
  // The probability of the assigned label, equal to the largest entry in the observation's row of
  // z_probs, bit for bit. The third observation has about 0.490 for label 1 and 0.510 for label 2,
  // so its entry is the 0.510.
  const std::vector<double> assignment_confidence = {
      0x1.ffe58996c469dp-1, 0x1.fdebe7490b2bdp-1, 0x1.0537e5ca14a33p-1,
      0x1.fefcc06bef0ffp-1, 0x1.ffc1b1d2aef4cp-1, 0x1.fd1de66da9313p-1,
      0x1.fb0e5fd0f638bp-1, 0x1.f997016646ef3p-1, 0x1.fcdc7d18dba16p-1,
      0x1.f129a64dd238p-1,  0x1.fddc9f761541dp-1, 0x1.fa23e023687cbp-1,
      0x1.ff24323e3238ap-1, 0x1.f2253266989d2p-1, 0x1.ff20c6eacde03p-1,
      0x1.f77216a43bb44p-1, 0x1.fdd2ed3420023p-1, 0x1.fd9a36c3a5c7dp-1,
      0x1.ff376d8c70d65p-1, 0x1.fd93a86052d46p-1};
  // About -0.094, 4.964 and 9.900 in component order. They differ from mean_assigned (-0.248,
  // 4.734, 10.015), which averages the observations under their final labels.
  const std::vector<double> posterior_means = {
      -0x1.7f0e6a83700f1p-4, 0x1.3db25637012e4p+2, 0x1.3cca677ccf627p+3};
  const std::vector<double> posterior_sds = {
      0x1.038f9ed42dc88p+0, 0x1.d95ee1cfe7b7bp-1, 0x1.8dc78ff8b68cap-1};
  // About 0.322, 0.372 and 0.306, which sum to 1 up to rounding. The group sizes 6, 8 and 6 out of
  // 20 would give 0.3, 0.4 and 0.3.
  const std::vector<double> posterior_weights = {
      0x1.49f301562c67p-2, 0x1.7cb94d39730bp-2, 0x1.3953b170608e2p-2};
  // Exactly one half for each component, 15 accepted proposals out of 30.
  const std::vector<double> mean_acceptance = {0x1p-1, 0x1p-1, 0x1p-1};
  // These are EXPECT checks, so a mismatch here does not hide the later ones: one run shows which
  // fields moved and which held.
  EXPECT_TRUE(same_bits(as_doubles(r.z_probs), z_probs)) << "z_probs";
  expect_groups(r.groups, assigned_group, min_assigned, max_assigned,
                mean_assigned, mode_assigned);
  EXPECT_TRUE(
      same_bits(as_doubles(r.assignment_confidence), assignment_confidence))
      << "assignment_confidence";
  EXPECT_TRUE(same_bits(as_doubles(r.posterior_means), posterior_means))
      << "posterior_means";
  EXPECT_TRUE(same_bits(as_doubles(r.posterior_sds), posterior_sds))
      << "posterior_sds";
  EXPECT_TRUE(same_bits(as_doubles(r.posterior_weights), posterior_weights))
      << "posterior_weights";
  EXPECT_TRUE(same_bits(as_doubles(r.mean_acceptance), mean_acceptance))
      << "mean_acceptance";
}

}  // namespace
