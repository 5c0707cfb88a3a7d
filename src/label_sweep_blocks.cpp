#include "float_model.h"

#include "label_sweep_blocks.h"

#include <algorithm>
#include <cmath>

#include "random.h"

namespace vantorel {
namespace sweep_blocks_detail {

namespace {

// The loops over a block below are vectorised; on CPUs with AVX2 a clone
// with registers of four doubles is chosen at load time.  The same
// operations on more lanes give the same numbers.  The choice is made by
// the dynamic loader's indirect functions, so the clones are made only for
// GCC on x86-64 with glibc (<cmath> defines __GLIBC__).
#if defined(__x86_64__) && defined(__GLIBC__) && \
    (defined(__GNUC__) && !defined(__clang__))
#define VANTOREL_WIDE_VECTORS \
  __attribute__((target_clones("avx2", "default")))
#else
#define VANTOREL_WIDE_VECTORS
#endif

// MH: (log w - (d / 2) d) - log sigma with d = (y - mu) / sigma.
VANTOREL_WIDE_VECTORS
void mh_data_scores(const double* __restrict y, const arma::vec& mu,
                    const arma::vec& sigma, const label_sweep_work& work,
                    double* __restrict out) {
  for (arma::uword c = 0; c < mu.n_elem; ++c, out += block) {
    const double m = mu[c], s = sigma[c];
    const double lw = work.log_weight[c], ls = work.log_sigma[c];
    for (arma::uword j = 0; j < block; ++j) {
      const double d = (y[j] - m) / s;
      out[j] = (lw - (d * 0.5) * d) - ls;
    }
  }
}

// Dirichlet: (d (-1/2)) d - log sigma.
VANTOREL_WIDE_VECTORS
void dirichlet_data_scores(const double* __restrict y, const arma::vec& mu,
                           const arma::vec& sigma,
                           const label_sweep_work& work,
                           double* __restrict out) {
  for (arma::uword c = 0; c < mu.n_elem; ++c, out += block) {
    const double m = mu[c], s = sigma[c], ls = work.log_sigma[c];
    for (arma::uword j = 0; j < block; ++j) {
      const double d = (y[j] - m) / s;
      out[j] = (d * -0.5) * d - ls;
    }
  }
}

// The block's observations, padded to a full block at the end of the data
// so that the loops over a block have a fixed length.
const double* block_values(const arma::vec& y, arma::uword first,
                           arma::uword len, label_sweep_work& work) {
  if (len == block) return y.memptr() + first;
  std::fill(work.tail.begin(), work.tail.end(), 0.0);
  std::copy(y.memptr() + first, y.memptr() + first + len, work.tail.begin());
  return work.tail.data();
}

}  // namespace

sweep_blocks::sweep_blocks(const label_sweep_task& t)
    : t_(t), n_(t.y.n_elem),
      share_(static_cast<double>(t.work.moved) / static_cast<double>(n_)),
      if_moved_(share_ < moved_share_limit),
      policy_{if_moved_, 0} {
  label_sweep_work& work = t.work;
  for (arma::uword c = 0; c < t.mu.n_elem; ++c) {
    if (t.weights != nullptr) work.log_weight[c] = std::log((*t.weights)[c]);
    work.log_sigma[c] = std::log(t.sigma[c]);
  }
}

sweep_blocks::~sweep_blocks() { t_.work.moved = policy_.moved; }

block_view sweep_blocks::next() {
  label_sweep_work& work = t_.work;
  const arma::uword first = first_;
  const arma::uword len = n_ - first < block ? n_ - first : block;
  first_ += len;
  const double* y = block_values(t_.y, first, len, work);
  double* data = work.data_score.data();
  if (t_.weights != nullptr) {
    mh_data_scores(y, t_.mu, t_.sigma, work, data);
  } else {
    dirichlet_data_scores(y, t_.mu, t_.sigma, work, data);
  }
  uniforms_into(t_.rng, work.uniforms.data(), len);
  return block_view{len,
                    data,
                    work.uniforms.data(),
                    t_.log_count_alpha != nullptr ? t_.log_count_alpha->data()
                                                  : nullptr,
                    t_.counts.data(),
                    t_.z.memptr() + first,
                    work.score.data(),
                    work.expo.data(),
                    work.run.data(),
                    t_.kept ? t_.z_prob_sum.memptr() + first : nullptr,
                    n_,
                    &policy_};
}

}  // namespace sweep_blocks_detail
}  // namespace vantorel
