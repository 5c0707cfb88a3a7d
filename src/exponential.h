// exp() of the label sweeps.
//
// The sweeps need one exponential per observation and component, and the
// call into the C library costs more than the arithmetic around it: an
// errno wrapper, a dispatch through the PLT and every vector register saved
// around the call.  `fused_exp` is the GNU C Library's double-precision
// exp() as glibc selects it on x86-64 CPUs with FMA (a 128-entry table of
// 2^(i/128), a degree-5 polynomial and the same fused operations in the
// same order) written inline, so it returns that library's result to the
// bit and can overlap with the neighbouring work.  (The library returns
// 1 + x for |x| < 2^-54 without the polynomial; the polynomial gives the
// same there, exactly 1 at 0.)  The table and the polynomial are glibc's,
// which took them from Arm's optimized-routines; see inst/COPYRIGHTS.
//
// `fused_exp` is compiled only where the C library is glibc on x86-64: it
// reproduces that library and no other, and elsewhere the sweeps call
// std::exp.  It is used only when the CPU has FMA and AVX2 (the condition
// under which glibc itself selects this algorithm) and when it agrees with
// std::exp, bit for bit, on a set of test arguments at first use (an older
// or patched glibc fails that check).  Either way the numbers are
// std::exp's.
#ifndef VANTOREL_EXPONENTIAL_H
#define VANTOREL_EXPONENTIAL_H

