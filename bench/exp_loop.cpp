// The reference cost: one exp() per argument, the results summed so that
// the calls cannot be dropped (independent calls: the cost of a call when
// several can overlap).  Kept in its own translation unit so the
// compiler sees neither the arguments nor the use of the sum.
#include <cmath>
#include <cstddef>

double exp_sum(const double* x, std::size_t n, long reps) {
  double s = 0.0;
  for (long r = 0; r < reps; ++r) {
    for (std::size_t i = 0; i < n; ++i) s += std::exp(x[i]);
  }
  return s;
}

// The same calls made one after the other: each argument waits for the
// previous result (the product is far below the argument's last bit, so the
// arguments stay those of exp_sum), which gives the latency of one call.
double exp_chain(const double* x, std::size_t n, long reps) {
  double s = 0.0;
  for (long r = 0; r < reps; ++r) {
    for (std::size_t i = 0; i < n; ++i) s = std::exp(x[i] - s * 1e-300);
  }
  return s;
}
