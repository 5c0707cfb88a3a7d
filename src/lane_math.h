// exp and log of our own, four lanes at a time, for the pass of the
// marginal sampler over the observations.
//
// Both are written with separately rounded additions, multiplications and
// a division, integer shifts and bit masks only: no fused multiply-add, no
// table, no call into the math library.  Every lane runs the same IEEE
// operations in the same order, so a lane's result depends only on its
// argument: scalar code (one lane used), SSE2 (two pairs of lanes) and AVX2
// (one register) give the same numbers, and so does any CPU and any
// -march.  The math library's exp and log are not like that: glibc picks a
// variant by the CPU at run time, and other libraries differ in the last
// bit.
//
// The lane type is GCC's and Clang's generic vector extension: the
// compiler turns each operation into the widest instructions the function
// is compiled for.
#ifndef VANTOREL_LANE_MATH_H
#define VANTOREL_LANE_MATH_H

#include <cstdint>
#include <cstring>

// Functions here take and return lanes by value, but they are always
// inlined, so GCC's note that such a signature's ABI differs with and
// without AVX concerns no call that exists.  GCC reports it where the
// translation unit ends, so it stays off to the end of every file that
// includes this header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace vantorel {

typedef double lanes __attribute__((vector_size(32)));
typedef std::int64_t lane_bits __attribute__((vector_size(32)));

constexpr int lane_count = 4;

#define VANTOREL_LANE_INLINE inline __attribute__((always_inline))

VANTOREL_LANE_INLINE lanes splat(double v) { return lanes{v, v, v, v}; }
VANTOREL_LANE_INLINE lane_bits splat_bits(std::int64_t v) {
  return lane_bits{v, v, v, v};
}

VANTOREL_LANE_INLINE lanes load_lanes(const double* p) {
  lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

VANTOREL_LANE_INLINE void store_lanes(double* p, const lanes& v) {
  std::memcpy(p, &v, sizeof v);
}

// a where the mask is set (all bits), b elsewhere.
VANTOREL_LANE_INLINE lanes select_lanes(const lane_bits& mask, const lanes& a, const lanes& b) {
  return (lanes)((mask & (lane_bits)a) | (~mask & (lane_bits)b));
}

VANTOREL_LANE_INLINE lanes max_lanes(const lanes& a, const lanes& b) {
  return select_lanes(a > b, a, b);
}

// exp(x) lane by lane.  x = k ln 2 + r with k an integer and |r| <= ln 2 / 2,
// e^r by its Taylor polynomial of degree 13 (the first omitted term is
// below 4e-18 relative), and 2^k put into the exponent field.  Within 2
// units in the last place of the true value for x in [-708, 709]; +0 below
// -708 (where the true value is below 3.3e-308, and the chains only ever
// use it next to a term of 1) and for NaN.  exp(0) is exactly 1.
VANTOREL_LANE_INLINE lanes exp_lanes(const lanes& x) {
  const lane_bits in_range = x > splat(-708.0);
  const lanes xc = select_lanes(in_range, x, splat(0.0));
  // Rounding x / ln 2 to an integer by adding and removing 1.5 * 2^52: the
  // low bits of the sum then hold k.
  const lanes shift = splat(0x1.8p52);
  const lanes kshift = xc * splat(0x1.71547652b82fep0) + shift;
  const lanes kd = kshift - shift;
  const lane_bits k = (lane_bits)kshift - (lane_bits)shift;
  // ln 2 in two parts, the first with enough trailing zeros that kd times
  // it is exact for |k| < 2^11, so r carries no cancellation error.
  const lanes r =
      (xc - kd * splat(0x1.62e42fee00000p-1)) - kd * splat(0x1.a39ef35793c76p-33);
  lanes p = splat(1.0 / 6227020800.0);  // 1/13!
  p = p * r + splat(1.0 / 479001600.0);
  p = p * r + splat(1.0 / 39916800.0);
  p = p * r + splat(1.0 / 3628800.0);
  p = p * r + splat(1.0 / 362880.0);
  p = p * r + splat(1.0 / 40320.0);
  p = p * r + splat(1.0 / 5040.0);
  p = p * r + splat(1.0 / 720.0);
  p = p * r + splat(1.0 / 120.0);
  p = p * r + splat(1.0 / 24.0);
  p = p * r + splat(1.0 / 6.0);
  p = p * r + splat(0.5);
  p = p * r + splat(1.0);
  p = p * r + splat(1.0);
  // p lies in [0.70, 1.42]; multiplying by 2^k adds k to its exponent,
  // which stays normal for k in [-1021, 1023].
  const lanes scaled = (lanes)((lane_bits)p + (k << 52));
  return (lanes)(in_range & (lane_bits)scaled);
}

// log(x) lane by lane for finite x >= 2^-1022 (positive and normal):
// x = 2^e m with m in [sqrt(1/2), sqrt(2)), and log m = 2 atanh(s) with
// s = (m - 1) / (m + 1), |s| < 0.172, by its odd series to s^23.  Within 2
// units in the last place.  The passes call it only on values of at
// least 1.
VANTOREL_LANE_INLINE lanes log_lanes(const lanes& x) {
  const lane_bits bits = (lane_bits)x;
  lane_bits e = (bits >> 52) - splat_bits(1023);
  lanes m = (lanes)((bits & splat_bits(0x000fffffffffffff)) |
                    splat_bits(0x3ff0000000000000));
  const lane_bits high = m > splat(1.4142135623730951);
  m = select_lanes(high, m * splat(0.5), m);
  e = e - high;  // the mask is -1 where set
  // e as a double by the same shift as in exp_lanes (|e| < 2^51).
  const lanes shift = splat(0x1.8p52);
  const lanes ed = (lanes)(e + (lane_bits)shift) - shift;
  const lanes f = m - splat(1.0);  // exact: m is within a factor 2 of 1
  const lanes s = f / (f + splat(2.0));
  const lanes z = s * s;
  lanes q = splat(1.0 / 23.0);
  q = q * z + splat(1.0 / 21.0);
  q = q * z + splat(1.0 / 19.0);
  q = q * z + splat(1.0 / 17.0);
  q = q * z + splat(1.0 / 15.0);
  q = q * z + splat(1.0 / 13.0);
  q = q * z + splat(1.0 / 11.0);
  q = q * z + splat(1.0 / 9.0);
  q = q * z + splat(1.0 / 7.0);
  q = q * z + splat(1.0 / 5.0);
  q = q * z + splat(1.0 / 3.0);
  const lanes two_s = s + s;
  const lanes log_m = two_s + (two_s * z) * q;
  return ed * splat(0x1.62e42fee00000p-1) +
         (log_m + ed * splat(0x1.a39ef35793c76p-33));
}

// The same functions on one number (in lane 0), so that scalar code gets
// exactly the numbers the lanes give.
inline double lane_exp(double x) { return exp_lanes(splat(x))[0]; }
inline double lane_log(double x) { return log_lanes(splat(x))[0]; }

}  // namespace vantorel

#endif
