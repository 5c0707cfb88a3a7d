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

namespace vantorel {

// Four lanes of doubles and of 64-bit integers.  `quad` is one 32-byte
// vector (one AVX register); `quad_pair` holds the same four lanes as two
// 16-byte halves, which SSE2 (and NEON) run natively: GCC lowers a 32-byte
// vector on SSE2 poorly, with scalar comparisons.  The functions below are
// written once for both, and every lane does the same operations in both.
//
// The 32-byte vector is wrapped in a struct: the lane functions pass and
// return lanes by value, and GCC warns about every function returning a
// bare 32-byte vector in code compiled without AVX (its ABI differs), even
// when the function is always inlined into code compiled for AVX2.  The
// wrapper costs nothing once inlined.
typedef double quad_vector __attribute__((vector_size(32)));
typedef std::int64_t quad_vector_bits __attribute__((vector_size(32)));
typedef double half_lanes __attribute__((vector_size(16)));
typedef std::int64_t half_bits __attribute__((vector_size(16)));

struct quad {
  quad_vector v;
};
struct quad_bits {
  quad_vector_bits v;
};
struct quad_pair {
  half_lanes lo, hi;
};
struct quad_pair_bits {
  half_bits lo, hi;
};

constexpr int lane_count = 4;

#define VANTOREL_LANE_INLINE inline __attribute__((always_inline))

#define VANTOREL_PAIR_OP(T, OP)                                      \
  VANTOREL_LANE_INLINE T operator OP(const T& a, const T& b) {       \
    return T{a.lo OP b.lo, a.hi OP b.hi};                            \
  }                                                                  \
  VANTOREL_LANE_INLINE T& operator OP##=(T & a, const T & b) {       \
    a.lo = a.lo OP b.lo;                                             \
    a.hi = a.hi OP b.hi;                                             \
    return a;                                                        \
  }
VANTOREL_PAIR_OP(quad_pair, +)
VANTOREL_PAIR_OP(quad_pair, -)
VANTOREL_PAIR_OP(quad_pair, *)
VANTOREL_PAIR_OP(quad_pair, /)
VANTOREL_PAIR_OP(quad_pair_bits, +)
VANTOREL_PAIR_OP(quad_pair_bits, -)
VANTOREL_PAIR_OP(quad_pair_bits, &)
VANTOREL_PAIR_OP(quad_pair_bits, |)
#undef VANTOREL_PAIR_OP

#define VANTOREL_QUAD_OP(T, OP)                                      \
  VANTOREL_LANE_INLINE T operator OP(const T& a, const T& b) {       \
    return T{a.v OP b.v};                                            \
  }                                                                  \
  VANTOREL_LANE_INLINE T& operator OP##=(T & a, const T & b) {       \
    a.v = a.v OP b.v;                                                \
    return a;                                                        \
  }
VANTOREL_QUAD_OP(quad, +)
VANTOREL_QUAD_OP(quad, -)
VANTOREL_QUAD_OP(quad, *)
VANTOREL_QUAD_OP(quad, /)
VANTOREL_QUAD_OP(quad_bits, +)
VANTOREL_QUAD_OP(quad_bits, -)
VANTOREL_QUAD_OP(quad_bits, &)
VANTOREL_QUAD_OP(quad_bits, |)
#undef VANTOREL_QUAD_OP

VANTOREL_LANE_INLINE quad_bits operator~(const quad_bits& a) {
  return quad_bits{~a.v};
}
VANTOREL_LANE_INLINE quad_bits operator<<(const quad_bits& a, int s) {
  return quad_bits{a.v << s};
}
VANTOREL_LANE_INLINE quad_bits operator>>(const quad_bits& a, int s) {
  return quad_bits{a.v >> s};
}
VANTOREL_LANE_INLINE quad_bits operator>(const quad& a, const quad& b) {
  return quad_bits{a.v > b.v};
}
VANTOREL_LANE_INLINE quad_bits operator<(const quad& a, const quad& b) {
  return quad_bits{a.v < b.v};
}

