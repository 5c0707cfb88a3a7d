/*
 * Combines the chains of one fit into pooled probabilities, hard assignments, traces and pointwise
 * statistics. Two renumberings are chained throughout: a chain's `order` links its stored columns
 * to its reference components, and its permutation links those to the pool's components.
 * Probabilities are read through sum_column, which adds the pending draw on the fly, so the
 * chains' matrices stay unmodified. check_chains has to come first, because the other functions
 * take their dimensions from chains[0]; check_alignment comes before anything that indexes through
 * `perms`.
 */
#include "float_model.h"

#include "pooling.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "summaries.h"

namespace vantorel {

namespace {

// Marked noreturn because the checks rely on not continuing past a refusal.
[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument(what);
}

arma::uword components_of(const chain_output& c) {
  return c.prob_sums->n_cols;
}

// Column of a chain's probability sums that holds each reference component.
std::vector<arma::uword> columns_of(const chain_output& c) {
  std::vector<arma::uword> column(c.order.size());
  for (arma::uword col = 0; col < c.order.size(); ++col) {
    // Inverts `order`, which maps column to component: order (2, 0, 1) gives column (1, 2, 0), so
    // component 2 is found in column 0.
    column[c.order[col]] = col;
  }
  return column;
}

// One column of a chain's probability sums, its pending draw included
// (chain_output.h).
struct sum_column {
  // Both pointers borrow from the chain's matrices, which must outlive this object. `current` is
  // null when the chain has no pending draw, and `pending` is then not used.
  const double* sums;
  const double* current;
  double pending;
  double operator[](arma::uword i) const {
    // The pending draw counts `pending` times: a sum of 4.5 with a current probability of 0.5 and
    // 3 pending gives 6.
    return current == nullptr ? sums[i] : sums[i] + current[i] * pending;
  }
};

sum_column column_sums(const chain_output& c, arma::uword col) {
  return sum_column{c.prob_sums->colptr(col),
                    c.prob_current == nullptr ? nullptr
                                              : c.prob_current->colptr(col),
                    c.pending};
}

// A chain's averaged probabilities, aligned to the pool: column j is the
// chain's reference component perm[j], each sum divided by the kept count
// as the samplers divide them (average_probabilities).
arma::mat aligned_probabilities(const chain_output& c,
                                const std::vector<arma::uword>& perm) {
  const arma::mat& sums = *c.prob_sums;
  const std::vector<arma::uword> column = columns_of(c);
  const double divisor = static_cast<double>(c.kept);
  arma::mat out(sums.n_rows, sums.n_cols);
  for (arma::uword j = 0; j < sums.n_cols; ++j) {
    // perm[j] names the chain's reference component and `column` finds where it is stored. Leaving
    // out either lookup would mix up components.
    const sum_column from = column_sums(c, column[perm[j]]);
    double* to = out.colptr(j);
    for (arma::uword i = 0; i < sums.n_rows; ++i) to[i] = from[i] / divisor;
  }
  return out;
}

}  // namespace

// Columns keep the chain's storage order and are not divided by the kept count, so `order` is
// still needed to interpret them.
arma::mat probability_sums(const chain_output& c) {
  arma::mat out(c.prob_sums->n_rows, c.prob_sums->n_cols);
  for (arma::uword j = 0; j < out.n_cols; ++j) {
    const sum_column from = column_sums(c, j);
    double* to = out.colptr(j);
    for (arma::uword i = 0; i < out.n_rows; ++i) to[i] = from[i];
  }
  return out;
}

void check_chains(const std::vector<chain_output>& chains) {
  if (chains.empty()) refuse("`chains` must hold at least one chain");
  const arma::mat& first = *chains[0].prob_sums;
  for (const chain_output& c : chains) {
    if (c.prob_sums->n_rows != first.n_rows ||
        c.prob_sums->n_cols != first.n_cols) {
      refuse("`chains` must be chains of one fit: they have different "
             "numbers of observations or components");
    }
  }
}

// Needs a non-empty `chains`, which check_chains ensures. The size test comes before
// is_permutation, since a valid permutation of fewer components would otherwise pass.
void check_alignment(const chain_alignment& perms,
                     const std::vector<chain_output>& chains) {
  const arma::uword k = components_of(chains[0]);
  if (perms.size() != chains.size()) {
    refuse("`perms` must have one row per chain (" +
           std::to_string(chains.size()) + ")");
  }
  for (const std::vector<arma::uword>& p : perms) {
    if (p.size() != k || !is_permutation(p)) {
      refuse("each row of `perms` must be a permutation of 1.." +
             std::to_string(k));
    }
  }
}

arma::mat pooled_probabilities(const std::vector<chain_output>& chains,
                               const chain_alignment& perms) {
  const arma::mat& first = *chains[0].prob_sums;
  arma::mat pooled(first.n_rows, first.n_cols, arma::fill::zeros);
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const std::vector<arma::uword> column = columns_of(chains[c]);
    // Each chain is divided by its own kept count, so chains weigh equally in the pool: one with
    // 100 kept iterations counts as much as one with 1000.
    const double divisor = static_cast<double>(chains[c].kept);
    for (arma::uword j = 0; j < pooled.n_cols; ++j) {
      const sum_column from = column_sums(chains[c], column[perms[c][j]]);
      double* to = pooled.colptr(j);
      for (arma::uword i = 0; i < pooled.n_rows; ++i) {
        to[i] += from[i] / divisor;
      }
    }
  }
  const double count = static_cast<double>(chains.size());
  pooled.for_each([count](double& v) { v = v / count; });
  return pooled;
}