#include <cmath>  // also defines __GLIBC__ where the C library is glibc
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GLIBC__) && \
    (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VANTOREL_FUSED_EXP 1
#define VANTOREL_TARGET_FMA __attribute__((target("fma,avx2")))
#else
#define VANTOREL_FUSED_EXP 0
#define VANTOREL_TARGET_FMA
#endif

namespace vantorel {

// std::exp, skipping the call for exp(0) = 1 (the component that sets the
// maximum score).
struct library_exp {
  double operator()(double x) const { return x == 0.0 ? 1.0 : std::exp(x); }
};

namespace exp_table {
// Entry 2i: the relative error (2^(i/128) - h) / h rounded to double, as
// bits; entry 2i + 1: the bits of h, 2^(i/128) rounded to double, less
// i << 45 (the exponent field that the scaling adds back).
extern const std::uint64_t entries[256];
}  // namespace exp_table

#if VANTOREL_FUSED_EXP
struct fused_exp {
  VANTOREL_TARGET_FMA inline double operator()(double x) const {
    // Below -746 the library's result is +0 (exp(x) < 2^-1075); between
    // -746 and -512, and for NaN and x >= 512, the library takes over.  The
    // polynomial is computed for every x and discarded outside its range,
    // so that the usual mix of near and far components costs no branch.
    const bool in_range = x > -512.0 && x < 512.0;
    if (__builtin_expect(!in_range && !(x < -746.0), 0)) return std::exp(x);
    const double inv_ln2_n = 0x1.71547652b82fep7;       // 128 / ln 2
    const double neg_ln2_hi_n = -0x1.62e42fefa0000p-8;  // -ln 2 / 128, split
    const double neg_ln2_lo_n = -0x1.cf79abc9e3b3ap-47;
    const double shift = 0x1.8p52;
    const double c2 = 0x1.ffffffffffdbdp-2, c3 = 0x1.555555555543cp-3;
    const double c4 = 0x1.55555cf172b91p-5, c5 = 0x1.1111167a4d017p-7;
    // x = k ln2/128 + r with k rounded to an integer by the shift.
    double kd = __builtin_fma(x, inv_ln2_n, shift);
    std::uint64_t ki;
    std::memcpy(&ki, &kd, sizeof ki);
    kd -= shift;
    double r = __builtin_fma(kd, neg_ln2_hi_n, x);
    r = __builtin_fma(kd, neg_ln2_lo_n, r);
    // 2^(k/128) = 2^(k >> 7) * 2^((k mod 128) / 128): the table entry with
    // the exponent field raised by k >> 7.  Unsigned wrap-around outside
    // the range is harmless; the result is not used there.
    const std::uint64_t idx = 2 * (ki % 128);
    const std::uint64_t top = ki << 45;
    double tail;
    std::memcpy(&tail, &exp_table::entries[idx], sizeof tail);
    const std::uint64_t sbits = exp_table::entries[idx + 1] + top;
    const double r2 = r * r;
    const double p23 = __builtin_fma(r, c3, c2);
    const double tail_r = tail + r;
    const double p45 = __builtin_fma(r, c5, c4);
    const double low = __builtin_fma(p23, r2, tail_r);
    const double tmp = __builtin_fma(r2 * r2, p45, low);
    double scale;
    std::memcpy(&scale, &sbits, sizeof scale);
    const double y = __builtin_fma(scale, tmp, scale);
    return in_range ? y : 0.0;
  }
};

// fused_exp of both lanes of x at once, for two chains' draws side by side:
// lane by lane the same operations in the same order, so each lane is the
// number fused_exp gives for it.
struct fused_exp_lanes {
  // Lanes where fused_exp calls the library: outside (-512, 512) and not
  // below -746 (NaN included).
  VANTOREL_TARGET_FMA static inline __m128d library_lanes(__m128d x) {
    return _mm_andnot_pd(in_range(x), _mm_cmpnlt_pd(x, _mm_set1_pd(-746.0)));
  }

  // fused_exp of lanes that are not library lanes.
  VANTOREL_TARGET_FMA static inline __m128d table_lanes(__m128d x) {
    const __m128d shift = _mm_set1_pd(0x1.8p52);
    __m128d kd = _mm_fmadd_pd(x, _mm_set1_pd(0x1.71547652b82fep7), shift);
    const __m128i ki = _mm_castpd_si128(kd);
    kd = _mm_sub_pd(kd, shift);
    __m128d r = _mm_fmadd_pd(kd, _mm_set1_pd(-0x1.62e42fefa0000p-8), x);
    r = _mm_fmadd_pd(kd, _mm_set1_pd(-0x1.cf79abc9e3b3ap-47), r);
    const __m128i idx =
        _mm_slli_epi64(_mm_and_si128(ki, _mm_set1_epi64x(127)), 1);
    const __m128i top = _mm_slli_epi64(ki, 45);
    const std::uint64_t* e0 = exp_table::entries + _mm_cvtsi128_si64(idx);
    const std::uint64_t* e1 = exp_table::entries + _mm_extract_epi64(idx, 1);
    const __m128d tail =
        _mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(e0)),
                     reinterpret_cast<const double*>(e1));
    const __m128i sbits = _mm_add_epi64(
        _mm_set_epi64x(static_cast<long long>(e1[1]),
                       static_cast<long long>(e0[1])),
        top);
    const __m128d r2 = _mm_mul_pd(r, r);
    const __m128d p23 = _mm_fmadd_pd(r, _mm_set1_pd(0x1.555555555543cp-3),
                                     _mm_set1_pd(0x1.ffffffffffdbdp-2));
    const __m128d tail_r = _mm_add_pd(tail, r);
    const __m128d p45 = _mm_fmadd_pd(r, _mm_set1_pd(0x1.1111167a4d017p-7),
                                     _mm_set1_pd(0x1.55555cf172b91p-5));
    const __m128d low = _mm_fmadd_pd(p23, r2, tail_r);
    const __m128d tmp = _mm_fmadd_pd(_mm_mul_pd(r2, r2), p45, low);
    const __m128d scale = _mm_castsi128_pd(sbits);
    // 0 outside the range (below -746 here).
    return _mm_and_pd(_mm_fmadd_pd(scale, tmp, scale), in_range(x));
  }

  VANTOREL_TARGET_FMA inline __m128d operator()(__m128d x) const {
    __m128d y = table_lanes(x);
    const int library = _mm_movemask_pd(library_lanes(x));
    if (__builtin_expect(library != 0, 0)) {
      alignas(16) double lanes[2], args[2];
      _mm_store_pd(lanes, y);
      _mm_store_pd(args, x);
      if (library & 1) lanes[0] = std::exp(args[0]);
      if (library & 2) lanes[1] = std::exp(args[1]);
      y = _mm_load_pd(lanes);
    }
    return y;
  }

 private:
  VANTOREL_TARGET_FMA static inline __m128d in_range(__m128d x) {
    return _mm_and_pd(_mm_cmpgt_pd(x, _mm_set1_pd(-512.0)),
                      _mm_cmplt_pd(x, _mm_set1_pd(512.0)));
  }
};
#endif

// Whether the sweeps may use fused_exp on this machine; decided once.
bool fused_exp_usable();

}  // namespace vantorel

#endif
