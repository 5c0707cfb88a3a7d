#include "float_model.h"

#include "random.h"

#include <cmath>
#include <random>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantorel {

void seed_generator(mt19937& g, std::uint32_t seed) {
  g.state[0] = seed;
  for (std::uint32_t i = 1; i < 624; ++i) {
    const std::uint32_t prev = g.state[i - 1];
    g.state[i] = 1812433253u * (prev ^ (prev >> 30)) + i;
  }
  g.position = 624;
}

namespace {

inline std::uint32_t twist(std::uint32_t upper, std::uint32_t lower,
                           std::uint32_t far) {
  const std::uint32_t y = (upper & 0x80000000u) | (lower & 0x7FFFFFFFu);
  return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908B0DFu);
}

#if defined(__SSE2__)
// twist() of s[0..3] with s[1..4] and far[0..3], written to s[0..3].
inline void twist4(std::uint32_t* s, const std::uint32_t* far) {
  const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i lower =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
  const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(far));
  const __m128i y = _mm_or_si128(
      _mm_and_si128(upper, _mm_set1_epi32(static_cast<int>(0x80000000u))),
      _mm_and_si128(lower, _mm_set1_epi32(0x7FFFFFFF)));
  const __m128i odd = _mm_sub_epi32(
      _mm_setzero_si128(), _mm_and_si128(y, _mm_set1_epi32(1)));
  const __m128i mag =
      _mm_and_si128(odd, _mm_set1_epi32(static_cast<int>(0x9908B0DFu)));
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(s),
      _mm_xor_si128(_mm_xor_si128(f, _mm_srli_epi32(y, 1)), mag));
}
#endif

}  // namespace

void regenerate(mt19937& g) {
  std::uint32_t* s = g.state;
  // In ascending order, so words reached through a wrapped index are the
  // already regenerated ones; split where the indices wrap to spare the
  // modulo in every step.
  int i = 0;
#if defined(__SSE2__)
  // Four words at a time: every word read is either ahead of the four
  // written (still old) or at least 224 behind them (already new), as in
  // the one-at-a-time order.
  for (; i + 4 <= 624 - 397; i += 4) twist4(s + i, s + i + 397);
#endif
  for (; i < 624 - 397; ++i) s[i] = twist(s[i], s[i + 1], s[i + 397]);
#if defined(__SSE2__)
  for (; i + 4 <= 623; i += 4) twist4(s + i, s + i + 397 - 624);
#endif
  for (; i < 623; ++i) s[i] = twist(s[i], s[i + 1], s[i + 397 - 624]);
  s[623] = twist(s[623], s[0], s[396]);
  g.position = 0;
}

void uniforms_into(mt19937& g, double* out, arma::uword n) {
  while (n > 0) {
    if (g.position >= 623) {
      // A draw that straddles a regeneration, or none left.
      *out++ = uniform01(g);
      --n;
      continue;
    }
    const arma::uword pairs = static_cast<arma::uword>(624 - g.position) / 2;
    const arma::uword m = n < pairs ? n : pairs;
    const std::uint32_t* w = g.state + g.position;
    arma::uword j = 0;
#if defined(__SSE2__)
    // Two draws from four words at a time, with the operations of
    // tempered() and uniform_from() lane by lane.
    const __m128d two_52 = _mm_set1_pd(4503599627370496.0);
    const __m128i exponent_52 = _mm_set1_epi32(0x43300000);
    for (; j + 2 <= m; j += 2) {
      __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2 * j));
      t = _mm_xor_si128(t, _mm_srli_epi32(t, 11));
      t = _mm_xor_si128(t, _mm_and_si128(_mm_slli_epi32(t, 7),
                                         _mm_set1_epi32(0x9D2C5680)));
      t = _mm_xor_si128(t, _mm_and_si128(_mm_slli_epi32(t, 15),
                                         _mm_set1_epi32(0xEFC60000)));
      t = _mm_xor_si128(t, _mm_srli_epi32(t, 18));
      // Each word exactly as a double: 2^52 + w less 2^52.
      const __m128d first = _mm_sub_pd(
          _mm_castsi128_pd(_mm_unpacklo_epi32(t, exponent_52)), two_52);
      const __m128d second = _mm_sub_pd(
          _mm_castsi128_pd(_mm_unpackhi_epi32(t, exponent_52)), two_52);
      const __m128d low = _mm_unpacklo_pd(first, second);
      const __m128d high = _mm_unpackhi_pd(first, second);
      const __m128d u = _mm_mul_pd(
          _mm_add_pd(low, _mm_mul_pd(high, _mm_set1_pd(4294967296.0))),
          _mm_set1_pd(1.0 / 18446744073709551616.0));
      const __m128d top = _mm_cmpge_pd(u, _mm_set1_pd(1.0));
      const __m128d below_one = _mm_set1_pd(1.0 - 1.0 / 9007199254740992.0);
      _mm_storeu_pd(out + j, _mm_or_pd(_mm_and_pd(top, below_one),
                                       _mm_andnot_pd(top, u)));
    }
