// Generators whose next outputs are chosen by the test, and a count of the
// outputs a step consumed.  MT19937's tempering is a bijection, so writing
// the untempered words into the state and pointing the generator at them
// makes it produce exactly those words.
#ifndef VANTOREL_TEST_FORCED_GENERATOR_H
#define VANTOREL_TEST_FORCED_GENERATOR_H

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "random.h"

namespace vantorel_test {

inline std::uint32_t untemper(std::uint32_t y) {
  y ^= y >> 18;
  y ^= (y << 15) & 0xEFC60000u;
  std::uint32_t x = y;
  for (int i = 0; i < 5; ++i) x = y ^ ((x << 7) & 0x9D2C5680u);
  y = x;
  x = y;
  for (int i = 0; i < 3; ++i) x = y ^ (x >> 11);
  return x;
}

inline vantorel::mt19937 seeded(std::uint32_t seed) {
  vantorel::mt19937 g;
  vantorel::seed_generator(g, seed);
  return g;
}

// A generator whose next outputs are `words`, followed by whatever a
// generator seeded with 1 holds in the later words.  Its `position` is the
// number of outputs consumed so far (while fewer than 624).
inline vantorel::mt19937 producing_words(const std::vector<std::uint32_t>& words) {
  if (words.size() > 600) throw std::length_error("too many forced words");
  vantorel::mt19937 g = seeded(1u);
  vantorel::regenerate(g);
  g.position = 0;
  for (std::size_t i = 0; i < words.size(); ++i) g.state[i] = untemper(words[i]);
  return g;
}

// The two outputs (low word first) from which uniform01 builds exactly u,
// for any double u in [0, 1).
inline void uniform_words(double u, std::vector<std::uint32_t>& out) {
  const std::uint64_t s =
      static_cast<std::uint64_t>(u * 18446744073709551616.0);
  out.push_back(static_cast<std::uint32_t>(s));
  out.push_back(static_cast<std::uint32_t>(s >> 32));
}

// A generator whose next uniform01 draws are `us`.
inline vantorel::mt19937 producing_uniforms(const std::vector<double>& us) {
  std::vector<std::uint32_t> words;
  for (double u : us) uniform_words(u, words);
  return producing_words(words);
}

inline bool same_state(const vantorel::mt19937& a, const vantorel::mt19937& b) {
  return a.position == b.position &&
         std::equal(a.state, a.state + 624, b.state);
}

// Number of outputs between two states of one generator (-1 past `limit`).
inline int outputs_between(const vantorel::mt19937& before,
                           const vantorel::mt19937& after, int limit = 100000) {
  vantorel::mt19937 g = before;
  for (int n = 0; n <= limit; ++n) {
    if (same_state(g, after)) return n;
    vantorel::next_output(g);
  }
  return -1;
}

}  // namespace vantorel_test

#endif
