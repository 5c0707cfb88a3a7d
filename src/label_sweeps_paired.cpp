// Two chains' label sweeps side by side, in the two lanes of the CPU's
// 128-bit registers: lane 0 holds the first chain's numbers, lane 1 the
// second's.
//
// A chain's draw waits for the previous observation's label, through the
// counts; most of the time of a sweep alone is that wait.  Two chains do
// not wait for each other, and with both in one register each instruction
// does the work of both, so two sweeps take little longer than one.
//
// Every lane operation is the one the sweep of one chain makes
// (label_sweep_draws.cpp), on the same operands and in the same order: IEEE
// arithmetic lane by lane rounds as the scalar instruction does, the counts
// and labels are the same integers, the labels follow from the same
// comparisons and the exponential is fused_exp on each lane.  So each chain
// gets the numbers its sweep alone gives.  This needs the fused exponential
// (x86-64 with FMA and AVX2), a number of components the loops unroll for
// (1 to 12) and counts that fit 32-bit signed lanes; blocks that cannot be
// paired are drawn one chain after the other by the draws of one chain.
#include "float_model.h"

#include "label_sweeps.h"

#include <algorithm>
#include <limits>

#include "exponential.h"
#include "label_sweep_blocks.h"
#include "label_sweep_draws.h"
#include "model_constants.h"

