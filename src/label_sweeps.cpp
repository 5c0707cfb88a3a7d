// How a label sweep is laid out for speed.
//
// - The counts follow every label change (relabel), so no step recounts.
// - Observations go in blocks of 64: the score terms that do not depend on
//   the labels and the uniforms are computed for a whole block first, in
//   vectorised loops; then the draws run one observation at a time.
// - The per-observation loops over components are unrolled for K <= 12.
// - Exponentials are fused_exp inlined where the CPU allows, std::exp
//   otherwise (exponential.h): the same numbers either way.
// - The next observation depends on this one only through the counts;
//   how the counts are updated, and for MH from which guess, is chosen to
//   keep that dependence short.
#include "float_model.h"

#include "label_sweeps.h"

#include <algorithm>
#include <cmath>

#include "exponential.h"
#include "model_constants.h"

namespace vantorel {

namespace {

// Gives observation i its drawn label and keeps the counts in step.
//
// The next observation's scores read the counts.  When most labels stay
// (`if_moved`), updating the counts only on a change makes that dependence
// a branch the CPU predicts right most of the time and looks past.  When
// labels change often, mispredicting that branch costs more than waiting
// for the counts, so the update is made every time: one less and one more
// in the same place when the label stays.  The counts are the same either
// way; `moved` tells the next sweep which way to go.
struct relabel_policy {
  bool if_moved;
  arma::uword moved;
};

template <class Counts>
inline void relabel(arma::uword own, arma::uword label, std::int32_t base,
                    Counts& cnt, std::int32_t& z_i, bool if_moved,
                    arma::uword& moved) {
  if (if_moved) {
    if (label == own) return;
    ++moved;
  } else {
    moved += label != own;
  }
  cnt.move(own, label);
  z_i = static_cast<std::int32_t>(label) + base;
}

// Counts are updated only on a change while fewer than 35% of the last
// sweep's labels moved; around that share both ways cost about the same.
bool update_if_moved(arma::uword moved, arma::uword n) {
  return static_cast<double>(moved) < 0.35 * static_cast<double>(n);
}

constexpr arma::uword block = label_sweep_work::block;

// The loops over a block below are vectorised; on CPUs with AVX2 a clone
// with registers of four doubles is chosen at load time.  The same
// operations on more lanes give the same numbers.  The choice is made by
// the dynamic loader's indirect functions, so the clones are made only for
// GCC on x86-64 with glibc (<cmath> above defines __GLIBC__).
#if defined(__x86_64__) && defined(__GLIBC__) && \
    (defined(__GNUC__) && !defined(__clang__))
#define VANTOREL_WIDE_VECTORS \
  __attribute__((target_clones("avx2", "default")))
#else
#define VANTOREL_WIDE_VECTORS
#endif

// A label sweep works through the observations in blocks.  The score terms
// that do not depend on the labels are computed for a whole block first, a
// loop over observations without a dependence from one to the next; then
// the draws run one observation at a time.

// MH: (log w - (d / 2) d) - log sigma with d = (y - mu) / sigma.
VANTOREL_WIDE_VECTORS
void mh_data_scores(const double* __restrict y, const arma::vec& mu,
                    const arma::vec& sigma, const label_sweep_work& work,
                    double* __restrict out) {
  for (arma::uword c = 0; c < mu.n_elem; ++c, out += block) {
    const double m = mu[c], s = sigma[c];
    const double lw = work.log_weight[c], ls = work.log_sigma[c];
    for (arma::uword j = 0; j < block; ++j) {
      const double d = (y[j] - m) / s;
      out[j] = (lw - (d * 0.5) * d) - ls;
    }
  }
}

// Dirichlet: (d (-1/2)) d - log sigma.
VANTOREL_WIDE_VECTORS
void dirichlet_data_scores(const double* __restrict y, const arma::vec& mu,
                           const arma::vec& sigma,
                           const label_sweep_work& work,
                           double* __restrict out) {
  for (arma::uword c = 0; c < mu.n_elem; ++c, out += block) {
    const double m = mu[c], s = sigma[c], ls = work.log_sigma[c];
    for (arma::uword j = 0; j < block; ++j) {
      const double d = (y[j] - m) / s;
      out[j] = (d * -0.5) * d - ls;
    }
  }
}

// The number of components: fixed at compile time for the usual small
// mixtures, so that the per-observation loops over components unroll, or
// known at run time.
template <arma::uword K>
struct fixed_width {
  constexpr arma::uword operator()() const { return K; }
};
struct any_width {
  arma::uword k;
  arma::uword operator()() const { return k; }
};

// The counts as a block's draws use them: for a fixed width a local copy
// whose every access has a constant index once the loops unroll, so it
// stays in registers (a move adds -1, 0 or +1 to each component); for
// other widths the counts themselves.
template <class Width>
struct block_counts;

template <arma::uword K>
struct block_counts<fixed_width<K>> {
  arma::uword v[K];
  arma::uword* out;
  explicit block_counts(arma::uword* counts) : out(counts) {
    for (arma::uword c = 0; c < K; ++c) v[c] = counts[c];
  }
  ~block_counts() {
    for (arma::uword c = 0; c < K; ++c) out[c] = v[c];
  }
  arma::uword operator[](arma::uword c) const { return v[c]; }
  void move(arma::uword from, arma::uword to) {
#pragma GCC unroll 12
    for (arma::uword c = 0; c < K; ++c) {
      v[c] = v[c] + (c == to) - (c == from);
    }
  }
};

template <>
struct block_counts<any_width> {
  arma::uword* v;
  explicit block_counts(arma::uword* counts) : v(counts) {}
  arma::uword operator[](arma::uword c) const { return v[c]; }
  void move(arma::uword from, arma::uword to) {
    --v[from];
    ++v[to];
  }
};

template <class Kernel>
void with_width(arma::uword k, Kernel&& kernel) {
  switch (k) {
    case 1: kernel(fixed_width<1>()); break;
    case 2: kernel(fixed_width<2>()); break;
    case 3: kernel(fixed_width<3>()); break;
    case 4: kernel(fixed_width<4>()); break;
    case 5: kernel(fixed_width<5>()); break;
    case 6: kernel(fixed_width<6>()); break;
    case 7: kernel(fixed_width<7>()); break;
    case 8: kernel(fixed_width<8>()); break;
    case 9: kernel(fixed_width<9>()); break;
    case 10: kernel(fixed_width<10>()); break;
    case 11: kernel(fixed_width<11>()); break;
    case 12: kernel(fixed_width<12>()); break;
    default: kernel(any_width{k});
  }
}

// The loops over components below are short and of fixed length for the
// usual widths; unrolled, their values stay in registers and the
// independent exponentials of an observation overlap.

// exp(score - max) of every component into `e`, and their running sum in
// ascending order into `run` (the last is the sum S).
template <class Width, class Exp>
inline void exponentials(Width width, Exp exp, const double* score, double m,
                         double* e, double* run) {
  const arma::uword k = width();
  double sum = 0.0;
#pragma GCC unroll 12
  for (arma::uword c = 0; c < k; ++c) {
    e[c] = exp(score[c] - m);
    sum += e[c];
    run[c] = sum;
  }
}

// The first component whose running sum reaches `threshold`, or 0 when
// none does (a zero or NaN total).  Without an early exit, so the choice
// costs no mispredicted branch.
template <class Width>
inline arma::uword first_reaching(Width width, const double* run,
                                  double threshold) {
  // The running sums never decrease, and a NaN makes the threshold or
  // every later sum NaN, so the number of sums below the threshold is the
  // index of the first one that reaches it (K when none does).
  const arma::uword k = width();
  arma::uword below = 0;
#pragma GCC unroll 12
  for (arma::uword c = 0; c < k; ++c) below += !(run[c] >= threshold);
  return below == k ? 0 : below;
}

// What the draws of one block read and write.
struct block_view {
  arma::uword len;          // observations in the block
  const double* data;       // label-independent score terms, component-major
  const double* uniforms;   // one per observation
  const double* log_count_alpha;  // Dirichlet: log(c + alpha) by count c
  arma::uword* counts;      // members of each component
  std::int32_t* z;          // the block's labels
  double* score;            // per observation: scores,
  double* e;                // their exponentials (MH: then probabilities)
  double* run;              // and the running sums of either
  double* sums;             // the block's first row of z_prob_sum, or null
  arma::uword n;            // rows of z_prob_sum
  relabel_policy* policy;
};

// The additions to z_prob_sum are made as each observation is drawn: they
// need a division per component in the Dirichlet sweep, and there the
// divider has nothing else to do while the draw waits for its operands.

// The MH draws of one block, one observation after the other: scores with
// the count term (each other member lowers a score by 0.01), probabilities
// as products with 1 / S (not quotients by S), and the new labels.  `sums`
// points at the block's first row of z_prob_sum (n rows), or is null when
// the iteration is not kept.
template <class Width, class Exp>
inline void mh_draw_block(Width width, Exp exp, const block_view& v) {
  const arma::uword k = width();
  const arma::uword len = v.len, n = v.n;
  const double* data = v.data;
  const double* uniforms = v.uniforms;
  std::int32_t* z = v.z;
  double *score = v.score, *e = v.e, *run = v.run, *sums = v.sums;
  relabel_policy* policy = v.policy;
  block_counts<Width> cnt(v.counts);
  const bool if_moved = policy->if_moved;
  arma::uword moved = 0;
  for (arma::uword j = 0; j < len; ++j) {
    const arma::uword own = static_cast<arma::uword>(z[j] - 1);
    double m = model::score_floor;
    #pragma GCC unroll 12
    for (arma::uword c = 0; c < k; ++c) {
      const double others = static_cast<double>(cnt[c] - (c == own));
      score[c] = data[c * block + j] - others * model::crowding_penalty;
      m = score[c] > m ? score[c] : m;
    }
    exponentials(width, exp, score, m, e, run);
    // The label is first guessed from the unnormalised terms, comparing
    // their running sums with u * S, and the counts follow the guess: the
    // next observation then waits for a shorter chain of operations than
    // the one through 1 / S.  The guess is almost always the label; when
    // the probabilities say otherwise, they decide.
    const double total = run[k - 1];
    const arma::uword guess = first_reaching(width, run, uniforms[j] * total);
    relabel(own, guess, 1, cnt, z[j], if_moved, moved);
    const double inv_s = 1 / total;
    double r = 0.0;
    #pragma GCC unroll 12
    for (arma::uword c = 0; c < k; ++c) {
      e[c] = e[c] * inv_s;
      r += e[c];
      run[c] = r;
    }
    const arma::uword label = first_reaching(width, run, uniforms[j]);
    if (__builtin_expect(label != guess, 0)) {
      cnt.move(guess, label);
      z[j] = static_cast<std::int32_t>(label) + 1;
    }
    if (sums != nullptr) {
      #pragma GCC unroll 12
      for (arma::uword c = 0; c < k; ++c) sums[c * n + j] += e[c];
    }
  }
  policy->moved += moved;
}

// The Dirichlet draws of one block: scores with log(c + alpha) for the c
// other members, the new labels from running sums of the unnormalised
// terms compared with u * S, and exp(score - max) / S, a quotient by S,
// added to z_prob_sum.
template <class Width, class Exp>
inline void dirichlet_draw_block(Width width, Exp exp, const block_view& v) {
  const arma::uword k = width();
  const arma::uword len = v.len, n = v.n;
  const double* data = v.data;
  const double* uniforms = v.uniforms;
  const double* lca = v.log_count_alpha;
  std::int32_t* z = v.z;
  double *score = v.score, *e = v.e, *run = v.run, *sums = v.sums;
  relabel_policy* policy = v.policy;
  block_counts<Width> cnt(v.counts);
  const bool if_moved = policy->if_moved;
  arma::uword moved = 0;
  for (arma::uword j = 0; j < len; ++j) {
    const arma::uword own = static_cast<arma::uword>(z[j]);
    double m = model::score_floor;
    #pragma GCC unroll 12
    for (arma::uword c = 0; c < k; ++c) {
      score[c] = data[c * block + j] + lca[cnt[c] - (c == own)];
      m = score[c] > m ? score[c] : m;
    }
    exponentials(width, exp, score, m, e, run);
    const double total = run[k - 1];
    relabel(own, first_reaching(width, run, uniforms[j] * total), 0, cnt,
            z[j], if_moved, moved);
    if (sums != nullptr) {
      #pragma GCC unroll 12
      for (arma::uword c = 0; c < k; ++c) sums[c * n + j] += e[c] / total;
    }
  }
  policy->moved += moved;
}

// The two samplers' draws of a block, as types that draw_block can call.
struct mh_draws {
  template <class Width, class Exp>
  void operator()(Width width, Exp exp, const block_view& v) const {
    mh_draw_block(width, exp, v);
  }
};
struct dirichlet_draws {
  template <class Width, class Exp>
  void operator()(Width width, Exp exp, const block_view& v) const {
    dirichlet_draw_block(width, exp, v);
  }
};

// The draws of a block with std::exp, or with fused_exp inlined (compiled
// for FMA and only called when the sweep's work says so), for the width at
// hand.
#if VANTOREL_FUSED_EXP
template <class Draws, class Width>
VANTOREL_TARGET_FMA __attribute__((flatten)) void draw_fused(
    Draws draws, Width width, const block_view& v) {
  draws(width, fused_exp{}, v);
}
#endif

template <class Draws>
void draw_block(Draws draws, arma::uword k, bool fused, const block_view& v) {
  with_width(k, [&](auto width) {
#if VANTOREL_FUSED_EXP
    if (fused) return draw_fused(draws, width, v);
#endif
    (void)fused;
    draws(width, library_exp{}, v);
  });
}

// The block's observations, padded to a full block at the end of the data
// so that the loops over a block have a fixed length.
const double* block_values(const arma::vec& y, arma::uword first,
                           arma::uword len, label_sweep_work& work) {
  if (len == block) return y.memptr() + first;
  std::fill(work.tail.begin(), work.tail.end(), 0.0);
  std::copy(y.memptr() + first, y.memptr() + first + len, work.tail.begin());
  return work.tail.data();
}

}  // namespace

void mh_label_sweep(const arma::vec& y, const arma::vec& mu,
                    const arma::vec& sigma, const arma::vec& weights,
                    bool kept, mt19937& rng, labels& z,
                    member_counts& counts, arma::mat& z_prob_sum,
                    label_sweep_work& work) {
  const arma::uword k = mu.n_elem;
  const arma::uword n = y.n_elem;
  for (arma::uword c = 0; c < k; ++c) {
    work.log_weight[c] = std::log(weights[c]);
    work.log_sigma[c] = std::log(sigma[c]);
  }
  const bool fused = work.use_fused_exp;
  relabel_policy policy{update_if_moved(work.moved, n), 0};
  double* data = work.data_score.data();
  for (arma::uword first = 0; first < n; first += block) {
    const arma::uword len = n - first < block ? n - first : block;
    mh_data_scores(block_values(y, first, len, work), mu, sigma, work, data);
    // The label draws are a sweep's only draws: the block's uniforms are
    // taken ahead in the same order.
    uniforms_into(rng, work.uniforms.data(), len);
    const block_view view{len,
                          data,
                          work.uniforms.data(),
                          nullptr,
                          counts.data(),
                          z.memptr() + first,
                          work.score.data(),
                          work.expo.data(),
                          work.run.data(),
                          kept ? z_prob_sum.memptr() + first : nullptr,
                          n,
                          &policy};
    draw_block(mh_draws{}, k, fused, view);
  }
  work.moved = policy.moved;
}

std::vector<double> log_count_table(arma::uword n, double alpha) {
  std::vector<double> table(n);
  for (arma::uword c = 0; c < n; ++c) {
    table[c] = std::log(static_cast<double>(c) + alpha);
  }
  return table;
}

void dirichlet_label_sweep(const arma::vec& y, const arma::vec& mu,
                           const arma::vec& sigma,
                           const std::vector<double>& log_count_alpha,
                           bool kept, mt19937& rng, labels& z,
                           member_counts& counts,
                           arma::mat& z_prob_sum, label_sweep_work& work) {
  const arma::uword k = mu.n_elem;
  const arma::uword n = y.n_elem;
  for (arma::uword c = 0; c < k; ++c) work.log_sigma[c] = std::log(sigma[c]);
  const bool fused = work.use_fused_exp;
  relabel_policy policy{update_if_moved(work.moved, n), 0};
  double* data = work.data_score.data();
  for (arma::uword first = 0; first < n; first += block) {
    const arma::uword len = n - first < block ? n - first : block;
    dirichlet_data_scores(block_values(y, first, len, work), mu, sigma, work,
                          data);
    // The label draws are a sweep's only draws: the block's uniforms are
    // taken ahead in the same order.
    uniforms_into(rng, work.uniforms.data(), len);
    const block_view view{len,
                          data,
                          work.uniforms.data(),
                          log_count_alpha.data(),
                          counts.data(),
                          z.memptr() + first,
                          work.score.data(),
                          work.expo.data(),
                          work.run.data(),
                          kept ? z_prob_sum.memptr() + first : nullptr,
                          n,
                          &policy};
    draw_block(dirichlet_draws{}, k, fused, view);
  }
  work.moved = policy.moved;
}

}  // namespace vantorel
