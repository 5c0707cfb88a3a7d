// Timing and draws of the marginal sampler without R.
//
//   marginal_bench draws --out FILE --n N --k K --layout separated|overlapping
//                  [--iter I] [--warmup W] [--chains C] [--walk S] [--hmc H]
//                  [--hmc-below A] [--df D]
//                  [--seed S] [--data FILE]
//     runs C chains on simulated data (or on the numbers in --data, one a
//     line, with prior centres from --centres or at quantiles, and starts
//     as below) and writes their
//     trace (chain, iteration, weights, means, sds, log-likelihood) as
//     tab-separated lines, preceded by '#' lines with each chain's CPU
//     seconds, passes and acceptance rates.
//   marginal_bench sbc --out FILE [--reps R] [--n N] [--hmc H]
//     simulation-based calibration on two components: parameters drawn
//     from the prior (centres -3 and 3), data drawn from them, one chain
//     per replication; the rank of each true parameter among 100 thinned
//     posterior draws, one line per replication.
//   marginal_bench pass --out FILE [--quick]
//     the cost of one pass per observation and component against one
//     std::exp() and one lane exp of our own (lane_math.h) per argument.
//
// Simulated data: K groups of equal size with sd 0.7 at centres 2 apart
// ("overlapping": -2, 0, 2 for K = 3) or 6 apart ("separated"), drawn with
// the package's own generator.  Prior centres: the group centres plus 0.3;
// chain c starts with equal weights, sd 1 and means the centres shifted by
// 0.5 (c - (C - 1) / 2).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "lane_math.h"
#include "marginal_chain.h"
#include "random.h"

double exp_sum(const double* x, std::size_t n, long reps);

using namespace vantorel;

namespace {

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct options_t {
  std::string mode, out, layout = "overlapping", data, centres;
  long n = 10000;
  int k = 3, iter = 2000, warmup = 500, chains = 4, walk = 0, hmc = 0, seed = 1;
  double df = 6.0, hmc_below = 0.3;
  int reps = 200;
  bool quick = false;
};

options_t parse(int argc, char** argv) {
  options_t o;
  o.mode = argc > 1 ? argv[1] : "";
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() { return std::string(argv[++i]); };
    if (a == "--out") o.out = next();
    else if (a == "--n") o.n = std::atol(next().c_str());
    else if (a == "--k") o.k = std::atoi(next().c_str());
    else if (a == "--layout") o.layout = next();
    else if (a == "--iter") o.iter = std::atoi(next().c_str());
    else if (a == "--warmup") o.warmup = std::atoi(next().c_str());
    else if (a == "--chains") o.chains = std::atoi(next().c_str());
    else if (a == "--walk") o.walk = std::atoi(next().c_str());
    else if (a == "--hmc") o.hmc = std::atoi(next().c_str());
    else if (a == "--hmc-below") o.hmc_below = std::atof(next().c_str());
    else if (a == "--df") o.df = std::atof(next().c_str());
    else if (a == "--seed") o.seed = std::atoi(next().c_str());
    else if (a == "--data") o.data = next();
    else if (a == "--centres") o.centres = next();
    else if (a == "--quick") o.quick = true;
    else if (a == "--reps") o.reps = std::atoi(next().c_str());
  }
  return o;
}

arma::vec group_centres(int k, const std::string& layout) {
  const double gap = layout == "separated" ? 6.0 : 2.0;
  arma::vec c(k);
  for (int j = 0; j < k; ++j) c[j] = gap * (j - 0.5 * (k - 1));
  return c;
}

arma::vec simulate(long n, const arma::vec& centres, std::uint32_t seed) {
  mt19937 g;
  seed_generator(g, seed);
  normal_variate z;
  arma::vec y(n);
  for (long i = 0; i < n; ++i) {
    y[i] = draw(z, g, 0.0, 0.7) + centres[i % centres.n_elem];
  }
  return y;
}