VANTOREL_LANE_INLINE quad_pair_bits operator~(const quad_pair_bits& a) {
  return quad_pair_bits{~a.lo, ~a.hi};
}
VANTOREL_LANE_INLINE quad_pair_bits operator<<(const quad_pair_bits& a, int s) {
  return quad_pair_bits{a.lo << s, a.hi << s};
}
VANTOREL_LANE_INLINE quad_pair_bits operator>>(const quad_pair_bits& a, int s) {
  return quad_pair_bits{a.lo >> s, a.hi >> s};
}
VANTOREL_LANE_INLINE quad_pair_bits operator>(const quad_pair& a,
                                              const quad_pair& b) {
  return quad_pair_bits{a.lo > b.lo, a.hi > b.hi};
}
VANTOREL_LANE_INLINE quad_pair_bits operator<(const quad_pair& a,
                                              const quad_pair& b) {
  return quad_pair_bits{a.lo < b.lo, a.hi < b.hi};
}

template <class D>
struct lane_traits;
template <>
struct lane_traits<quad> {
  using bits = quad_bits;
  static VANTOREL_LANE_INLINE bits as_bits(const quad& d) {
    return bits{(quad_vector_bits)d.v};
  }
  static VANTOREL_LANE_INLINE quad as_lanes(const bits& b) {
    return quad{(quad_vector)b.v};
  }
  static VANTOREL_LANE_INLINE double& at(quad& d, int j) {
    return reinterpret_cast<double*>(&d)[j];
  }
};
template <>
struct lane_traits<quad_pair> {
  using bits = quad_pair_bits;
  static VANTOREL_LANE_INLINE bits as_bits(const quad_pair& d) {
    return bits{(half_bits)d.lo, (half_bits)d.hi};
  }
  static VANTOREL_LANE_INLINE quad_pair as_lanes(const bits& b) {
    return quad_pair{(half_lanes)b.lo, (half_lanes)b.hi};
  }
  static VANTOREL_LANE_INLINE double& at(quad_pair& d, int j) {
    return reinterpret_cast<double*>(&d)[j];
  }
};

template <class D>
VANTOREL_LANE_INLINE D splat(double v) {
  D d;
  for (int j = 0; j < lane_count; ++j) lane_traits<D>::at(d, j) = v;
  return d;
}

// Every lane holding the 64-bit pattern v (through a double with those
// bits: a copy, no arithmetic).
template <class D>
VANTOREL_LANE_INLINE typename lane_traits<D>::bits splat_bits(std::int64_t v) {
  double d;
  std::memcpy(&d, &v, sizeof d);
  return lane_traits<D>::as_bits(splat<D>(d));
}

template <class D>
VANTOREL_LANE_INLINE double lane(const D& d, int j) {
  return lane_traits<D>::at(const_cast<D&>(d), j);
}

