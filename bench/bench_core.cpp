// Timing of the two samplers without R: the cost per iteration over a grid
// of data sizes and component counts, the cost of one exp() on this machine
// measured in the same run, the ratio against the plain recounting samplers
// of the test tree on the same chains, and several chains of one fit
// (advance_all on two threads, two chains interleaved on one core).
//
// Writes tab-separated records to the file named by --out (bench/report.R
// turns them into the tables of bench/results.md); progress goes to stderr.
//
//   vantorel_bench --out FILE [--quick] [--runs N] [--chains-only]
//   vantorel_bench --profile SAMPLER N K N_ITER   (one call, for a profiler)
//
// Single-threaded times are the CPU time of the process, so a run is not
// charged for the time it waits for a core on a shared machine; contention
// for caches and memory still shows.  Chains on several threads are timed
// by the wall clock, which is what a user waits for, and by CPU time.
// Per-iteration time is (median time of a call with n_iter iterations -
// median time of the same call with none) / n_iter: setup and summaries are
// linear in n and are not part of an iteration.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "chain.h"
#include "chain_threads.h"
#include "random.h"
#include "samplers.h"
#include "support/literal_samplers.h"

double exp_sum(const double* x, std::size_t n, long reps);
double exp_chain(const double* x, std::size_t n, long reps);

namespace {

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double wall_seconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double seconds_of(const std::function<void()>& f) {
  const double start = cpu_seconds();
  f();
  return cpu_seconds() - start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Median of at least min_runs timings, repeating (up to max_runs) until the
// timed calls add up to min_total seconds.
double timed_median(const std::function<void()>& f, int min_runs,
                    double min_total, int max_runs = 201) {
  std::vector<double> t;
  double total = 0.0;
  while (static_cast<int>(t.size()) < min_runs ||
         (total < min_total && static_cast<int>(t.size()) < max_runs)) {
    t.push_back(seconds_of(f));
    total += t.back();
  }
  return median(t);
}

volatile double sink = 0.0;

// A well-mixed mixture: K unit-variance components with means 0, 3, 6, ...
// (neighbours overlap, so labels keep moving) and equal weights.
arma::vec simulate(arma::uword n, arma::uword k, std::uint32_t seed) {
  vantorel::mt19937 g;
  vantorel::seed_generator(g, seed);
  vantorel::normal_variate z;
  arma::vec y(n);
  for (arma::uword i = 0; i < n; ++i) {
    const std::int32_t c =
        vantorel::uniform_int(g, 0, static_cast<std::int32_t>(k) - 1);
    y[i] = 3.0 * c + vantorel::draw(z, g, 0.0, 1.0);
  }
  return y;
}

arma::vec true_means(arma::uword k) {
  arma::vec m(k);
  for (arma::uword c = 0; c < k; ++c) m[c] = 3.0 * c;
  return m;
}

const std::int32_t kSeed = 42;
const double kProposalSd = 0.1;
const double kAlpha = 1.0;
std::uint32_t pinned_entropy() { return 20240601u; }

enum class sampler { mh, dirichlet };
const char* name_of(sampler s) { return s == sampler::mh ? "metropolis" : "dirichlet"; }

// One call of the production sampler; returns something of the result so
// the call is used.
double call_fast(sampler s, const arma::vec& y, const arma::vec& mu,
                 std::int32_t n_iter, std::int32_t burnin) {
  if (s == sampler::mh) {
    const vantorel::mh_result r = vantorel::run_mh(
        y, mu, n_iter, burnin, kProposalSd, kSeed, pinned_entropy);
    return r.z_probs[0] + r.mean_acceptance[0];
  }
  const vantorel::dirichlet_result r = vantorel::run_dirichlet(
      y, mu, n_iter, burnin, kProposalSd, kAlpha, kSeed, pinned_entropy);
  return r.z_probs[0] + r.posterior_means[0];
}

// ---------------------------------------------------------------- exp()

// Calls of exp() over 4096 arguments spread over the range of the label
// sweep's score differences, a block that stays in the first-level cache;
// `reps` passes make one timed run of about `seconds`.
struct exp_probe {
  double (*loop)(const double*, std::size_t, long);
  std::vector<double> x;
  long reps;

  exp_probe(double (*l)(const double*, std::size_t, long), double seconds)
      : loop(l), x(4096), reps(1) {
    vantorel::mt19937 g;
    vantorel::seed_generator(g, 7u);
    for (double& v : x) v = -30.0 * vantorel::uniform01(g);
    while (seconds_of([&] { run(); }) < seconds) reps *= 2;
  }
  void run() { sink = sink + loop(x.data(), x.size(), reps); }
  // Nanoseconds per call in one timed run.
  double once() {
    return seconds_of([&] { run(); }) / (static_cast<double>(reps) * x.size()) * 1e9;
  }
  double median_of(int runs) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) t.push_back(once());
    return median(t);
  }
};

