// One chain's label draws for a block of observations, and how they are
// made fast.
//
// - The counts follow every label change (relabel), so no step recounts.
// - The per-observation loops over components are unrolled for K <= 12.
// - Exponentials are fused_exp inlined where the CPU allows, std::exp
//   otherwise (exponential.h): the same numbers either way.
// - The next observation depends on this one only through the counts;
//   how the counts are updated, and for MH from which guess, is chosen to
//   keep that dependence short.
#include "float_model.h"

#include "label_sweep_draws.h"

#include <cmath>

#include "exponential.h"
#include "model_constants.h"

namespace vantorel {

namespace {

using sweep_blocks_detail::block;
using sweep_blocks_detail::block_view;
using sweep_blocks_detail::relabel_policy;

// Gives observation i its drawn label and keeps the counts in step, as the
// sweep's relabel_policy says.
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
void draw_with(Draws draws, arma::uword k, bool fused, const block_view& v) {
  with_width(k, [&](auto width) {
#if VANTOREL_FUSED_EXP
    if (fused) return draw_fused(draws, width, v);
#endif
    (void)fused;
    draws(width, library_exp{}, v);
  });
}

}  // namespace

void draw_block_alone(const label_sweep_task& t,
                      const sweep_blocks_detail::block_view& v) {
  const arma::uword k = t.mu.n_elem;
  if (t.weights != nullptr) {
    draw_with(mh_draws{}, k, t.work.use_fused_exp, v);
  } else {
    draw_with(dirichlet_draws{}, k, t.work.use_fused_exp, v);
  }
}

}  // namespace vantorel