template <class D>
VANTOREL_LANE_INLINE D load_lanes(const double* p) {
  D v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class D>
VANTOREL_LANE_INLINE void store_lanes(double* p, const D& v) {
  std::memcpy(p, &v, sizeof v);
}

// a where the mask is set (all bits), b elsewhere.
template <class D>
VANTOREL_LANE_INLINE D select_lanes(const typename lane_traits<D>::bits& mask,
                                    const D& a, const D& b) {
  using t = lane_traits<D>;
  return t::as_lanes((mask & t::as_bits(a)) | (~mask & t::as_bits(b)));
}

template <class D>
VANTOREL_LANE_INLINE D max_lanes(const D& a, const D& b) {
  return select_lanes<D>(a > b, a, b);
}

// exp(x) lane by lane.  x = k ln 2 + r with k an integer and |r| <= ln 2 / 2,
// e^r by its Taylor polynomial of degree 13 (the first omitted term is
// below 4e-18 relative), and 2^k put into the exponent field.  Within 2
// units in the last place of the true value for x in [-708, 709]; +0 below
// -708 (where the true value is below 3.3e-308, and the chains only ever
// use it next to a term of 1) and for NaN.  exp(0) is exactly 1.
template <class D>
VANTOREL_LANE_INLINE D exp_lanes(const D& x) {
  using t = lane_traits<D>;
  const auto in_range = x > splat<D>(-708.0);
  const D xc = select_lanes<D>(in_range, x, splat<D>(0.0));
  // Rounding x / ln 2 to an integer by adding and removing 1.5 * 2^52: the
  // low bits of the sum then hold k.
  const D shift = splat<D>(0x1.8p52);
  const D kshift = xc * splat<D>(0x1.71547652b82fep0) + shift;
  const D kd = kshift - shift;
  const auto k = t::as_bits(kshift) - t::as_bits(shift);
  // ln 2 in two parts, the first with enough trailing zeros that kd times
  // it is exact for |k| < 2^11, so r carries no cancellation error.
  const D r = (xc - kd * splat<D>(0x1.62e42fee00000p-1)) -
              kd * splat<D>(0x1.a39ef35793c76p-33);
  D p = splat<D>(1.0 / 6227020800.0);  // 1/13!
  p = p * r + splat<D>(1.0 / 479001600.0);
  p = p * r + splat<D>(1.0 / 39916800.0);
  p = p * r + splat<D>(1.0 / 3628800.0);
  p = p * r + splat<D>(1.0 / 362880.0);
  p = p * r + splat<D>(1.0 / 40320.0);
  p = p * r + splat<D>(1.0 / 5040.0);
  p = p * r + splat<D>(1.0 / 720.0);
  p = p * r + splat<D>(1.0 / 120.0);
  p = p * r + splat<D>(1.0 / 24.0);
  p = p * r + splat<D>(1.0 / 6.0);
  p = p * r + splat<D>(0.5);
  p = p * r + splat<D>(1.0);
  p = p * r + splat<D>(1.0);
  // p lies in [0.70, 1.42]; multiplying by 2^k adds k to its exponent,
  // which stays normal for k in [-1021, 1023].
  const auto scaled = t::as_bits(p) + (k << 52);
  return t::as_lanes(in_range & scaled);
}

// log(x) lane by lane for finite x >= 2^-1022 (positive and normal):
// x = 2^e m with m in [sqrt(1/2), sqrt(2)), and log m = 2 atanh(s) with
// s = (m - 1) / (m + 1), |s| < 0.172, by its odd series to s^23.  Within 2
// units in the last place.  The passes call it only on values of at
// least 1.
template <class D>
VANTOREL_LANE_INLINE D log_lanes(const D& x) {
  using t = lane_traits<D>;
  const auto bits = t::as_bits(x);
  auto e = (bits >> 52) - splat_bits<D>(1023);
  D m = t::as_lanes((bits & splat_bits<D>(0x000fffffffffffff)) |
                    splat_bits<D>(0x3ff0000000000000));
  const auto high = m > splat<D>(1.4142135623730951);
  m = select_lanes<D>(high, m * splat<D>(0.5), m);
  e = e - high;  // the mask is -1 where set
  // e as a double by the same shift as in exp_lanes (|e| < 2^51).
  const D shift = splat<D>(0x1.8p52);
  const D ed = t::as_lanes(e + t::as_bits(shift)) - shift;
  const D f = m - splat<D>(1.0);  // exact: m is within a factor 2 of 1
  const D s = f / (f + splat<D>(2.0));
  const D z = s * s;
  D q = splat<D>(1.0 / 23.0);
  q = q * z + splat<D>(1.0 / 21.0);
  q = q * z + splat<D>(1.0 / 19.0);
  q = q * z + splat<D>(1.0 / 17.0);
  q = q * z + splat<D>(1.0 / 15.0);
  q = q * z + splat<D>(1.0 / 13.0);
  q = q * z + splat<D>(1.0 / 11.0);
  q = q * z + splat<D>(1.0 / 9.0);
  q = q * z + splat<D>(1.0 / 7.0);
  q = q * z + splat<D>(1.0 / 5.0);
  q = q * z + splat<D>(1.0 / 3.0);
  const D two_s = s + s;
  const D log_m = two_s + (two_s * z) * q;
  return ed * splat<D>(0x1.62e42fee00000p-1) +
         (log_m + ed * splat<D>(0x1.a39ef35793c76p-33));
}

// The same functions on one number (in lane 0), so that scalar code gets
// exactly the numbers the lanes give.
inline double lane_exp(double x) {
  return lane(exp_lanes(splat<quad_pair>(x)), 0);
}
inline double lane_log(double x) {
  return lane(log_lanes(splat<quad_pair>(x)), 0);
}

}  // namespace vantorel

#endif
