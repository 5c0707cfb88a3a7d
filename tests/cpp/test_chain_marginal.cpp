// A marginal chain behind the front end's chain object: advanced through
// advance() and advance_all() it is the chain advance_marginal() makes,
// and what pooling reads of it (output_of) is its own sums, whatever the
// chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chain.h"
#include "chain_threads.h"
#include "marginal_chain.h"
#include "pooling.h"
#include "random.h"

namespace vantorel {
namespace {

// Runs one mixture chain, on simulated data with groups around -1.5 and 1.5, by different routes
// that must agree: stepped directly, stepped through the wrapper in chunks, and stepped by
// threads. The tests build their chains from the same fixed setup, so plan and seed match and a
// difference can only come from the route taken. Chains are stepped first and then read through
// output_of, whose sums are checked against a reference chain, or against zeros when only warm-up
// has run.
arma::vec two_groups(arma::uword n) {
  mt19937 g;
  seed_generator(g, 17);
  normal_variate z;
  arma::vec y(n);
  for (arma::uword i = 0; i < n; ++i) {
    y[i] = draw(z, g, 0.0, 0.6) + (i % 2 == 0 ? -1.5 : 1.5);
  }
  return y;
}

struct setup {
  arma::vec y = two_groups(120);
  mixture_prior prior;
  mixture_params start;
  marginal_args args{60, 20, 9};
  marginal_options options;
  setup() {
    prior.mean_centres = {-1.0, 1.0};
    start = mixture_params{{0.5, 0.5}, {-0.5, 0.5}, {1.0, 1.0}};
    options.thin = 1;
    options.pointwise = true;
    options.align = true;
  }
};

TEST(ChainMarginal, SameChainThroughTheFrontEndInAnyChunks) {
  const setup s;
  marginal_chain alone =
      make_marginal_chain(s.y, s.prior, s.start, s.args, s.options);
  advance_marginal(alone, 60);
  const marginal_result expected = marginal_result_of(alone);

  for (std::int32_t chunk : {1, 7, 20, 60, 1000}) {
    chain c = make_marginal(s.y, s.prior, s.start, s.args, s.options);
    std::int32_t ran = 0;
    // The last call is cut to what is left of the plan: chunks of 7 give eight full steps and then
    // 4, and a chunk of 1000 gives all 60 at once. Asserting a positive step keeps a stalled chain
    // from looping forever.
    while (ran < 60) {
      const std::int32_t step = advance(c, chunk);
      ASSERT_GT(step, 0);
      ran += step;
      EXPECT_EQ(c.done, ran);
    }
    EXPECT_EQ(advance(c, 5), 0);
    // An extra random draw after the last trace entry would show up here but not in the traces.
    EXPECT_EQ(0, std::memcmp(&c.marginal.rng, &alone.rng, sizeof alone.rng));
    EXPECT_EQ(c.marginal.trace.means, alone.trace.means);
    const chain_output o = output_of(c);
    EXPECT_EQ(o.kept, 40);
    EXPECT_EQ(o.done, 60);
    EXPECT_EQ(o.trace, &c.marginal.trace);
    // The pooled sums over the kept iterations, in reference order, are the
    // chain's averages times the kept iterations.
    const arma::mat sums = in_reference_order(probability_sums(o), o.order);
    // 40 is the plan of 60 less the 20 warm-up iterations. Dividing the sums can round differently
    // from the chain's own averaging, so this check has a tolerance.
    EXPECT_LT(arma::abs(sums / 40.0 - expected.probabilities).max(), 1e-12);
    EXPECT_TRUE(arma::all(o.mean == expected.means));
    EXPECT_TRUE(arma::all(o.weight == expected.weights));
  }
}

TEST(ChainMarginal, ThreadsAdvanceMarginalChainsAloneAndAlike) {
  const setup s;
  chain a = make_marginal(s.y, s.prior, s.start, s.args, s.options);
  chain b = make_marginal(s.y, s.prior, s.start, s.args, s.options);
  chain one = make_marginal(s.y, s.prior, s.start, s.args, s.options);
  EXPECT_FALSE(can_advance_together(a, b));
  const std::vector<std::int32_t> ran = advance_all({&a, &b}, 60, 2);
  EXPECT_EQ(ran, (std::vector<std::int32_t>{60, 60}));
  advance(one, 60);
  for (const chain* c : {&a, &b}) {
    EXPECT_EQ(c->marginal.trace.log_lik, one.marginal.trace.log_lik);
    EXPECT_TRUE(arma::all(arma::vectorise(probability_sums(output_of(*c)) ==
                                          probability_sums(output_of(one)))));
  }
}

TEST(ChainMarginal, NoKeptIterationPoolsZeroSums) {
  const setup s;
  chain c = make_marginal(s.y, s.prior, s.start, s.args, s.options);
  advance(c, 10);  // warm-up only
  const chain_output o = output_of(c);
  EXPECT_EQ(o.kept, 0);
  // The sums keep their full 120 x 2 shape even with nothing kept.
  EXPECT_EQ(o.prob_sums->n_rows, s.y.n_elem);
  EXPECT_EQ(o.prob_sums->n_cols, 2u);
  EXPECT_EQ(arma::accu(*o.prob_sums), 0.0);
}

}  // namespace
}  // namespace vantorel