namespace vantorel {

namespace {

using sweep_blocks_detail::block;
using sweep_blocks_detail::block_view;
using sweep_blocks_detail::moved_share_limit;
using sweep_blocks_detail::sweep_blocks;

// The widths the paired draws are compiled for.
constexpr arma::uword widest_pair = 12;

#if VANTOREL_FUSED_EXP

// Lane 0 from the first chain's address, lane 1 from the second's.
VANTOREL_TARGET_FMA inline __m128d both(const double* a, const double* b) {
  return _mm_loadh_pd(_mm_load_sd(a), b);
}

VANTOREL_TARGET_FMA inline __m128d high_lane(__m128d v) {
  return _mm_unpackhi_pd(v, v);
}

// Integers side by side in the low two 32-bit lanes, with the same
// meaning: a component, a label, a count.
VANTOREL_TARGET_FMA inline __m128i both_ints(std::int32_t a, std::int32_t b) {
  return _mm_insert_epi32(_mm_cvtsi32_si128(a), b, 1);
}

VANTOREL_TARGET_FMA inline __m128i component(arma::uword c) {
  return _mm_set1_epi32(static_cast<int>(c));
}

// The two chains' draws of a block with K components, as one chain's draws
// in label_sweep_draws.cpp make them with the counts updated on every draw.  The
// counts and labels are 32-bit integers in the low two lanes, changed by
// adding or subtracting compare masks (-1 where the comparison holds): a
// short chain of one-cycle operations between one observation's label and
// the next one's scores.
template <arma::uword K>
struct lane_state {
  __m128i cnt[K];  // members of component c in both chains
  __m128i stays;   // minus the number of labels that stayed
};

template <arma::uword K>
VANTOREL_TARGET_FMA inline void load_counts(const block_view& a,
                                            const block_view& b,
                                            lane_state<K>& s) {
  for (arma::uword c = 0; c < K; ++c) {
    s.cnt[c] = both_ints(static_cast<std::int32_t>(a.counts[c]),
                         static_cast<std::int32_t>(b.counts[c]));
  }
  s.stays = _mm_setzero_si128();
}

template <arma::uword K>
VANTOREL_TARGET_FMA inline void store_counts(const block_view& a,
                                             const block_view& b,
                                             arma::uword len,
                                             const lane_state<K>& s) {
  for (arma::uword c = 0; c < K; ++c) {
    a.counts[c] = static_cast<arma::uword>(_mm_cvtsi128_si32(s.cnt[c]));
    b.counts[c] = static_cast<arma::uword>(_mm_extract_epi32(s.cnt[c], 1));
  }
  a.policy->moved += len - static_cast<arma::uword>(
                               -_mm_cvtsi128_si32(s.stays));
  b.policy->moved += len - static_cast<arma::uword>(
                               -_mm_extract_epi32(s.stays, 1));
}

// exp(x) of every component in `e`, their running sums in `run`.
template <arma::uword K, class Exp>
VANTOREL_TARGET_FMA inline void exponentials(Exp exp, const __m128d* x,
                                             __m128d* e, __m128d* run) {
  __m128d sum = _mm_setzero_pd();
#pragma GCC unroll 12
  for (arma::uword c = 0; c < K; ++c) {
    e[c] = exp(x[c]);
    sum = _mm_add_pd(sum, e[c]);
    run[c] = sum;
  }
}

// The exponential where no lane needs the C library (checked beforehand).
struct table_exp {
  VANTOREL_TARGET_FMA inline __m128d operator()(__m128d x) const {
    return fused_exp_lanes::table_lanes(x);
  }
};

// score - max for every component, into x; returns whether any lane of
// them is one where fused_exp calls the C library.
template <arma::uword K>
VANTOREL_TARGET_FMA inline bool less_maximum(const __m128d* score, __m128d m,
                                             __m128d* x) {
  __m128d library = _mm_setzero_pd();
#pragma GCC unroll 12
  for (arma::uword c = 0; c < K; ++c) {
    x[c] = _mm_sub_pd(score[c], m);
    library = _mm_or_pd(library, fused_exp_lanes::library_lanes(x[c]));
  }
  return _mm_movemask_pd(library) != 0;
}

// The first component whose running sum reaches the threshold, or 0 when
// none does, lane by lane: the number of sums below it.
template <arma::uword K>
VANTOREL_TARGET_FMA inline __m128i first_reaching(const __m128d* run,
                                                  __m128d threshold) {
  __m128i below = _mm_setzero_si128();
#pragma GCC unroll 12
  for (arma::uword c = 0; c < K; ++c) {
    below = _mm_sub_epi64(
        below, _mm_castpd_si128(_mm_cmpnge_pd(run[c], threshold)));
  }
  below = _mm_shuffle_epi32(below, _MM_SHUFFLE(3, 3, 2, 0));
  return _mm_andnot_si128(
      _mm_cmpeq_epi32(below, _mm_set1_epi32(static_cast<int>(K))), below);
}

// One less member in `from`, one more in `to`, lane by lane (a mask is -1
// where it holds).
template <arma::uword K>
VANTOREL_TARGET_FMA inline void move(__m128i from, __m128i to,
                                     lane_state<K>& s) {
#pragma GCC unroll 12
  for (arma::uword c = 0; c < K; ++c) {
    const __m128i comp = component(c);
    s.cnt[c] = _mm_add_epi32(
        _mm_sub_epi32(s.cnt[c], _mm_cmpeq_epi32(to, comp)),
        _mm_cmpeq_epi32(from, comp));
  }
}

VANTOREL_TARGET_FMA inline void write_labels(__m128i label, std::int32_t base,
                                             const block_view& a,
                                             const block_view& b,
                                             arma::uword j) {
  a.z[j] = _mm_cvtsi128_si32(label) + base;
  b.z[j] = _mm_extract_epi32(label, 1) + base;
}

// Gives observation j of both chains its drawn label and keeps the counts
// in step, as relabel() in label_sweep_draws.cpp: with `if_moved` only when a
// label changed (the same counts either way).
template <arma::uword K>
VANTOREL_TARGET_FMA inline void relabel(__m128i own, __m128i label,
                                        std::int32_t base, bool if_moved,
                                        const block_view& a,
                                        const block_view& b, arma::uword j,
                                        lane_state<K>& s) {
  const __m128i stay = _mm_cmpeq_epi32(label, own);
  s.stays = _mm_add_epi32(s.stays, stay);
  if (if_moved && (_mm_movemask_epi8(stay) & 0xff) == 0xff) return;
  move<K>(own, label, s);
  write_labels(label, base, a, b, j);
}

// Row j of each kept chain's z_prob_sum plus p.
template <arma::uword K>
VANTOREL_TARGET_FMA inline void add_to_sums(const __m128d* p,
                                            const block_view& a,
                                            const block_view& b,
                                            arma::uword j) {
  double* sa = a.sums;
  double* sb = b.sums;
  if (sa != nullptr && sb != nullptr) {
#pragma GCC unroll 12
    for (arma::uword c = 0; c < K; ++c) {
      double* pa = sa + c * a.n + j;
      double* pb = sb + c * b.n + j;
      const __m128d v = _mm_add_pd(both(pa, pb), p[c]);
      _mm_store_sd(pa, v);
      _mm_storeh_pd(pb, v);
    }
  } else if (sa != nullptr) {
#pragma GCC unroll 12
    for (arma::uword c = 0; c < K; ++c) sa[c * a.n + j] += _mm_cvtsd_f64(p[c]);
  } else if (sb != nullptr) {
#pragma GCC unroll 12
    for (arma::uword c = 0; c < K; ++c) {
      sb[c * b.n + j] += _mm_cvtsd_f64(high_lane(p[c]));
    }
  }
}

// An observation's draws in two steps: its scores less their maximum (the
// arguments of the exponentials), then the labels from them.  A run of
// observations takes the table exponential inline; an observation with an
// argument for the C library's exp is drawn on its own with the calls
// (draw_with_library), so that no call sits in the loop and the loop's
// state stays in registers.

// MH: scores with the count term.
template <arma::uword K>
VANTOREL_TARGET_FMA inline bool mh_arguments(const block_view& a,
                                             const block_view& b,
                                             arma::uword j, __m128i own,
                                             const lane_state<K>& s,
                                             __m128d* x) {
  __m128d score[K];
  __m128d m = _mm_set1_pd(model::score_floor);
#pragma GCC unroll 12
  for (arma::uword c = 0; c < K; ++c) {
    // cnt - (c == own), as a double
    const __m128d others = _mm_cvtepi32_pd(
        _mm_add_epi32(s.cnt[c], _mm_cmpeq_epi32(own, component(c))));
    score[c] = _mm_sub_pd(
        both(a.data + c * block + j, b.data + c * block + j),
        _mm_mul_pd(others, _mm_set1_pd(model::crowding_penalty)));
    m = _mm_max_pd(score[c], m);  // score > m ? score : m, lane by lane
  }
  return less_maximum<K>(score, m, x);
}

// MH: the label guessed from u * S and the counts following it, then the
// probabilities as products with 1 / S, which decide when they disagree
// with the guess.
template <arma::uword K, class Exp>
VANTOREL_TARGET_FMA inline void mh_labels(const block_view& a,
                                          const block_view& b, arma::uword j,
                                          __m128i own, const __m128d* x,
                                          lane_state<K>& s) {
  __m128d e[K], run[K];
  exponentials<K>(Exp{}, x, e, run);
  const __m128d total = run[K - 1];
  const __m128d u = both(a.uniforms + j, b.uniforms + j);
  const __m128i guess = first_reaching<K>(run, _mm_mul_pd(u, total));
  relabel<K>(own, guess, 1, a.policy->if_moved, a, b, j, s);
  const __m128d inv_s = _mm_div_pd(_mm_set1_pd(1.0), total);
  __m128d r = _mm_setzero_pd();
#pragma GCC unroll 12
  for (arma::uword c = 0; c < K; ++c) {
    e[c] = _mm_mul_pd(e[c], inv_s);
    r = _mm_add_pd(r, e[c]);
    run[c] = r;
  }
  const __m128i label = first_reaching<K>(run, u);
  if (__builtin_expect(
          (_mm_movemask_epi8(_mm_cmpeq_epi32(label, guess)) & 0xff) != 0xff,
          0)) {
    move<K>(guess, label, s);
    write_labels(label, 1, a, b, j);
  }
  add_to_sums<K>(e, a, b, j);
}

// Dirichlet: scores with log(c + alpha) for the c other members.
template <arma::uword K>
VANTOREL_TARGET_FMA inline bool dirichlet_arguments(const block_view& a,
                                                    const block_view& b,
                                                    arma::uword j,
                                                    __m128i own,
                                                    const lane_state<K>& s,
                                                    __m128d* x) {
  __m128d score[K];
  __m128d m = _mm_set1_pd(model::score_floor);
#pragma GCC unroll 12
  for (arma::uword c = 0; c < K; ++c) {
    const __m128i others =
        _mm_add_epi32(s.cnt[c], _mm_cmpeq_epi32(own, component(c)));
    score[c] = _mm_add_pd(
        both(a.data + c * block + j, b.data + c * block + j),
        both(a.log_count_alpha + _mm_cvtsi128_si32(others),
             b.log_count_alpha + _mm_extract_epi32(others, 1)));
    m = _mm_max_pd(score[c], m);
  }
  return less_maximum<K>(score, m, x);
}

// Dirichlet: the label from u * S, and exp(score - max) / S added to
// z_prob_sum.
template <arma::uword K, class Exp>
VANTOREL_TARGET_FMA inline void dirichlet_labels(const block_view& a,
                                                 const block_view& b,
                                                 arma::uword j, __m128i own,
                                                 const __m128d* x,
                                                 lane_state<K>& s) {
  __m128d e[K], run[K];
  exponentials<K>(Exp{}, x, e, run);
  const __m128d total = run[K - 1];
  const __m128d u = both(a.uniforms + j, b.uniforms + j);
  relabel<K>(own, first_reaching<K>(run, _mm_mul_pd(u, total)), 0,
             a.policy->if_moved, a, b, j, s);
  if (a.sums != nullptr || b.sums != nullptr) {
#pragma GCC unroll 12
    for (arma::uword c = 0; c < K; ++c) e[c] = _mm_div_pd(e[c], total);
    add_to_sums<K>(e, a, b, j);
  }
}

// Observations j, j + 1, ... up to the first whose exponentials need the
// C library (or len); returns where it stopped.  The state is copied in and
// out, so that inside the loop it is a local the compiler keeps in
// registers.
template <arma::uword K, bool MH>
VANTOREL_TARGET_FMA inline arma::uword draw_run(const block_view& a,
                                                const block_view& b,
                                                arma::uword j,
                                                arma::uword len,
                                                lane_state<K>& state) {
  lane_state<K> s = state;
  for (; j < len; ++j) {
    __m128d x[K];
    if (MH) {
      const __m128i own = both_ints(a.z[j] - 1, b.z[j] - 1);
      if (mh_arguments<K>(a, b, j, own, s, x)) break;
      mh_labels<K, table_exp>(a, b, j, own, x, s);
    } else {
      const __m128i own = both_ints(a.z[j], b.z[j]);
      if (dirichlet_arguments<K>(a, b, j, own, s, x)) break;
      dirichlet_labels<K, table_exp>(a, b, j, own, x, s);
    }
  }
  state = s;
  return j;
}

// Observation j with the C library's exp where fused_exp calls it.
template <arma::uword K, bool MH>
VANTOREL_TARGET_FMA __attribute__((noinline)) void draw_with_library(
    const block_view& a, const block_view& b, arma::uword j,
    lane_state<K>& s) {
  __m128d x[K];
  if (MH) {
    const __m128i own = both_ints(a.z[j] - 1, b.z[j] - 1);
    mh_arguments<K>(a, b, j, own, s, x);
    mh_labels<K, fused_exp_lanes>(a, b, j, own, x, s);
  } else {
    const __m128i own = both_ints(a.z[j], b.z[j]);
    dirichlet_arguments<K>(a, b, j, own, s, x);
    dirichlet_labels<K, fused_exp_lanes>(a, b, j, own, x, s);
  }
}

// The first `len` observations of both blocks.
template <arma::uword K, bool MH>
VANTOREL_TARGET_FMA __attribute__((flatten)) void draw_lanes(
    const block_view& a, const block_view& b, arma::uword len) {
  lane_state<K> s;
  load_counts<K>(a, b, s);
  for (arma::uword j = draw_run<K, MH>(a, b, 0, len, s); j < len;
       j = draw_run<K, MH>(a, b, j + 1, len, s)) {
    draw_with_library<K, MH>(a, b, j, s);
  }
  store_counts<K>(a, b, len, s);
}

// The first `len` observations of both blocks in the lanes; false, with
// nothing drawn, for a number of components the lanes are not compiled for.
template <bool MH>
bool draw_lanes_of_width(arma::uword k, const block_view& a,
                         const block_view& b, arma::uword len) {
  switch (k) {
    case 1: draw_lanes<1, MH>(a, b, len); return true;
    case 2: draw_lanes<2, MH>(a, b, len); return true;
    case 3: draw_lanes<3, MH>(a, b, len); return true;
    case 4: draw_lanes<4, MH>(a, b, len); return true;
    case 5: draw_lanes<5, MH>(a, b, len); return true;
    case 6: draw_lanes<6, MH>(a, b, len); return true;
    case 7: draw_lanes<7, MH>(a, b, len); return true;
    case 8: draw_lanes<8, MH>(a, b, len); return true;
    case 9: draw_lanes<9, MH>(a, b, len); return true;
    case 10: draw_lanes<10, MH>(a, b, len); return true;
    case 11: draw_lanes<11, MH>(a, b, len); return true;
    case 12: draw_lanes<12, MH>(a, b, len); return true;
    default: return false;
  }
}

#endif

// The observations of a block from the `from`-th on.
block_view rest_of(const block_view& v, arma::uword from) {
  block_view rest = v;
  rest.len = v.len - from;
  rest.data += from;
  rest.uniforms += from;
  rest.z += from;
  if (rest.sums != nullptr) rest.sums += from;
  return rest;
}

// Whether the lanes can draw these two sweeps: the fused exponential, a
// width they are compiled for, and counts that fit 32-bit signed lanes.
bool lanes_fit(const label_sweep_task& a, const label_sweep_task& b) {
  const arma::uword most = std::numeric_limits<std::int32_t>::max();
  return paired_draws_fit(a.work, b.work, a.mu.n_elem) && a.y.n_elem <= most &&
         b.y.n_elem <= most;
}

// The first `len` observations of both blocks in the lanes; returns whether
// it drew them.
bool draw_in_lanes(const label_sweep_task& ta, const block_view& a,
                   const block_view& b, arma::uword len) {
#if VANTOREL_FUSED_EXP
  if (ta.weights != nullptr) {
    return draw_lanes_of_width<true>(ta.mu.n_elem, a, b, len);
  }
  return draw_lanes_of_width<false>(ta.mu.n_elem, a, b, len);
#else
  (void)ta, (void)a, (void)b, (void)len;
  return false;
#endif
}

// Two blocks side by side as far as both go, the longer one's last
// observations alone; blocks the lanes cannot draw are drawn whole, one
// chain after the other, so that no observation is left out.
void draw_blocks_together(const label_sweep_task& ta, const block_view& a,
                          const label_sweep_task& tb, const block_view& b,
                          bool in_lanes) {
  const arma::uword len = std::min(a.len, b.len);
  if (!in_lanes || !draw_in_lanes(ta, a, b, len)) {
    draw_block_alone(ta, a);
    draw_block_alone(tb, b);
    return;
  }
  if (a.len > len) draw_block_alone(ta, rest_of(a, len));
  if (b.len > len) draw_block_alone(tb, rest_of(b, len));
}

// Block i of one chain goes with block i of the other; when one chain has
// more observations, its last blocks are drawn alone.
void sweep_together(const label_sweep_task& a, const label_sweep_task& b) {
  sweep_blocks first(a), second(b);
  // The paired draws update both chains' counts in one step: only when
  // either label changed while that is seldom enough, on every draw
  // otherwise (see relabel_policy).
  const bool if_moved =
      first.moved_share() + second.moved_share() < moved_share_limit;
  first.update_if_moved(if_moved);
  second.update_if_moved(if_moved);
  const bool in_lanes = lanes_fit(a, b);
  while (first.more() && second.more()) {
    const block_view va = first.next();
    const block_view vb = second.next();
    draw_blocks_together(a, va, b, vb, in_lanes);
  }
  first.usual_updates();
  second.usual_updates();
  while (first.more()) draw_block_alone(a, first.next());
  while (second.more()) draw_block_alone(b, second.next());
}

}  // namespace

bool paired_draws_fit(const label_sweep_work& a, const label_sweep_work& b,
                      arma::uword k) {
  return VANTOREL_FUSED_EXP && a.use_fused_exp && b.use_fused_exp &&
         k >= 1 && k <= widest_pair;
}

bool can_sweep_together(const label_sweep_task& a,
                        const label_sweep_task& b) {
  return (a.weights != nullptr) == (b.weights != nullptr) &&
         a.mu.n_elem == b.mu.n_elem && &a.work != &b.work &&
         &a.counts != &b.counts && &a.z != &b.z && &a.rng != &b.rng &&
         &a.z_prob_sum != &b.z_prob_sum;
}

void label_sweeps_together(const label_sweep_task& a,
                           const label_sweep_task& b) {
  if (can_sweep_together(a, b)) {
    sweep_together(a, b);
  } else {
    label_sweep(a);
    label_sweep(b);
  }
}

}  // namespace vantorel