// Takes no permutation, because its result is what the permutations are chosen from: each slice
// holds the agreement of every pair of pooled component j and chain component r.
arma::cube agreements(const std::vector<chain_output>& chains,
                      const arma::mat& probs) {
  const arma::uword k = components_of(chains[0]);
  if (probs.n_rows != chains[0].prob_sums->n_rows || probs.n_cols != k) {
    refuse("`probs` must be an n x K matrix of the chains' observations and "
           "components");
  }
  arma::cube out(k, k, chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const std::vector<arma::uword> column = columns_of(chains[c]);
    const double divisor = static_cast<double>(chains[c].kept);
    for (arma::uword r = 0; r < k; ++r) {
      // Only `order` is applied here, so r is the chain's own reference component. That is the
      // numbering the entries of `perms` use.
      const sum_column own = column_sums(chains[c], column[r]);
      for (arma::uword j = 0; j < k; ++j) {
        const double* pooled = probs.colptr(j);
        double sum = 0.0;
        for (arma::uword i = 0; i < probs.n_rows; ++i) {
          sum += pooled[i] * (own[i] / divisor);
        }
        out(j, r, c) = sum;
      }
    }
  }
  return out;
}

chain_assignments aligned_assignments(const std::vector<chain_output>& chains,
                                      const chain_alignment& perms) {
  const arma::uword n = chains[0].prob_sums->n_rows;
  chain_assignments out;
  out.group.set_size(n, chains.size());
  out.confidence.set_size(n, chains.size());
  arma::vec confidence;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    // One chain's n x K at a time.
    const labels group =
        hard_assignment(aligned_probabilities(chains[c], perms[c]), &confidence);
    out.group.col(c) = group;
    out.confidence.col(c) = confidence;
  }
  return out;
}

// Expects v to be in reference order already, so unlike the probabilities it needs no lookup
// through `order`.
arma::vec aligned(const arma::vec& v, const std::vector<arma::uword>& perm) {
  if (v.is_empty()) return v;
  arma::vec out(perm.size());
  for (arma::uword j = 0; j < perm.size(); ++j) out[j] = v[perm[j]];
  return out;
}

chain_trace aligned_trace(const chain_trace& t,
                          const std::vector<arma::uword>& perm) {
  const arma::uword k = perm.size();
  chain_trace out = t;
  for (std::size_t d = 0; d < t.iteration.size(); ++d) {
    // Draws are stored one after another with k values each: for k = 3, draw 2 starts at 6.
    // Reading from `t` while writing to its copy keeps a permuted value from being overwritten
    // before it is used.
    const std::size_t at = d * k;
    for (arma::uword j = 0; j < k; ++j) {
      out.weights[at + j] = t.weights[at + perm[j]];
      out.means[at + j] = t.means[at + perm[j]];
      out.sds[at + j] = t.sds[at + perm[j]];
    }
  }
  return out;
}

// Weighs chains by their number of recorded draws, unlike pooled_probabilities, and skips chains
// without any.
pooled_pointwise pool_pointwise(const std::vector<chain_output>& chains) {
  pooled_pointwise out;
  std::vector<const pointwise_sums*> used;
  for (const chain_output& c : chains) {
    if (c.pointwise->draws > 0) {
      used.push_back(c.pointwise);
      out.draws += c.pointwise->draws;
    }
  }
  if (out.draws == 0) return out;
  const arma::uword n = used[0]->density_sum.n_elem;
  const double total = static_cast<double>(out.draws);
  const double log_total = std::log(total);
  out.log_mean_density.set_size(n);
  out.mean_log_density.set_size(n);
  out.var_log_density.set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    // log of the density summed over every draw of every chain, by
    // log-sum-exp over the chains' own log sums.
    double top = -HUGE_VAL;
    for (const pointwise_sums* p : used) {
      const double v = log_sum_density(*p, i);
      // A NaN has to be let in explicitly, as it fails every comparison and would otherwise be
      // passed over.
      top = v > top || std::isnan(v) ? v : top;
      if (std::isnan(top)) break;
    }
    double log_sum = top;
    // An infinite top is already the answer, and subtracting it from itself would give NaN. For
    // log sums -1000 and -1001, s = 1 + exp(-1) and the result is about -999.69, though exp(-1000)
    // alone underflows to 0.
    if (std::isfinite(top)) {
      double s = 0.0;
      for (const pointwise_sums* p : used) {
        s += std::exp(log_sum_density(*p, i) - top);
      }
      log_sum = top + std::log(s);
    }
    out.log_mean_density[i] = log_sum - log_total;
    // Mean and variance of the log density from each chain's mean and sum
    // of squared deviations (Chan's pooled update).
    double mean = 0.0;
    for (const pointwise_sums* p : used) {
      mean += static_cast<double>(p->draws) * p->mean_log_density[i];
    }
    mean = mean / total;
    double spread = 0.0;
    for (const pointwise_sums* p : used) {
      const double d = p->mean_log_density[i] - mean;
      // Adds the spread within a chain to that of its mean around the pooled mean. Two chains of 2
      // draws with means 1 and 3 and no inner spread give 2 + 2 = 4, hence a variance of 4 / 3,
      // the same as for the draws 1, 1, 3, 3.
      spread += p->sq_dev_log_density[i] + static_cast<double>(p->draws) * d * d;
    }
    out.mean_log_density[i] = mean;
    out.var_log_density[i] = out.draws > 1 ? spread / (total - 1.0) : NAN;
  }
  return out;
}

}  // namespace vantorel