// ---------------------------------------------------------------- grid

struct sweep_timing {
  std::int32_t n_iter, burnin;
  int runs;
  double call, setup, per_iter;
  double exp_ns;  // one exp(), timed between the calls
};

sweep_timing time_sweeps(sampler s, const arma::vec& y, const arma::vec& mu,
                         int runs, double target_seconds, exp_probe& probe) {
  const double setup = timed_median(
      [&] { sink = sink + call_fast(s, y, mu, 0, 0); }, runs, 0.05);
  // The iterations of a timed call should outweigh its setup, whose noise
  // the subtraction carries over.
  const double iteration_seconds = std::max(target_seconds, 4.0 * setup);
  // Pilot: grow n_iter until the iterations of a call take a noticeable
  // time, then size the timed calls from it.
  std::int32_t pilot = 1;
  double pilot_time = 0.0;
  for (;;) {
    pilot_time = seconds_of([&] { sink = sink + call_fast(s, y, mu, pilot, pilot / 5); });
    if (pilot_time - setup > std::max(0.05, setup) || pilot >= 4096) break;
    pilot *= 4;
  }
  const double estimate = std::max(pilot_time - setup, 1e-9) / pilot;
  std::int32_t n_iter = static_cast<std::int32_t>(
      std::min(20000.0, std::max(2.0, std::ceil(iteration_seconds / estimate))));
  for (int attempt = 0;; ++attempt) {
    const std::int32_t burnin = n_iter / 5;
    // The reference is timed between the calls, so that both see the same
    // state of the machine: its speed drifts over a run.
    std::vector<double> calls, exps;
    for (int r = 0; r < runs; ++r) {
      calls.push_back(seconds_of(
          [&] { sink = sink + call_fast(s, y, mu, n_iter, burnin); }));
      exps.push_back(probe.once());
    }
    const double call = median(calls);
    const double iterations = call - setup;
    // A pilot misled by a noisy moment gives too few iterations: then the
    // case is timed again with as many as the timed calls call for.
    if (iterations >= 0.5 * iteration_seconds || n_iter >= 20000 || attempt == 2) {
      return {n_iter, burnin, runs, call, setup, iterations / n_iter, median(exps)};
    }
    const double wanted = iteration_seconds / std::max(iterations, 1e-9) * n_iter;
    n_iter = static_cast<std::int32_t>(
        std::min(20000.0, std::min(4.0 * n_iter, std::ceil(wanted))));
  }
}

// ---------------------------------------------------------------- literal

