// Random source of the samplers: a 32-bit Mersenne Twister and the draws
// built on it.  Every draw is written out here, down to the generator
// outputs it consumes and the order of its roundings, rather than taken
// from std::*_distribution, whose algorithms differ between standard
// libraries.
//
// What that buys: the generator's outputs, uniform01 and uniform_int are
// integer arithmetic and correctly rounded IEEE operations, so they are the
// same, bit for bit, on every platform.  The normal and gamma draws also
// call log, sqrt and pow, and the sweeps call log and exp; sqrt is correctly
// rounded everywhere, but log, exp and pow are not, and may differ in the
// last bit from one math library (or library version) to another.  A chain
// is therefore reproduced exactly wherever the same math library is used;
// elsewhere its numbers may differ in the last bits, and, rarely, a draw
// that sits on an acceptance boundary may go the other way, after which the
// chains part.  The shuffle of the initial labels is seeded from the
// operating system and differs from call to call in any case.
#ifndef VANTOREL_RANDOM_H
#define VANTOREL_RANDOM_H

#include <cstdint>

#include "arma_config.h"

namespace vantorel {

// MT19937 with 32-bit words.  A plain value owned by one sampler call.
struct mt19937 {
  std::uint32_t state[624];
  int position;
};

void seed_generator(mt19937& g, std::uint32_t seed);
// The seed of a call is a signed 32-bit value taken modulo 2^32.
inline void seed_generator(mt19937& g, std::int32_t seed) {
  seed_generator(g, static_cast<std::uint32_t>(seed));
}

void regenerate(mt19937& g);

inline std::uint32_t tempered(std::uint32_t w) {
  w ^= w >> 11;
  w ^= (w << 7) & 0x9D2C5680u;
  w ^= (w << 15) & 0xEFC60000u;
  w ^= w >> 18;
  return w;
}

inline std::uint32_t next_output(mt19937& g) {
  if (g.position >= 624) regenerate(g);
  return tempered(g.state[g.position++]);
}

// Uniform real in [0, 1) from two outputs, low word first.
inline double uniform_from(std::uint32_t low_word, std::uint32_t high_word) {
  const double low = static_cast<double>(low_word);
  const double high = static_cast<double>(high_word);
  // high * 2^32 is exact, so the sum is rounded once.
  const double u = (low + high * 4294967296.0) * (1.0 / 18446744073709551616.0);
  // Rounding can reach 1.0; the largest double below 1 keeps the range open.
  return u >= 1.0 ? 1.0 - 1.0 / 9007199254740992.0 : u;
}

inline double uniform01(mt19937& g) {
  const std::uint32_t low = next_output(g);
  return uniform_from(low, next_output(g));
}

// n successive uniform01 draws, taken from the state a stretch at a time
// rather than checking for regeneration at every output.
void uniforms_into(mt19937& g, double* out, arma::uword n);

// Uniform integer in [a, b] (a <= b) by multiply-and-reject on 32-bit outputs.
inline std::int32_t uniform_int(mt19937& g, std::int32_t a, std::int32_t b) {
  const std::uint32_t ua = static_cast<std::uint32_t>(a);
  const std::uint32_t span = static_cast<std::uint32_t>(b) - ua;
  if (span == 0xFFFFFFFFu) {
    return static_cast<std::int32_t>(ua + next_output(g));
  }
  const std::uint32_t r = span + 1u;
  std::uint64_t p = static_cast<std::uint64_t>(next_output(g)) * r;
  std::uint32_t low = static_cast<std::uint32_t>(p);
  if (low < r) {
    const std::uint32_t threshold = (0u - r) % r;
    while (low < threshold) {
      p = static_cast<std::uint64_t>(next_output(g)) * r;
      low = static_cast<std::uint32_t>(p);
    }
  }
  return static_cast<std::int32_t>(ua + static_cast<std::uint32_t>(p >> 32));
}

// Normal variate by the polar method; the second value of each pair is kept
// for the next draw, so every other draw consumes no generator output.
// The samplers always draw with mean 0 and sd 1; the cached value is
// stored unscaled and scaled by the call that returns it.
struct normal_variate {
  double cached_value = 0.0;
  bool has_cached = false;
};

double draw(normal_variate& o, mt19937& g, double mu, double sigma);

// Gamma variate by Marsaglia and Tsang's method; shapes below 1 are boosted
// by one and corrected with a power of a uniform.
struct gamma_variate {
  double shape;
  double scale;
  double shape_used;
  double inv_sqrt_9d;
  normal_variate inner_normal;
};

gamma_variate make_gamma(double shape, double scale);
double draw(gamma_variate& o, mt19937& g);

// Dirichlet vector: one gamma draw per concentration, in element order,
// normalised by their sum.  `out` must have the size of `alpha`.
void sample_dirichlet_into(const double* alpha, double* out, arma::uword k,
                           mt19937& g);
arma::vec sample_dirichlet(const arma::vec& alpha, mt19937& g);

// One value from the operating system's nondeterministic source.
std::uint32_t entropy_seed();

}  // namespace vantorel

#endif