int run_draws(const options_t& o) {
  arma::vec y, centres;
  if (!o.data.empty()) {
    std::ifstream in(o.data);
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    y = arma::vec(v);
    if (!o.centres.empty()) {
      std::ifstream cin(o.centres);
      std::vector<double> cv;
      while (cin >> x) cv.push_back(x);
      centres = arma::vec(cv);
    } else {
      // Centres at evenly spaced quantiles of the data.
      arma::vec s = arma::sort(y);
      centres.set_size(o.k);
      for (int j = 0; j < o.k; ++j) {
        centres[j] = s[static_cast<arma::uword>((j + 0.5) / o.k * s.n_elem)];
      }
    }
  } else {
    centres = group_centres(o.k, o.layout);
    y = simulate(o.n, centres, 1000 + o.seed);
    centres += 0.3;
  }
  mixture_prior prior;
  prior.mean_centres = centres;
  std::FILE* f = std::fopen(o.out.c_str(), "w");
  for (int ch = 0; ch < o.chains; ++ch) {
    mixture_params start;
    start.weights = arma::vec(o.k, arma::fill::value(1.0 / o.k));
    start.means = centres + 0.5 * (ch - 0.5 * (o.chains - 1));
    start.sds = arma::vec(o.k, arma::fill::value(1.0));
    marginal_args args;
    args.n_iter = o.iter;
    args.warmup = o.warmup;
    args.seed = o.seed * 100 + ch;
    marginal_options opt;
    opt.thin = 1;
    opt.walk_steps = o.walk;
    opt.hmc_steps = o.hmc;
    opt.hmc_below = o.hmc_below;
    opt.t_df = o.df;
    opt.probabilities = false;
    const double t0 = cpu_seconds();
    marginal_chain c = make_marginal_chain(y, prior, start, args, opt);
    advance_marginal(c, o.iter);
    const double t = cpu_seconds() - t0;
    const marginal_result r = marginal_result_of(c);
    std::fprintf(f,
                 "# chain %d seconds %.6f passes %lld mode_passes %d accept %.4f "
                 "warmup_accept %.4f walk_accept %.4f hmc_accept %.4f "
                 "hmc_step %.4f hmc_moves %d kept %d\n",
                 ch, t, static_cast<long long>(r.passes), c.mode.passes,
                 r.acceptance, r.warmup_acceptance, r.walk_acceptance,
                 r.hmc_acceptance, r.hmc_step, r.hmc_moves, r.kept);
    for (const mode_note& m : r.notes) {
      std::fprintf(f, "# note component %d %s\n", m.component, m.what.c_str());
    }
    const std::size_t draws = c.trace.log_lik.size();
    for (std::size_t d = 0; d < draws; ++d) {
      std::fprintf(f, "%d\t%d", ch, c.trace.iteration[d]);
      for (int j = 0; j < o.k; ++j) std::fprintf(f, "\t%.17g", c.trace.weights[d * o.k + j]);
      for (int j = 0; j < o.k; ++j) std::fprintf(f, "\t%.17g", c.trace.means[d * o.k + j]);
      for (int j = 0; j < o.k; ++j) std::fprintf(f, "\t%.17g", c.trace.sds[d * o.k + j]);
      std::fprintf(f, "\t%.17g\n", c.trace.log_lik[d]);
    }
  }
  std::fclose(f);
  return 0;
}

