#include "float_model.h"

#include "marginal_pass.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "lane_math.h"

namespace vantorel {

namespace {

constexpr arma::uword block_lanes = pass_block / lane_count;

// Everything one span of a pass reads and writes.
struct span_args {
  const double* y;
  arma::uword first, end, n, k;
  const double* mean;
  const double* inv_sd;
  const double* offset;
  double* block;     // K x pass_block
  double* distance;  // K x pass_block
  double* partial;   // 1 + 3K
  double* resp;
  double* log_density;
};

template <class D>
VANTOREL_LANE_INLINE double lane_total(const D& v) {
  return (lane(v, 0) + lane(v, 1)) + (lane(v, 2) + lane(v, 3));
}

// Stores the lanes of v that stand for observations (i < n).
template <class D>
VANTOREL_LANE_INLINE void store_valid(double* to, const D& v, arma::uword i,
                                      arma::uword n) {
  if (i + lane_count <= n) {
    store_lanes(to + i, v);
  } else {
    for (arma::uword j = 0; i + j < n; ++j) to[i + j] = lane(v, j);
  }
}

// One span: blocks of pass_block observations, in three sweeps over the
// block that each vectorise (scores and their maximum; exponentials and
// their sum; responsibilities and sums), so the exponentials of all
// components of a block are independent work.
template <class D, bool Moments, bool Resp, bool LogDensity>
VANTOREL_LANE_INLINE void span_pass(const span_args& a) {
  using lanes = D;
  const arma::uword k = a.k;
  lanes log_lik_max = splat<D>(0.0), log_lik_sum = splat<D>(0.0);
  // Lane accumulators of count, first and second for each component,
  // kept in the partial's tail between blocks.
  lanes acc[3 * 64];
  lanes* accs = acc;
  // Above 21 components the accumulators live on the heap.  A vector of
  // lanes would not do: the lanes' alignment is lost as a template
  // argument, and the aligned loads of a misaligned AVX2 accumulator
  // fault.  So the bytes are allocated with room to align them to the
  // lanes' size (a vector type's natural alignment).
  std::vector<unsigned char> acc_bytes;
  if (3 * k > 64) {
    acc_bytes.resize((3 * k + 1) * sizeof(lanes));
    void* at = acc_bytes.data();
    std::size_t space = acc_bytes.size();
    at = std::align(sizeof(lanes), 3 * k * sizeof(lanes), at, space);
    accs = static_cast<lanes*>(at);
  }
  for (arma::uword c = 0; c < 3 * k; ++c) accs[c] = splat<D>(0.0);
  lanes lane_index;
  for (int j = 0; j < lane_count; ++j) {
    lane_traits<D>::at(lane_index, j) = static_cast<double>(j);
  }
  const lanes n_lanes = splat<D>(static_cast<double>(a.n));
  lanes top[block_lanes], sum[block_lanes], inv_sum[block_lanes];
  for (arma::uword start = a.first; start < a.end; start += pass_block) {
    const arma::uword len =
        a.end - start < pass_block ? a.end - start : pass_block;
    const arma::uword vecs = (len + lane_count - 1) / lane_count;
    const double* yb = a.y + start;
    for (arma::uword v = 0; v < vecs; ++v) top[v] = splat<D>(-HUGE_VAL);
    for (arma::uword c = 0; c < k; ++c) {
      const lanes mc = splat<D>(a.mean[c]), ic = splat<D>(a.inv_sd[c]);
      const lanes oc = splat<D>(a.offset[c]);
      double* score = a.block + c * pass_block;
      double* dist = a.distance + c * pass_block;
      for (arma::uword v = 0; v < vecs; ++v) {
        const lanes d = (load_lanes<D>(yb + v * lane_count) - mc) * ic;
        const lanes l = oc - (d * d) * splat<D>(0.5);
        store_lanes(score + v * lane_count, l);
        if (Moments) store_lanes(dist + v * lane_count, d);
        top[v] = max_lanes<D>(l, top[v]);
      }
    }
    for (arma::uword v = 0; v < vecs; ++v) sum[v] = splat<D>(0.0);
    for (arma::uword c = 0; c < k; ++c) {
      double* score = a.block + c * pass_block;
      for (arma::uword v = 0; v < vecs; ++v) {
        // The component with the largest score gives exp(0) = 1 exactly,
        // so every sum is at least 1 and its logarithm is safe.
        const lanes e = exp_lanes(load_lanes<D>(score + v * lane_count) - top[v]);
        store_lanes(score + v * lane_count, e);
        sum[v] += e;
      }
    }
    // The log-likelihood of the block: the maxima, plus the logarithm of
    // the product of the sums lane by lane (at most 16 factors in [1, K]
    // per lane, far from overflow), one logarithm per lane and block.
    // Padding lanes count as a maximum of 0 and a sum of 1.
    lanes product = splat<D>(1.0);
    for (arma::uword v = 0; v < vecs; ++v) {
      const auto real =
          (splat<D>(static_cast<double>(start + v * lane_count)) + lane_index) <
          n_lanes;
      log_lik_max += select_lanes<D>(real, top[v], splat<D>(0.0));
      product *= select_lanes<D>(real, sum[v], splat<D>(1.0));
      if (Moments || Resp) {
        // 0 in padding lanes, so their responsibilities are 0.
        inv_sum[v] = select_lanes<D>(real, splat<D>(1.0) / sum[v], splat<D>(0.0));
      }
    }
    log_lik_sum += log_lanes(product);
    if (Moments || Resp) {
      for (arma::uword c = 0; c < k; ++c) {
        const double* e = a.block + c * pass_block;
        const double* dist = a.distance + c * pass_block;
        lanes count = accs[3 * c], first = accs[3 * c + 1];
        lanes second = accs[3 * c + 2];
        for (arma::uword v = 0; v < vecs; ++v) {
          const lanes r = load_lanes<D>(e + v * lane_count) * inv_sum[v];
          if (Moments) {
            const lanes d = load_lanes<D>(dist + v * lane_count);
            const lanes rd = r * d;
            count += r;
            first += rd;
            second += rd * d;
          }
          if (Resp) {
            store_valid(a.resp + static_cast<std::size_t>(c) * a.n, r,
                        start + v * lane_count, a.n);
          }
        }
        accs[3 * c] = count;
        accs[3 * c + 1] = first;
        accs[3 * c + 2] = second;
      }
    }
    if (LogDensity) {
      for (arma::uword v = 0; v < vecs; ++v) {
        store_valid(a.log_density, top[v] + log_lanes(sum[v]),
                    start + v * lane_count, a.n);
      }
    }
  }
  a.partial[0] = lane_total(log_lik_max) + lane_total(log_lik_sum);
  for (arma::uword c = 0; c < k; ++c) {
    a.partial[1 + c] = Moments ? lane_total(accs[3 * c]) : 0.0;
    a.partial[1 + k + c] = Moments ? lane_total(accs[3 * c + 1]) : 0.0;
    a.partial[1 + 2 * k + c] = Moments ? lane_total(accs[3 * c + 2]) : 0.0;
  }
}

using span_function = void (*)(const span_args&);

template <bool M, bool R, bool L>
void span_generic(const span_args& a) {
  span_pass<quad_pair, M, R, L>(a);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANTOREL_AVX2_KERNEL 1
// The same source compiled for AVX2: the lanes fill one register instead
// of two, and the numbers stay the same since no instruction in it fuses
// or reorders operations.
template <bool M, bool R, bool L>
__attribute__((target("avx2"))) void span_avx2(const span_args& a) {
  span_pass<quad, M, R, L>(a);
}
#else
#define VANTOREL_AVX2_KERNEL 0
#endif


span_function pick(bool moments, bool resp, bool log_density, bool avx2) {
#if VANTOREL_AVX2_KERNEL
  if (avx2) {
    const int which = (moments ? 4 : 0) + (resp ? 2 : 0) + (log_density ? 1 : 0);
    switch (which) {
      case 0: return span_avx2<false, false, false>;
      case 1: return span_avx2<false, false, true>;
      case 2: return span_avx2<false, true, false>;
      case 3: return span_avx2<false, true, true>;
      case 4: return span_avx2<true, false, false>;
      case 5: return span_avx2<true, false, true>;
      case 6: return span_avx2<true, true, false>;
      default: return span_avx2<true, true, true>;
    }
  }
#else
  (void)avx2;
#endif
  const int which = (moments ? 4 : 0) + (resp ? 2 : 0) + (log_density ? 1 : 0);
  switch (which) {
    case 0: return span_generic<false, false, false>;
    case 1: return span_generic<false, false, true>;
    case 2: return span_generic<false, true, false>;
    case 3: return span_generic<false, true, true>;
    case 4: return span_generic<true, false, false>;
    case 5: return span_generic<true, false, true>;
    case 6: return span_generic<true, true, false>;
    default: return span_generic<true, true, true>;
  }
}

// Seconds of the fastest of a few passes of `f` over a synthetic span of
// observations (three components, log-likelihood only).
double fastest_pass_seconds(span_function f) {
  constexpr arma::uword n = pass_span;
  constexpr arma::uword k = 3;
  std::vector<double> y(n), block(k * pass_block), distance(k * pass_block),
      partial(1 + 3 * k);
  for (arma::uword i = 0; i < n; ++i) {
    y[i] = static_cast<double>(i % 97) / 16.0 - 3.0;
  }
  const double mean[k] = {-1.5, 0.0, 1.5}, inv_sd[k] = {1.0, 1.0, 1.0};
  const double offset[k] = {-1.0, -1.0, -1.0};
  span_args a{y.data(), 0, n, n, k, mean, inv_sd, offset, block.data(),
              distance.data(), partial.data(), nullptr, nullptr};
  double best = HUGE_VAL;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    f(a);
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
    best = t.count() < best ? t.count() : best;
  }
  return best;
}

// Whether the automatic choice takes the AVX2 kernel: where it can run and,
// timed once per process against the generic kernel, is not slower.  The
// two give the same numbers to the bit, so this decides speed only.  A CPU
// that reports AVX2 need not run it fast: on the 2-core AMD EPYC virtual
// machines where the package is benchmarked, the AVX2 kernel has run at
// 2.6 ns per observation and component on one day and at twice the generic
// kernel's time on another (17 against 9 ns, our own exp() likewise).
bool avx2_kernel_chosen() {
  static const bool chosen = [] {
    if (!avx2_kernel_available()) return false;
    return fastest_pass_seconds(pick(false, false, false, true)) <=
           fastest_pass_seconds(pick(false, false, false, false));
  }();
  return chosen;
}

}  // namespace

pass_data make_pass_data(const arma::vec& y) {
  pass_data d;
  d.n = y.n_elem;
  const arma::uword padded =
      (d.n + lane_count - 1) / lane_count * lane_count;
  d.y.assign(padded, d.n > 0 ? y[0] : 0.0);
  for (arma::uword i = 0; i < d.n; ++i) d.y[i] = y[i];
  return d;
}

pass_data subsample(const pass_data& data, arma::uword step) {
  // One observation from each stretch of `step`, at a position fixed by a
  // hash of the stretch's number: data in a periodic order (groups taking
  // turns) would otherwise give a subsample of one group.
  const arma::uword m = data.n / step;
  arma::vec y(m);
  for (arma::uword j = 0; j < m; ++j) {
    std::uint64_t h = static_cast<std::uint64_t>(j) + 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    h ^= h >> 31;
    y[j] = data.y[j * step + static_cast<arma::uword>(h % step)];
  }
  pass_data out = make_pass_data(y);
  out.likelihood_weight = data.likelihood_weight * static_cast<double>(data.n) /
                          static_cast<double>(out.n);
  return out;
}

bool avx2_kernel_available() {
#if VANTOREL_AVX2_KERNEL
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
#else
  return false;
#endif
}

void run_pass(const pass_data& data, const component_values& v,
              const pass_request& request, pass_work& work, pass_sums& out,
              pass_kernel kernel) {
  if (!v.valid) throw std::invalid_argument("pass: invalid component values");
  const arma::uword k = v.mean.size();
  const arma::uword n = data.n;
  const arma::uword spans = (n + pass_span - 1) / pass_span;
  const arma::uword width = 1 + 3 * k;
  work.block.resize(k * pass_block);
  work.distance.resize(k * pass_block);
  work.partial.resize(spans * width);
  const bool avx2 = kernel == pass_kernel::avx2 ||
                    (kernel == pass_kernel::automatic && avx2_kernel_chosen());
  if (kernel == pass_kernel::avx2 && !avx2_kernel_available()) {
    throw std::invalid_argument("pass: the AVX2 kernel cannot run here");
  }
  const span_function f = pick(request.moments, request.resp != nullptr,
                               request.log_density != nullptr, avx2);
  span_args a{data.y.data(), 0, 0, n, k, v.mean.data(), v.inv_sd.data(),
              v.offset.data(), work.block.data(), work.distance.data(),
              nullptr, request.resp, request.log_density};
  for (arma::uword s = 0; s < spans; ++s) {
    a.first = s * pass_span;
    a.end = a.first + pass_span < n ? a.first + pass_span : n;
    a.partial = work.partial.data() + s * width;
    f(a);
  }
  // The spans' totals in span order.
  out.count.assign(k, 0.0);
  out.first.assign(k, 0.0);
  out.second.assign(k, 0.0);
  double log_lik = 0.0;
  for (arma::uword s = 0; s < spans; ++s) {
    const double* p = work.partial.data() + s * width;
    log_lik += p[0];
    for (arma::uword c = 0; c < k; ++c) {
      out.count[c] += p[1 + c];
      out.first[c] += p[1 + k + c];
      out.second[c] += p[1 + 2 * k + c];
    }
  }
  out.log_lik = log_lik;
}

}  // namespace vantorel