bool same(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

template <typename V>
bool same_elements(const V& a, const V& b) {
  if (a.n_elem != b.n_elem) return false;
  for (arma::uword i = 0; i < a.n_elem; ++i) {
    if (!same(static_cast<double>(a[i]), static_cast<double>(b[i]))) return false;
  }
  return true;
}

bool same_groups(const vantorel::group_statistics& a,
                 const vantorel::group_statistics& b) {
  return same_elements(a.assigned_group, b.assigned_group) &&
         same_elements(a.min_assigned, b.min_assigned) &&
         same_elements(a.max_assigned, b.max_assigned) &&
         same_elements(a.mean_assigned, b.mean_assigned) &&
         same_elements(a.mode_assigned, b.mode_assigned);
}

bool same_result(const vantorel::mh_result& a, const vantorel::mh_result& b) {
  return same_elements(a.z_probs, b.z_probs) && same_groups(a.groups, b.groups) &&
         same_elements(a.mean_acceptance, b.mean_acceptance);
}

bool same_result(const vantorel::dirichlet_result& a,
                 const vantorel::dirichlet_result& b) {
  return same_elements(a.z_probs, b.z_probs) && same_groups(a.groups, b.groups) &&
         same_elements(a.assignment_confidence, b.assignment_confidence) &&
         same_elements(a.posterior_means, b.posterior_means) &&
         same_elements(a.posterior_sds, b.posterior_sds) &&
         same_elements(a.posterior_weights, b.posterior_weights) &&
         same_elements(a.mean_acceptance, b.mean_acceptance);
}

double call_literal(sampler s, const arma::vec& y, const arma::vec& mu,
                    std::int32_t n_iter, std::int32_t burnin) {
  if (s == sampler::mh) {
    const vantorel::mh_result r = literal::literal_mh(
        y, mu, n_iter, burnin, kProposalSd, kSeed, pinned_entropy);
    return r.z_probs[0];
  }
  const vantorel::dirichlet_result r = literal::literal_dirichlet(
      y, mu, n_iter, burnin, kProposalSd, kAlpha, kSeed, pinned_entropy);
  return r.z_probs[0];
}

bool identical_chains(sampler s, const arma::vec& y, const arma::vec& mu,
                      std::int32_t n_iter, std::int32_t burnin) {
  if (s == sampler::mh) {
    return same_result(
        vantorel::run_mh(y, mu, n_iter, burnin, kProposalSd, kSeed, pinned_entropy),
        literal::literal_mh(y, mu, n_iter, burnin, kProposalSd, kSeed, pinned_entropy));
  }
  return same_result(
      vantorel::run_dirichlet(y, mu, n_iter, burnin, kProposalSd, kAlpha, kSeed,
                              pinned_entropy),
      literal::literal_dirichlet(y, mu, n_iter, burnin, kProposalSd, kAlpha,
                                 kSeed, pinned_entropy));
}

// ---------------------------------------------------------------- chains

// Several chains of one fit: `count` chains on the same data, each with its
// own seed and shuffle, long enough never to end during the benchmark and
// with every iteration kept (so the label sweeps add to z_prob_sum, as a
// fit's kept iterations do).  Each timing advances them further from where
// the previous one left them.
std::vector<vantorel::chain> make_chains(sampler s, const arma::vec& y,
                                         const arma::vec& mu, int count) {
  std::vector<vantorel::chain> chains;
  for (int i = 0; i < count; ++i) {
    const vantorel::chain_args args{1000000, 0, kProposalSd, kAlpha,
                                    kSeed + i};
    const std::uint32_t shuffle = pinned_entropy() + static_cast<std::uint32_t>(i);
    chains.push_back(vantorel::make_chain(
        s == sampler::mh ? vantorel::sampler_kind::metropolis
                         : vantorel::sampler_kind::dirichlet,
        y, mu, args, vantorel::chain_options{}, [shuffle] { return shuffle; }));
  }
  return chains;
}

std::vector<vantorel::chain*> pointers(std::vector<vantorel::chain>& chains,
                                       std::size_t from, std::size_t count) {
  std::vector<vantorel::chain*> p;
  for (std::size_t i = from; i < from + count; ++i) p.push_back(&chains[i]);
  return p;
}

struct both_clocks {
  double wall, cpu;
};

both_clocks clocks_of(const std::function<void()>& f) {
  const double w = wall_seconds(), c = cpu_seconds();
  f();
  return {wall_seconds() - w, cpu_seconds() - c};
}

// One case of the chains table.  Every variant runs `iters` iterations of
// each of its chains; the variants take turns within each of `runs` rounds
// (so a change in the machine's load falls on all of them alike) and the
// medians are reported:
//   one     a single chain on the calling thread (wall and CPU time)
//   four    4 chains by advance_all on 2 threads, as a fit runs them: a
//           pair of chains interleaved on each thread (wall and CPU time)
//   apart   the same 4 chains on 2 threads without interleaving: two chains
//           at a time, one per thread (wall time)
//   alone   2 chains one after the other on one thread (CPU time)
//   paired  the same 2 chains interleaved on one thread (CPU time)
struct chains_timing {
  std::int32_t iters;
  double one_wall, one_cpu, four_wall, four_cpu, apart, alone, paired;
  double exp_ns;
};

chains_timing time_chains(sampler s, const arma::vec& y, const arma::vec& mu,
                          int runs, double target_seconds, exp_probe& probe) {
  std::vector<vantorel::chain> chains = make_chains(s, y, mu, 4);
  // Size the runs from one iteration of a single chain (after one to warm
  // up its memory).
  vantorel::advance(chains[0], 1);
  const double one_iter =
      clocks_of([&] { vantorel::advance(chains[0], 1); }).cpu;
  const std::int32_t iters = static_cast<std::int32_t>(std::min(
      5000.0, std::max(2.0, std::ceil(target_seconds / std::max(one_iter, 1e-9)))));
  std::vector<double> one_wall, one_cpu, four_wall, four_cpu, apart, alone,
      paired, exps;
  for (int r = 0; r < runs; ++r) {
    const both_clocks one =
        clocks_of([&] { vantorel::advance(chains[0], iters); });
    one_wall.push_back(one.wall);
    one_cpu.push_back(one.cpu);
    const both_clocks four = clocks_of(
        [&] { vantorel::advance_all(pointers(chains, 0, 4), iters, 2); });
    four_wall.push_back(four.wall);
    four_cpu.push_back(four.cpu);
    apart.push_back(clocks_of([&] {
      vantorel::advance_all(pointers(chains, 0, 2), iters, 2);
      vantorel::advance_all(pointers(chains, 2, 2), iters, 2);
    }).wall);
    alone.push_back(seconds_of([&] {
      vantorel::advance(chains[0], iters);
      vantorel::advance(chains[1], iters);
    }));
    paired.push_back(seconds_of(
        [&] { vantorel::advance_together(chains[0], chains[1], iters); }));
    exps.push_back(probe.once());
  }
  return {iters,          median(one_wall), median(one_cpu),
          median(four_wall), median(four_cpu), median(apart),
          median(alone),  median(paired),   median(exps)};
}

void chains_table(std::FILE* out, bool quick, int runs, exp_probe& probe) {
  const std::vector<arma::uword> sizes =
      quick ? std::vector<arma::uword>{10000, 100000}
            : std::vector<arma::uword>{10000, 100000, 1000000};
  const double target = quick ? 0.05 : 0.15;
  for (arma::uword n : sizes) {
    for (arma::uword k : {3, 5}) {
      const arma::vec y = simulate(n, k, 1000u + static_cast<std::uint32_t>(k));
      const arma::vec mu = true_means(k);
      for (sampler s : {sampler::mh, sampler::dirichlet}) {
        const chains_timing t = time_chains(s, y, mu, runs, target, probe);
        // ns per (observation x component x iteration) of one chain.
        const double units = 2.0 * static_cast<double>(n) * k * t.iters * 1e-9;
        std::fprintf(out,
                     "chains\t%s\t%u\t%u\t%d\t%d\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g"
                     "\t%.6g\t%.6g\t%.6g\n",
                     name_of(s), static_cast<unsigned>(n),
                     static_cast<unsigned>(k), t.iters, runs, t.one_wall,
                     t.one_cpu, t.four_wall, t.four_cpu, t.apart,
                     t.alone / units, t.paired / units, t.exp_ns);
        std::fflush(out);
        std::fprintf(stderr,
                     "%-10s n=%-8u K=%u iters=%-5d 4 chains / 1 chain: %.2fx "
                     "(%.2fx without interleaving); per chain %.2f ns alone, "
                     "%.2f ns interleaved = %.2f exp()\n",
                     name_of(s), static_cast<unsigned>(n),
                     static_cast<unsigned>(k), t.iters,
                     t.four_wall / t.one_wall, t.apart / t.one_wall,
                     t.alone / units, t.paired / units,
                     t.paired / units / t.exp_ns);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--profile") {
    const sampler s = std::string(argv[2]) == "metropolis" ? sampler::mh
                                                           : sampler::dirichlet;
    const arma::uword n = std::strtoul(argv[3], nullptr, 10);
    const arma::uword k = std::strtoul(argv[4], nullptr, 10);
    const std::int32_t n_iter = std::atoi(argv[5]);
    const arma::vec y = simulate(n, k, 1000u + static_cast<std::uint32_t>(k));
    const double t = seconds_of(
        [&] { sink = sink + call_fast(s, y, true_means(k), n_iter, n_iter / 5); });
    std::printf("%s n=%u K=%u n_iter=%d: %.3g s\n", name_of(s),
                static_cast<unsigned>(n), static_cast<unsigned>(k), n_iter, t);
    return 0;
  }
  std::string out_path;
  bool quick = false;
  bool chains_only = false;
  int runs = 7;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--out" && a + 1 < argc) {
      out_path = argv[++a];
    } else if (arg == "--quick") {
      quick = true;
    } else if (arg == "--chains-only") {
      chains_only = true;
    } else if (arg == "--runs" && a + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++a]));
    } else {
      std::fprintf(stderr, "usage: %s --out FILE [--quick] [--runs N] [--chains-only]\n", argv[0]);
      return 2;
    }
  }
  if (out_path.empty()) {
    std::fprintf(stderr, "usage: %s --out FILE [--quick] [--runs N] [--chains-only]\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(out_path.c_str(), "w");
  if (out == nullptr) {
    std::perror(out_path.c_str());
    return 1;
  }

  exp_probe probe(exp_sum, 0.02);
  const double exp_ns = probe.median_of(std::max(runs, 7));
  const double exp_latency_ns = exp_probe(exp_chain, 0.02).median_of(std::max(runs, 7));
  std::fprintf(out, "exp\t%.6g\nexp_latency\t%.6g\n", exp_ns, exp_latency_ns);
  std::fprintf(stderr, "exp(): %.2f ns per call (%.2f ns when each waits for the last)\n",
               exp_ns, exp_latency_ns);

  chains_table(out, quick, chains_only ? runs : std::min(runs, 5), probe);
  if (chains_only) {
    std::fclose(out);
    return 0;
  }

  const std::vector<arma::uword> sizes =
      quick ? std::vector<arma::uword>{1000, 10000}
            : std::vector<arma::uword>{1000, 10000, 100000, 1000000};
  const std::vector<arma::uword> ks = {2, 5, 10};
  const double target = quick ? 0.1 : 0.3;
  for (arma::uword n : sizes) {
    for (arma::uword k : ks) {
      const arma::vec y = simulate(n, k, 1000u + static_cast<std::uint32_t>(k));
      const arma::vec mu = true_means(k);
      for (sampler s : {sampler::mh, sampler::dirichlet}) {
        const sweep_timing t = time_sweeps(s, y, mu, runs, target, probe);
        const double ns_unit = t.per_iter / (static_cast<double>(n) * k) * 1e9;
        std::fprintf(out, "sweep\t%s\t%u\t%u\t%d\t%d\t%d\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g\n",
                     name_of(s), static_cast<unsigned>(n), static_cast<unsigned>(k),
                     t.n_iter, t.burnin, t.runs, t.call, t.setup, t.per_iter,
                     ns_unit, t.exp_ns);
        std::fflush(out);
        std::fprintf(stderr, "%-10s n=%-8u K=%-3u n_iter=%-6d %.3g s/iter  %.2f ns/(obs*comp*iter) = %.2f exp()\n",
                     name_of(s), static_cast<unsigned>(n), static_cast<unsigned>(k),
                     t.n_iter, t.per_iter, ns_unit, ns_unit / t.exp_ns);
      }
    }
  }

  // Against the plain recounting samplers: the same calls (data, means,
  // seed, pinned shuffle), so the same chains; checked element for element.
  const std::vector<arma::uword> literal_sizes =
      quick ? std::vector<arma::uword>{1000, 5000}
            : std::vector<arma::uword>{1000, 10000, 20000};
  const arma::uword k = 3;
  const std::int32_t n_iter = 3, burnin = 1;
  for (arma::uword n : literal_sizes) {
    const arma::vec y = simulate(n, k, 2000u);
    const arma::vec mu = true_means(k);
    for (sampler s : {sampler::mh, sampler::dirichlet}) {
      const bool identical = identical_chains(s, y, mu, n_iter, burnin);
      const double fast0 = timed_median(
          [&] { sink = sink + call_fast(s, y, mu, 0, 0); }, runs, 0.1);
      const double fast = timed_median(
          [&] { sink = sink + call_fast(s, y, mu, n_iter, burnin); }, runs, 0.2);
      const int literal_runs = n >= 10000 ? 3 : runs;
      const double slow0 = timed_median(
          [&] { sink = sink + call_literal(s, y, mu, 0, 0); }, literal_runs, 0.1);
      const double slow = timed_median(
          [&] { sink = sink + call_literal(s, y, mu, n_iter, burnin); },
          literal_runs, 0.0);
      const double fast_iter = (fast - fast0) / n_iter;
      const double slow_iter = (slow - slow0) / n_iter;
      std::fprintf(out, "literal\t%s\t%u\t%u\t%d\t%d\t%.6g\t%.6g\t%.6g\t%.6g\t%s\n",
                   name_of(s), static_cast<unsigned>(n), static_cast<unsigned>(k),
                   n_iter, burnin, fast_iter, slow_iter, slow_iter / fast_iter,
                   slow / fast, identical ? "yes" : "NO");
      std::fflush(out);
      std::fprintf(stderr, "%-10s n=%-6u K=3 literal %.3g s/iter, fast %.3g s/iter: %.0fx (%s)\n",
                   name_of(s), static_cast<unsigned>(n), slow_iter, fast_iter,
                   slow_iter / fast_iter, identical ? "identical" : "DIFFERENT");
    }
  }
  std::fclose(out);
  return 0;
}
