#include "float_model.h"

#include "summaries.h"

#include <cmath>
#include <vector>

namespace vantorel {

void average_probabilities(arma::mat& z_prob_sum, std::int32_t n_kept) {
  const double divisor = static_cast<double>(n_kept);
  double* p = z_prob_sum.memptr();
  for (arma::uword i = 0; i < z_prob_sum.n_elem; ++i) p[i] = p[i] / divisor;
}

labels hard_assignment(const arma::mat& z_probs, arma::vec* confidence) {
  const arma::uword n = z_probs.n_rows;
  const arma::uword k = z_probs.n_cols;
  arma::Col<std::int32_t> group(n);
  if (confidence != nullptr) confidence->set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    double best = z_probs.at(i, 0);
    arma::uword position = 0;
    for (arma::uword c = 1; c < k; ++c) {
      if (z_probs.at(i, c) > best) {
        position = c;
        best = z_probs.at(i, c);
      }
    }
    group[i] = static_cast<std::int32_t>(position + 1);
    if (confidence != nullptr) (*confidence)[i] = best;
  }
  return group;
}

namespace {

constexpr int max_bins = 20;

struct group_shape {
  arma::uword count = 0;
  double min = 0.0;
  double max = 0.0;
  double sum = 0.0;
  int bins = 0;
  double width = 0.0;
  arma::uword tally[max_bins] = {};
};

// Starts the histogram of a group once its range and size are known.
void set_bins(group_shape& g) {
  arma::uword bins = g.count / 5;
  if (bins > max_bins) bins = max_bins;
  if (bins < 3) bins = 3;
  g.bins = static_cast<int>(bins);
  g.width = (g.max - g.min) / static_cast<double>(g.bins);
  if (g.width < 1e-10) g.width = 0.1;
}

// A value is tallied in the bin its offset truncates to, unless the
// quotient is NaN or reaches the bin count: the group's largest value
// usually falls just outside.  Values never lie below the group minimum, so
// the quotient is NaN or non-negative.
void tally(group_shape& g, double v) {
  const double q = (v - g.min) / g.width;
  if (q >= 0.0 && q < static_cast<double>(g.bins)) {
    ++g.tally[static_cast<int>(q)];
  }
}

// Centre of the fullest bin; the lowest bin wins ties, bin 0 when nothing
// was tallied.
double mode_of(const group_shape& g) {
  arma::uword best = 0;
  int mode_bin = 0;
  for (int b = 0; b < g.bins; ++b) {
    if (g.tally[b] > best) {
      best = g.tally[b];
      mode_bin = b;
    }
  }
  return g.width * (mode_bin + 0.5) + g.min;
}

// Adds a value in collection order; min and max keep the first of equal
// values and skip NaN unless it comes first.
void add_value(group_shape& g, double v) {
  if (g.count == 0) {
    g.min = v;
    g.max = v;
  } else {
    if (v < g.min) g.min = v;
    if (g.max < v) g.max = v;
  }
  g.sum += v;
  ++g.count;
}

}  // namespace

double histogram_mode(const double* values, arma::uword count) {
  group_shape g;
  for (arma::uword i = 0; i < count; ++i) add_value(g, values[i]);
  set_bins(g);
  for (arma::uword i = 0; i < count; ++i) tally(g, values[i]);
  return mode_of(g);
}

component_statistics summarise_components(const arma::vec& y,
                                          const labels& groups, arma::uword k) {
  const arma::uword n = y.n_elem;
  std::vector<group_shape> shape(k);
  for (arma::uword i = 0; i < n; ++i) add_value(shape[groups[i] - 1], y[i]);
  for (group_shape& g : shape) {
    if (g.count > 0) set_bins(g);
  }
  for (arma::uword i = 0; i < n; ++i) tally(shape[groups[i] - 1], y[i]);

  component_statistics out;
  out.count.assign(k, 0);
  out.min.set_size(k);
  out.max.set_size(k);
  out.mean.set_size(k);
  out.mode.set_size(k);
  for (arma::uword c = 0; c < k; ++c) {
    const group_shape& g = shape[c];
    out.count[c] = g.count;
    if (g.count == 0) {
      out.min[c] = out.max[c] = out.mean[c] = out.mode[c] = NAN;
      continue;
    }
    out.min[c] = g.min;
    out.max[c] = g.max;
    out.mean[c] = g.sum / static_cast<double>(g.count);
    out.mode[c] = mode_of(g);
  }
  return out;
}

group_statistics per_observation(const labels& groups,
                                 const component_statistics& stats) {
  const arma::uword n = groups.n_elem;
  group_statistics out;
  out.assigned_group = groups;
  out.min_assigned.set_size(n);
  out.max_assigned.set_size(n);
  out.mean_assigned.set_size(n);
  out.mode_assigned.set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    const arma::uword c = static_cast<arma::uword>(groups[i] - 1);
    out.min_assigned[i] = stats.min[c];
    out.max_assigned[i] = stats.max[c];
    out.mean_assigned[i] = stats.mean[c];
    out.mode_assigned[i] = stats.mode[c];
  }
  return out;
}

group_statistics summarise_groups(const arma::vec& y, const labels& groups,
                                  arma::uword k) {
  return per_observation(groups, summarise_components(y, groups, k));
}

}  // namespace vantorel