int run_sbc(const options_t& o) {
  std::FILE* f = std::fopen(o.out.c_str(), "w");
  std::fprintf(f, "rep\tw1\tmu1\tmu2\tsd1\tsd2\taccept\n");
  mt19937 g;
  seed_generator(g, static_cast<std::uint32_t>(o.seed));
  normal_variate z;
  mixture_prior prior;
  prior.mean_centres = {-3.0, 3.0};
  const long n = o.n == 10000 ? 100 : o.n;
  for (int rep = 0; rep < o.reps; ++rep) {
    // Truth from the prior (the sd floor by rejection).
    arma::vec alpha = {prior.alpha, prior.alpha};
    mixture_params truth;
    truth.weights = sample_dirichlet(alpha, g);
    truth.means.set_size(2);
    truth.sds.set_size(2);
    for (int j = 0; j < 2; ++j) {
      truth.means[j] = draw(z, g, prior.mean_centres[j], prior.mean_sd);
      double sd;
      do {
        gamma_variate tau = make_gamma(prior.precision_shape,
                                       1.0 / prior.precision_rate);
        sd = 1.0 / std::sqrt(draw(tau, g));
      } while (sd < prior.sd_floor);
      truth.sds[j] = sd;
    }
    arma::vec y(n);
    for (long i = 0; i < n; ++i) {
      const int j = uniform01(g) < truth.weights[0] ? 0 : 1;
      y[i] = draw(z, g, truth.means[j], truth.sds[j]);
    }
    mixture_params start;
    start.weights = {0.5, 0.5};
    start.means = prior.mean_centres;
    start.sds = {1.0, 1.0};
    marginal_args args;
    args.n_iter = 1500;
    args.warmup = 500;
    args.seed = 7000 + rep;
    marginal_options opt;
    opt.thin = 10;
    opt.probabilities = false;
    opt.hmc_steps = o.hmc;
    opt.hmc_below = o.hmc_below;
    opt.walk_steps = o.walk;
    marginal_chain c = make_marginal_chain(y, prior, start, args, opt);
    advance_marginal(c, args.n_iter);
    const marginal_result r = marginal_result_of(c);
    int rank[5] = {0, 0, 0, 0, 0};
    const std::size_t draws = c.trace.log_lik.size();
    for (std::size_t d = 0; d < draws; ++d) {
      rank[0] += c.trace.weights[2 * d] < truth.weights[0];
      rank[1] += c.trace.means[2 * d] < truth.means[0];
      rank[2] += c.trace.means[2 * d + 1] < truth.means[1];
      rank[3] += c.trace.sds[2 * d] < truth.sds[0];
      rank[4] += c.trace.sds[2 * d + 1] < truth.sds[1];
    }
    std::fprintf(f, "%d\t%d\t%d\t%d\t%d\t%d\t%.3f\n", rep, rank[0], rank[1],
                 rank[2], rank[3], rank[4], r.acceptance);
  }
  std::fclose(f);
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Our lane exp over the same arguments as exp_sum, summed lane by lane.
template <class D>
VANTOREL_LANE_INLINE double lane_exp_sum_body(const double* x, std::size_t n,
                                              long reps) {
  D s = splat<D>(0.0);
  for (long r = 0; r < reps; ++r) {
    for (std::size_t i = 0; i + lane_count <= n; i += lane_count) {
      s += exp_lanes(load_lanes<D>(x + i));
    }
  }
  return lane(s, 0) + lane(s, 1) + lane(s, 2) + lane(s, 3);
}

__attribute__((noinline)) double lane_exp_sum(const double* x, std::size_t n,
                                              long reps) {
  return lane_exp_sum_body<quad_pair>(x, n, reps);
}

#if defined(__x86_64__)
__attribute__((noinline, target("avx2"))) double lane_exp_sum_avx2(
    const double* x, std::size_t n, long reps) {
  return lane_exp_sum_body<quad>(x, n, reps);
}
#endif

int run_pass(const options_t& o) {
  std::FILE* f = std::fopen(o.out.c_str(), "w");
  std::fprintf(f, "n\tk\tkernel\twhat\tns_per_obs_comp\texp_ns\tlane_exp_ns\n");
  const long n = o.quick ? 100000 : 1000000;
  // exp() of arguments like the pass's (distances to the largest score).
  std::vector<double> x(4096);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = -static_cast<double>(i % 97) * 0.1;
  for (int k : {2, 3, 5}) {
    const arma::vec centres = group_centres(k, "overlapping");
    const arma::vec y = simulate(n, centres, 7);
    const pass_data data = make_pass_data(y);
    mixture_params p;
    p.weights = arma::vec(k, arma::fill::value(1.0 / k));
    p.means = centres;
    p.sds = arma::vec(k, arma::fill::value(0.7));
    component_values v;
    values_of(theta_of(p, 0.1), k, 0.1, v);
    pass_work w;
    pass_sums s;
    arma::mat resp(n, k);
    std::vector<double> logd(n);
    for (int kernel = 1; kernel <= 2; ++kernel) {
      if (kernel == 2 && !avx2_kernel_available()) continue;
      for (int what = 0; what < 3; ++what) {
        pass_request r;
        r.moments = what >= 1;
        if (what == 2) {
          r.resp = resp.memptr();
          r.log_density = logd.data();
        }
        std::vector<double> pass_t, exp_t, lane_t;
        for (int rep = 0; rep < (o.quick ? 3 : 11); ++rep) {
          double t0 = cpu_seconds();
          run_pass(data, v, r, w, s, static_cast<pass_kernel>(kernel));
          pass_t.push_back((cpu_seconds() - t0) / (double(n) * k));
          const long reps = n * k / 4096;
          t0 = cpu_seconds();
          volatile double sink = exp_sum(x.data(), x.size(), reps);
          (void)sink;
          exp_t.push_back((cpu_seconds() - t0) / (double(reps) * 4096));
          t0 = cpu_seconds();
#if defined(__x86_64__)
          sink = kernel == 2 ? lane_exp_sum_avx2(x.data(), x.size(), reps)
                             : lane_exp_sum(x.data(), x.size(), reps);
#else
          sink = lane_exp_sum(x.data(), x.size(), reps);
#endif
          lane_t.push_back((cpu_seconds() - t0) / (double(reps) * 4096));
        }
        static const char* names[] = {"log_lik", "log_lik+gradient",
                                      "log_lik+gradient+probabilities"};
        std::fprintf(f, "%ld\t%d\t%s\t%s\t%.4f\t%.4f\t%.4f\n", n, k,
                     kernel == 1 ? "sse2" : "avx2", names[what],
                     1e9 * median(pass_t), 1e9 * median(exp_t),
                     1e9 * median(lane_t));
      }
    }
  }
  std::fclose(f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const options_t o = parse(argc, argv);
  if (o.out.empty()) {
    std::fprintf(stderr, "usage: marginal_bench draws|pass --out FILE ...\n");
    return 2;
  }
  if (o.mode == "draws") return run_draws(o);
  if (o.mode == "pass") return run_pass(o);
  if (o.mode == "sbc") return run_sbc(o);
  std::fprintf(stderr, "unknown mode %s\n", o.mode.c_str());
  return 2;
}
