// Chains of the marginal sampler: the same chain under any split into
// chunks, its averages against a recomputation from its own trace, its
// stationary law against quadrature on a one-component model, the mode
// search, refusals and flags, and golden values of a short chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "marginal_chain.h"
#include "marginal_mode.h"
#include "random.h"

namespace vantorel {
namespace {

// Runs the marginal sampler on small seeded samples and holds it to independent answers: another
// run of itself, sums redone from its trace, a quadrature, and pinned numbers. The chain tests
// share one path: make_marginal_chain takes data, prior, start, arguments and options,
// advance_marginal moves the chain on, and marginal_result_of turns its running sums into averages
// at whatever point it is asked. Because the helpers are seeded, a failure repeats exactly. The
// record options must be set before the chain is made, since the comparisons read the trace and
// pointwise sums that they switch on.
arma::vec three_groups(arma::uword n, std::uint32_t seed) {
  mt19937 g;
  seed_generator(g, seed);
  normal_variate z;
  arma::vec y(n);
  for (arma::uword i = 0; i < n; ++i) {
    // The shift is -2, 0, 2 for i % 3 = 0, 1, 2, so the groups are interleaved and any contiguous
    // stretch of the data holds all three in nearly equal shares.
    y[i] = draw(z, g, 0.0, 0.7) + 2.0 * static_cast<double>(i % 3) - 2.0;
  }
  return y;
}

// The centres lie near the true -2, 0 and 2 but not on them, so prior and data pull slightly
// apart. The other prior fields keep their defaults.
mixture_prior three_centres() {
  mixture_prior p;
  p.mean_centres = {-1.8, 0.1, 2.2};
  return p;
}

// Equal weights 1/k and unit sds, so that only the means differ between starts. The braces fill
// weights, means and sds in that order.
mixture_params start_of(const arma::vec& means) {
  const arma::uword k = means.n_elem;
  return mixture_params{arma::vec(k, arma::fill::value(1.0 / k)), means,
                        arma::vec(k, arma::fill::value(1.0))};
}

// The moves a chain makes besides the independence moves.
struct moves {
  std::int32_t walk, hmc;
};
// Neither extra move, one walk step, or one HMC step. Both together are run by the golden test
// below.
const std::vector<moves> move_sets = {{0, 0}, {1, 0}, {0, 1}};

// With thin = 1 the trace holds each iteration after the warmup, which lets a test index it by
// draw and redo the averages from it. Thinning would break those recomputations.
marginal_options full_records(moves m) {
  marginal_options o;
  o.thin = 1;
  o.pointwise = true;
  o.align = true;
  o.walk_steps = m.walk;
  o.hmc_steps = m.hmc;
  return o;
}

// Everything is compared exactly, without tolerance: a chain resumed from its state must repeat
// the same arithmetic in the same order. A NaN on both sides would count as a difference, so the
// chains passed here need kept iterations.
void expect_same_chain(const marginal_chain& a, const marginal_chain& b) {
  EXPECT_EQ(a.done, b.done);
  // Equal bytes mean that both generators stand at the same place in the same stream, so the
  // chains would also agree on iterations not yet made.
  EXPECT_EQ(0, std::memcmp(&a.rng, &b.rng, sizeof a.rng));
  EXPECT_TRUE(arma::all(a.theta == b.theta));
  EXPECT_EQ(a.trace.weights, b.trace.weights);
  EXPECT_EQ(a.trace.means, b.trace.means);
  EXPECT_EQ(a.trace.sds, b.trace.sds);
  EXPECT_EQ(a.trace.log_lik, b.trace.log_lik);
  EXPECT_EQ(a.trace.non_empty, b.trace.non_empty);
  const marginal_result ra = marginal_result_of(a), rb = marginal_result_of(b);
  // arma::all on a matrix answers column by column; vectorise makes it a single bool.
  EXPECT_TRUE(arma::all(arma::vectorise(ra.probabilities == rb.probabilities)));
  EXPECT_TRUE(arma::all(ra.means == rb.means));
  EXPECT_TRUE(arma::all(a.pointwise.density_sum == b.pointwise.density_sum));
  EXPECT_EQ(ra.acceptance, rb.acceptance);
}

TEST(MarginalChain, AnySplitIntoChunksGivesTheSameChain) {
  const arma::vec y = three_groups(600, 5);
  marginal_args args;
  args.n_iter = 240;
  args.warmup = 100;
  args.seed = 17;
  for (const moves& walk : move_sets) {
    marginal_chain whole = make_marginal_chain(
        y, three_centres(), start_of({-2.5, 0.5, 1.5}), args, full_records(walk));
    // A request beyond the end is cut to what is left: 1000 asked, 240 done. The next call finds
    // nothing left and returns 0.
    EXPECT_EQ(advance_marginal(whole, 1000), 240);
    EXPECT_EQ(advance_marginal(whole, 5), 0);
    // Each list adds up to 240. The stops fall around the end of the warmup at 100: the first list
    // stops at 1, 2, 100 and 101, the second at 9 and 99 and then crosses the border inside a
    // chunk, the third stops exactly on it. State that is switched over at the border must survive
    // all three.
    for (std::vector<std::int32_t> chunks :
         {std::vector<std::int32_t>{1, 1, 98, 1, 139},
          std::vector<std::int32_t>{9, 90, 100, 41},
          std::vector<std::int32_t>{100, 140}}) {
      marginal_chain split = make_marginal_chain(
          y, three_centres(), start_of({-2.5, 0.5, 1.5}), args, full_records(walk));
      for (std::int32_t c : chunks) {
        advance_marginal(split, c);
        marginal_result_of(split);  // looking changes nothing
      }
      expect_same_chain(whole, split);
    }
  }
}

// p(z_i = k | theta, y_i) and log p(y_i | theta) from a draw's parameters.
void plain_probabilities(const arma::vec& y, const double* w, const double* mu,
                         const double* sd, arma::uword k, arma::mat& prob,
                         arma::vec& log_density) {
  // The densities are summed directly, without a log-sum-exp, to stay independent of the sampler's
  // own method. This needs at least one component near each observation; if all k densities
  // underflowed, total would be 0 and the division would give NaN.
  for (arma::uword i = 0; i < y.n_elem; ++i) {
    std::vector<double> f(k);
    double total = 0.0;
    for (arma::uword c = 0; c < k; ++c) {
      const double d = (y[i] - mu[c]) / sd[c];
      f[c] = w[c] * std::exp(-0.5 * d * d) / (sd[c] * std::sqrt(2 * M_PI));
      total += f[c];
    }
    for (arma::uword c = 0; c < k; ++c) prob(i, c) = f[c] / total;
    log_density[i] = std::log(total);
  }
}

TEST(MarginalChain, AveragesAreThoseOfItsDraws) {
  // With every kept draw in the trace, the averaged probabilities, the
  // posterior means and the WAIC sums can be recomputed from the trace; a
  // rejected move must count its draw again, an accepted one must not.
  const arma::vec y = three_groups(90, 8);
  const arma::uword k = 3;
  marginal_args args;
  args.n_iter = 400;
  args.warmup = 150;
  args.seed = 3;
  // Two walk steps here instead of one, so an iteration can have several accepted or rejected
  // proposals to account for.
  for (const moves& walk : {moves{0, 0}, moves{2, 0}, moves{0, 1}}) {
    marginal_chain c = make_marginal_chain(
        y, three_centres(), start_of({-1.0, 0.0, 1.0}), args, full_records(walk));
    advance_marginal(c, args.n_iter);
    const marginal_result r = marginal_result_of(c);
    // 400 iterations less 150 of warmup. The loop below indexes the trace up to this count, hence
    // the ASSERTs.
    ASSERT_EQ(r.kept, 250);
    ASSERT_EQ(c.trace.log_lik.size(), 250u);
    EXPECT_GT(r.acceptance, 0.0);
    EXPECT_LT(r.acceptance, 1.0);  // some rejections to count
    arma::mat prob_sum(y.n_elem, k, arma::fill::zeros), prob(y.n_elem, k);
    arma::vec log_density(y.n_elem), mean_log(y.n_elem, arma::fill::zeros);
    arma::vec mean_w(k, arma::fill::zeros), mean_mu(k, arma::fill::zeros);
    for (std::size_t d = 0; d < 250; ++d) {
      // The trace is flat, k values per draw: with k = 3, draw 2 starts at element 6.
      const double* w = &c.trace.weights[d * k];
      const double* mu = &c.trace.means[d * k];
      const double* sd = &c.trace.sds[d * k];
      plain_probabilities(y, w, mu, sd, k, prob, log_density);
      prob_sum += prob;
      mean_log += log_density;
      double ll = 0.0;
      for (double v : log_density) ll += v;
      // The trace records the log-likelihood without the prior, which is why the sum of the log
      // densities alone must reproduce it.
      EXPECT_NEAR(c.trace.log_lik[d], ll, 1e-9);
      for (arma::uword j = 0; j < k; ++j) {
        mean_w[j] += w[j];
        mean_mu[j] += mu[j];
        if (j > 0) {
          EXPECT_LE(mu[j - 1], mu[j]);  // aligned by means
        }
      }
    }
    EXPECT_LT(arma::abs(r.probabilities - prob_sum / 250.0).max(), 1e-12);
    EXPECT_LT(arma::abs(r.weights - mean_w / 250.0).max(), 1e-12);
    EXPECT_LT(arma::abs(r.means - mean_mu / 250.0).max(), 1e-12);
    EXPECT_EQ(c.pointwise.draws, 250);
    EXPECT_LT(arma::abs(c.pointwise.mean_log_density - mean_log / 250.0).max(),
              1e-10);
  }
}

// One component, five observations: the posterior of (mu, sigma) by
// quadrature on a fine grid in (mu, rho), against a long chain.
TEST(MarginalChain, OneComponentPosteriorMatchesQuadrature) {
  const arma::vec y = {-0.4, 0.1, 0.3, 1.2, 2.0};
  mixture_prior prior;
  prior.mean_centres = {0.2};
  // Quadrature in (mu, rho) of the target the chain samples.
  double z = 0, e_mu = 0, e_mu2 = 0, e_sd = 0, e_sd2 = 0;
  for (int a = 0; a < 800; ++a) {
    // Midpoints of 800 cells: mu runs over (-3, 3) in steps of 0.0075, starting at -2.99625.
    const double mu = -3.0 + 6.0 * (a + 0.5) / 800;
    for (int b = 0; b < 800; ++b) {
      // rho runs over (-8, 2), so sd = 0.1 + exp(rho) goes from just above its floor of 0.1 to
      // about 7.5, which leaves little mass outside.
      const double rho = -8.0 + 10.0 * (b + 0.5) / 800;
      const double sd = 0.1 + std::exp(rho);
      // The default prior written out, so it must change with the defaults. The mean has sd 1
      // around 0.2. A gamma of shape 3 and rate 1 on tau = 1/sd^2 gives tau^2 exp(-tau), that is
      // sd^-4, and the change from tau to sd adds sd^-3, together -7 log(sd). The final rho is the
      // Jacobian of sd with respect to rho.
      double lp = -0.5 * (mu - 0.2) * (mu - 0.2) - 7.0 * std::log(sd) -
                  1.0 / (sd * sd) + rho;
      for (double v : y) lp += -std::log(sd) - 0.5 * std::pow((v - mu) / sd, 2);
      // The shift by 10 merely rescales p, and like the area of a grid cell it cancels on division
      // by z.
      const double p = std::exp(lp + 10.0);
      z += p;
      e_mu += p * mu;
      e_mu2 += p * mu * mu;
      e_sd += p * sd;
      e_sd2 += p * sd * sd;
    }
  }
  e_mu /= z;
  e_sd /= z;
  // e_mu is already divided by z at this point while e_mu2 is not, hence the single division here.
  const double sd_mu = std::sqrt(e_mu2 / z - e_mu * e_mu);
  const double sd_sd = std::sqrt(e_sd2 / z - e_sd * e_sd);
  for (const moves& m : move_sets) {
    // Gives 0, 1 and 2 for the three move sets; it also sets the seed, so the runs use different
    // random streams.
    const std::int32_t walk = m.walk + 2 * m.hmc;  // for the messages
    marginal_args args;
    // 41000 less 1000 of warmup leaves 40000 draws, exactly the 40 batches of 1000 that check is
    // written for. A longer chain would index past the end of batch.
    args.n_iter = 41000;
    args.warmup = 1000;
    args.seed = 99 + walk;
    marginal_options o;
    o.thin = 1;
    o.walk_steps = m.walk;
    o.hmc_steps = m.hmc;
    o.probabilities = false;
    marginal_chain c = make_marginal_chain(y, prior, start_of({1.0}), args, o);
    advance_marginal(c, args.n_iter);
    const marginal_result r = marginal_result_of(c);
    // Monte Carlo standard errors by batch means (40 batches of 1000).
    auto check = [&](const std::vector<double>& draws, double truth,
                     double spread, const char* what) {
      std::vector<double> batch(40, 0.0);
      // Integer division picks the batch: draws 0 to 999 go to batch 0, draw 1000 to batch 1.
      // Dividing each draw by 1000 makes the sums batch means.
      for (std::size_t t = 0; t < draws.size(); ++t) batch[t / 1000] += draws[t] / 1000;
      double m = 0, v = 0;
      for (double b : batch) m += b / 40;
      // Successive draws are correlated, so their own variance would understate the error; means
      // over long batches are nearly independent, and their spread (39 degrees of freedom)
      // measures it.
      for (double b : batch) v += (b - m) * (b - m) / 39;
      const double mcse = std::sqrt(v / 40);
      // Four standard errors for the Monte Carlo noise, plus a thousandth of the posterior spread
      // for the error of the grid.
      EXPECT_LT(std::fabs(m - truth), 4.0 * mcse + 1e-3 * spread)
          << what << " walk " << walk << ": " << m << " vs " << truth
          << " (mcse " << mcse << ")";
      // Without this bound a badly mixing chain could pass the check above simply because its
      // standard error is large.
      EXPECT_LT(mcse, 0.05 * spread) << what;
    };
    check(c.trace.means, e_mu, sd_mu, "mean");
    check(c.trace.sds, e_sd, sd_sd, "sd");
    // Squares are taken about the quadrature mean, not the chain's own, so their expectation is
    // exactly the posterior variance.
    std::vector<double> sq(c.trace.means.size());
    for (std::size_t t = 0; t < sq.size(); ++t) {
      sq[t] = (c.trace.means[t] - e_mu) * (c.trace.means[t] - e_mu);
    }
    check(sq, sd_mu * sd_mu, sd_mu * sd_mu, "variance of the mean");
    EXPECT_GT(r.acceptance, 0.3);
  }
}

TEST(MarginalMode, FindsTheModeOfTheTarget) {
  const arma::vec y = three_groups(3000, 2);
  const pass_data data = make_pass_data(y);
  density_work work;
  // The 0.1 is the sd floor that theta is measured from: a start sd of 1 becomes rho = log(0.9).
  const mode_result m = find_mode(data, three_centres(),
                                  theta_of(start_of({-3.0, 0.5, 3.0}), 0.1), work);
  arma::vec grad;
  // The gradient is taken afresh over the full data at the returned theta, so the check does not
  // rely on what the search reports about itself.
  log_posterior(data, three_centres(), m.theta, work, &grad);
  EXPECT_LT(arma::abs(grad).max(), 1e-4);
  EXPECT_TRUE(m.hessian_ok);
  EXPECT_TRUE(m.notes.empty());
  // The covariance is the inverse of the negative Hessian: symmetric,
  // positive variances.
  EXPECT_TRUE(m.cov.is_symmetric());
  EXPECT_TRUE(arma::all(m.cov.diag() > 0));
  // On a subsample first, then the full data: the same mode.
  mode_options sub;
  sub.subsample_size = 500;
  const mode_result ms = find_mode(data, three_centres(),
                                   theta_of(start_of({-3.0, 0.5, 3.0}), 0.1),
                                   work, sub);
  // The subsample of 500 has a mode of its own, further away than 1e-4 in general; agreement this
  // close needs the search to finish on all 3000 observations.
  EXPECT_LT(arma::abs(ms.theta - m.theta).max(), 1e-4);
}

TEST(MarginalChain, RefusesWhatItCannotRun) {
  const arma::vec y = three_groups(30, 1);
  const mixture_prior prior = three_centres();
  const mixture_params start = start_of({-1.0, 0.0, 1.0});
  marginal_args args;
  marginal_options opt;
  // One bad input: change spoils one argument, and what is text that the error message must
  // contain, so that the user learns which argument to mend.
  struct refusal {
    const char* what;
    std::function<void(arma::vec&, mixture_prior&, mixture_params&,
                       marginal_args&, marginal_options&)>
        change;
  };
  const std::vector<refusal> cases = {
      {"y:", [](auto& y, auto&, auto&, auto&, auto&) { y.reset(); }},
      {"y:", [](auto& y, auto&, auto&, auto&, auto&) { y[3] = NAN; }},
      {"mean_sd", [](auto&, auto& p, auto&, auto&, auto&) { p.mean_sd = -1; }},
      {"start:", [](auto&, auto&, auto& s, auto&, auto&) { s.means = {0.0, 1.0}; }},
      {"start:", [](auto&, auto&, auto& s, auto&, auto&) { s.sds[1] = 0.05; }},
      {"start:", [](auto&, auto&, auto& s, auto&, auto&) { s.weights = {0.5, 0.5, 0.5}; }},
      {"n_iter", [](auto&, auto&, auto&, auto& a, auto&) { a.n_iter = -1; }},
      {"warmup", [](auto&, auto&, auto&, auto& a, auto&) { a.warmup = a.n_iter + 1; }},
      {"thin", [](auto&, auto&, auto&, auto&, auto& o) { o.thin = -2; }},
      {"t_df", [](auto&, auto&, auto&, auto&, auto& o) { o.t_df = 0; }},
      {"walk_steps", [](auto&, auto&, auto&, auto&, auto& o) { o.walk_steps = -1; }},
      {"hmc_steps", [](auto&, auto&, auto&, auto&, auto& o) { o.hmc_steps = -1; }},
      {"hmc_below", [](auto&, auto&, auto&, auto&, auto& o) { o.hmc_below = 1.5; }},
      {"hmc_target", [](auto&, auto&, auto&, auto&, auto& o) { o.hmc_target = 1; }},
      {"hmc_length", [](auto&, auto&, auto&, auto&, auto& o) { o.hmc_length = 0; }},
  };
  for (const refusal& r : cases) {
    // Fresh copies for each case, so that one spoiled argument cannot cause the refusal expected
    // of the next.
    arma::vec yy = y;
    mixture_prior p = prior;
    mixture_params s = start;
    marginal_args a = args;
    marginal_options o = opt;
    r.change(yy, p, s, a, o);
    try {
      make_marginal_chain(yy, p, s, a, o);
      // Reached when nothing was thrown. An exception of another type is not caught below and
      // fails the test too.
      ADD_FAILURE() << r.what << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(r.what), std::string::npos) << e.what();
    }
  }
}

TEST(MarginalChain, FlagsComponentsThatCollapseOrStayEmpty) {
  // Half the data tied at 0 and a precision prior that lets an sd shrink:
  // the component on the ties sits on the sd floor.  A third component
  // whose prior centre is far from all data keeps no members.
  arma::vec y = three_groups(100, 4);
  y.head(50).zeros();
  // The second half shrinks to groups at 4.4, 5 and 5.6, far from the ties at 0, so the first two
  // components have no reason to share observations.
  y.tail(50) = y.tail(50) * 0.3 + 5.0;
  mixture_prior prior;
  prior.mean_centres = {0.0, 5.0, 60.0};
  // The gamma prior penalises a large precision by rate times tau; at 1e-8 and the floor of 0.1
  // that is 1e-8 * 100, practically nothing, so the ties can pull the sd all the way down.
  prior.precision_rate = 1e-8;
  marginal_args args;
  args.n_iter = 300;
  args.warmup = 100;
  marginal_options o;
  o.thin = 1;
  marginal_chain c = make_marginal_chain(y, prior, start_of({0.0, 5.0, 60.0}),
                                         args, o);
  advance_marginal(c, args.n_iter);
  const marginal_result r = marginal_result_of(c);
  bool collapsed = false, empty = false;
  for (const mode_note& n : r.notes) {
    collapsed |= n.component == 0 && n.what.find("floor") != std::string::npos;
    empty |= n.component == 2 && n.what.find("expected member") != std::string::npos;
  }
  EXPECT_TRUE(collapsed);
  EXPECT_TRUE(empty);
  // A flag is a warning, not a failure: the averages must stay finite even with one component on
  // the floor and another without members.
  EXPECT_TRUE(r.weights.is_finite());
  EXPECT_TRUE(r.means.is_finite());
  EXPECT_TRUE(r.sds.is_finite());
  EXPECT_TRUE(r.probabilities.is_finite());
  EXPECT_GE(r.sds.min(), 0.1);
}

TEST(MarginalChain, ZeroIterationsAndNoKeptIterations) {
  const arma::vec y = three_groups(40, 6);
  marginal_args args;
  args.n_iter = 0;
  args.warmup = 0;
  marginal_chain c = make_marginal_chain(y, three_centres(),
                                         start_of({-1.0, 0.0, 1.0}), args,
                                         marginal_options());
  EXPECT_EQ(advance_marginal(c, 10), 0);
  // Making the chain must not run over the data either; that work waits for the first iteration.
  EXPECT_EQ(c.passes, 0);
  const marginal_result r = marginal_result_of(c);
  EXPECT_EQ(r.kept, 0);
  // With no proposals kept there is no rate to report, and NaN keeps that apart from a chain that
  // rejected everything.
  EXPECT_TRUE(std::isnan(r.acceptance));
}

// A short chain pinned against accidental change.  The numbers depend on
// the math library's log and sqrt in the normal and gamma draws (as every
// chain of the package does) and on nothing else outside the package.
TEST(MarginalChain, GoldenValuesOfAShortChain) {
  const arma::vec y = three_groups(200, 12);
  marginal_args args;
  args.n_iter = 60;
  args.warmup = 20;
  args.seed = 2024;
  marginal_chain c = make_marginal_chain(y, three_centres(),
                                         start_of({-2.0, 0.3, 2.5}), args,
                                         full_records(moves{1, 1}));
  advance_marginal(c, args.n_iter);
  const marginal_result r = marginal_result_of(c);
  // Hexadecimal literals give the doubles to the last bit. The order is that of got below; the
  // accepted counts are 18, 8 and 22 over 40 kept iterations, and the passes are 407.
  const std::vector<double> golden = {
      0x1.74d207df8266cp-2,  -0x1.bc1e096086fb9p+0, -0x1.4d979d8b95859p-2,
      -0x1.783ca5a82447dp+8, 0x1.ba1d529ea7b5ep-2,  -0x1.0a63505a33fbap+1,
      0x1.21feab94c299bp-1,  0x1.00f820c57ed16p-6,  -0x1.72e0e0071bf45p+8,
      0x1.2p+4,              0x1p+3,                0x1.6p+4,
      0x1.0647093319899p+0,  0x1.97p+8};
  const std::vector<double> got = {
      c.theta[0], c.theta[2], c.theta[5], c.log_post, r.weights[1],
      r.means[0], r.sds[2], r.probabilities(17, 1), c.trace.log_lik[7],
      static_cast<double>(c.independence_kept.accepted),
      static_cast<double>(c.walk_kept.accepted),
      static_cast<double>(c.hmc_kept.accepted), r.hmc_step,
      static_cast<double>(c.passes)};
  ASSERT_EQ(got.size(), golden.size());
  for (std::size_t j = 0; j < got.size(); ++j) {
    // Exact comparison on purpose: reordering a sum or drawing one more random number shows up
    // here. The value is printed in the same hexadecimal form as the list above.
    EXPECT_EQ(got[j], golden[j]) << j << ": " << std::hexfloat << got[j];
  }
}

}  // namespace
}  // namespace vantorel