#endif
    for (; j < m; ++j) {
      out[j] = uniform_from(tempered(w[2 * j]), tempered(w[2 * j + 1]));
    }
    g.position += static_cast<int>(2 * m);
    out += m;
    n -= m;
  }
}

double draw(normal_variate& o, mt19937& g, double mu, double sigma) {
  if (o.has_cached) {
    o.has_cached = false;
    return o.cached_value * sigma + mu;
  }
  double x, y, r2;
  do {
    const double u1 = uniform01(g);
    const double u2 = uniform01(g);
    x = 2.0 * u1 - 1.0;
    y = 2.0 * u2 - 1.0;
    r2 = x * x + y * y;
  } while (r2 > 1.0 || r2 == 0.0);
  const double f = std::sqrt((std::log(r2) * -2.0) / r2);
  o.cached_value = x * f;
  o.has_cached = true;
  return (f * y) * sigma + mu;
}

gamma_variate make_gamma(double shape, double scale) {
  gamma_variate o;
  o.shape = shape;
  o.scale = scale;
  o.shape_used = shape < 1.0 ? shape + 1.0 : shape;
  o.inv_sqrt_9d = 1.0 / std::sqrt((o.shape_used - 1.0 / 3.0) * 9.0);
  return o;
}

double draw(gamma_variate& o, mt19937& g) {
  const double d = o.shape_used - 1.0 / 3.0;
  double n, v, V;
  for (;;) {
    // Every test below is written so that a NaN takes the way out: a shape
    // below -2/3 makes d and inv_sqrt_9d NaN, and the draw must still end.
    do {
      n = draw(o.inner_normal, g, 0.0, 1.0);
      v = n * o.inv_sqrt_9d + 1.0;
    } while (v <= 0.0);
    V = v * (v * v);
    const double u = uniform01(g);
    if (u > 1.0 - (((n * 0.0331) * n) * n) * n) {
      const double log_u = std::log(u);
      const double log_V = std::log(V);
      if (log_u > ((1.0 - V) + log_V) * d + (0.5 * n) * n) continue;
    }
    break;
  }
  if (o.shape == o.shape_used) return (d * V) * o.scale;
  double u;
  do {
    u = uniform01(g);
  } while (u == 0.0);
  return ((d * std::pow(u, 1.0 / o.shape)) * V) * o.scale;
}

void sample_dirichlet_into(const double* alpha, double* out, arma::uword k,
                           mt19937& g) {
  double sum = 0.0;
  for (arma::uword i = 0; i < k; ++i) {
    gamma_variate gv = make_gamma(alpha[i], 1.0);
    out[i] = draw(gv, g);
    sum = sum + out[i];
  }
  if (sum > 0.0) {
    // A division by the sum, not a product with its reciprocal.
    for (arma::uword i = 0; i < k; ++i) out[i] = out[i] / sum;
  } else {
    // Also taken when the sum is NaN.
    for (arma::uword i = 0; i < k; ++i) out[i] = 1.0 / static_cast<double>(k);
  }
}

arma::vec sample_dirichlet(const arma::vec& alpha, mt19937& g) {
  arma::vec x(alpha.n_elem, arma::fill::zeros);
  sample_dirichlet_into(alpha.memptr(), x.memptr(), alpha.n_elem, g);
  return x;
}

std::uint32_t entropy_seed() {
  std::random_device source;
  return static_cast<std::uint32_t>(source());
}

}  // namespace vantorel
