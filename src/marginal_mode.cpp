#include "float_model.h"

#include "marginal_mode.h"

#include <cmath>
#include <stdexcept>

#include "lane_math.h"
#include "small_dense.h"

namespace vantorel {

double em_step(const pass_data& data, const mixture_prior& prior,
               arma::vec& theta, density_work& work) {
  const arma::uword k = prior.mean_centres.n_elem;
  pass_request moments;
  moments.moments = true;
  const double value = log_posterior(data, prior, theta, work, nullptr, moments);
  if (!std::isfinite(value)) return value;
  const component_values& v = work.values;
  const pass_sums& s = work.sums;
  const double n = static_cast<double>(data.n);
  const double alpha_total = prior.alpha * static_cast<double>(k);
  const double prior_precision = 1.0 / (prior.mean_sd * prior.mean_sd);
  const double sd_pseudo = prior.precision_shape * 2.0 + 1.0;
  std::vector<double> log_w(k);
  for (arma::uword c = 0; c < k; ++c) {
    // The mode in the softmax coordinates: counts plus alpha.
    log_w[c] = lane_log((s.count[c] + prior.alpha) / (n + alpha_total));
    const double sd = v.sd[c], mu = v.mean[c];
    const double precision = 1.0 / (sd * sd);
    const double sum_y = s.first[c] * sd + mu * s.count[c];
    const double mu_new =
        (sum_y * precision + prior.mean_centres[c] * prior_precision) /
        (s.count[c] * precision + prior_precision);
    const double shift = mu - mu_new;
    double ss = (s.second[c] * sd) * sd + 2.0 * shift * (s.first[c] * sd) +
                s.count[c] * (shift * shift);
    ss = ss > 0.0 ? ss : 0.0;
    const double sd_new = std::sqrt((ss + 2.0 * prior.precision_rate) /
                                    (s.count[c] + sd_pseudo));
    // The coordinates need an sd above the floor; an sd the data would put
    // on or under it sits just above.
    const double above = sd_new - prior.sd_floor;
    const double least = 1e-6 * (prior.sd_floor > 0.0 ? prior.sd_floor : 1.0);
    theta[mu_at(k) + c] = mu_new;
    theta[rho_at(k) + c] = lane_log(above > least ? above : least);
  }
  for (arma::uword c = 0; c + 1 < k; ++c) {
    theta[eta_at(k) + c] = log_w[c] - log_w[k - 1];
  }
  return value;
}

arma::mat hessian_at(const pass_data& data, const mixture_prior& prior,
                     const arma::vec& theta, const arma::vec& grad,
                     density_work& work, std::int32_t& passes) {
  const arma::uword d = theta.n_elem;
  arma::mat h(d, d);
  arma::vec up(d);
  for (arma::uword j = 0; j < d; ++j) {
    const double step = 1e-5 * (1.0 + std::fabs(theta[j]));
    arma::vec t = theta;
    t[j] = theta[j] + step;
    const double a = log_posterior(data, prior, t, work, &up);
    ++passes;
    if (!std::isfinite(a)) {
      h.fill(arma::datum::nan);
      return h;
    }
    // The step actually taken, after rounding theta + step.
    h.col(j) = (up - grad) / (t[j] - theta[j]);
  }
  for (arma::uword j = 0; j < d; ++j) {
    for (arma::uword i = 0; i < j; ++i) {
      const double m = 0.5 * (h(i, j) + h(j, i));
      h(i, j) = m;
      h(j, i) = m;
    }
  }
  return h;
}

namespace {

// -h plus the smallest multiple of the identity (from none, growing) that
// makes it positive definite; its Cholesky factor into l.  False when even
// a large shift fails (a Hessian that is not finite).
bool positive_part(const arma::mat& h, arma::mat& l, double& shift) {
  arma::mat a = -h;
  shift = 0.0;
  double scale = 0.0;
  for (arma::uword j = 0; j < a.n_rows; ++j) {
    scale = std::fabs(a(j, j)) > scale ? std::fabs(a(j, j)) : scale;
  }
  if (!std::isfinite(scale)) return false;
  if (scale == 0.0) scale = 1.0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    arma::mat b = a;
    b.diag() += shift;
    if (cholesky_lower(b, l)) return true;
    shift = shift == 0.0 ? 1e-10 * scale : shift * 10.0;
  }
  return false;
}

}  // namespace

namespace {

// EM steps, then Newton steps, from theta (in place) on the given data.
// Leaves the Hessian of the last Newton step (at theta when it converged)
// in h.  Returns the log posterior at theta.
double climb(const pass_data& data, const mixture_prior& prior,
             arma::vec& theta, density_work& work, const mode_options& options,
             std::int32_t max_em, mode_result& out, arma::mat& h) {
  double value = log_posterior(data, prior, theta, work);
  ++out.passes;
  if (!std::isfinite(value)) {
    throw std::invalid_argument(
        "start: the posterior density is zero at the starting values");
  }
  // Each EM step's pass gives the log posterior where it starts, so the
  // value of a step's result comes with the next step.
  arma::vec before = theta;
  double before_value = value;
  for (std::int32_t step = 0; step < max_em; ++step) {
    arma::vec next = theta;
    const double at = em_step(data, prior, next, work);
    ++out.passes;
    ++out.em_steps;
    if (step > 0) {
      if (!(at > before_value)) {
        theta = before;
        value = before_value;
        break;
      }
      const double gain = at - before_value;
      value = at;
      if (gain < options.em_tolerance) break;
    }
    before = theta;
    before_value = value;
    theta = next;
    if (step + 1 == max_em) value = log_posterior(data, prior, theta, work);
  }
  // Newton with a shifted Hessian where it is not negative definite, and
  // halving steps.
  arma::vec grad;
  arma::mat l;
  double shift = 0.0;
  log_posterior(data, prior, theta, work, &grad);
  ++out.passes;
  arma::vec next_grad;
  for (std::int32_t it = 0; it < options.max_newton; ++it) {
    h = hessian_at(data, prior, theta, grad, work, out.passes);
    ++out.newton_steps;
    if (!positive_part(h, l, shift)) break;
    const arma::vec step = solve_upper_t(l, solve_lower(l, grad));
    double decrement = 0.0;
    for (arma::uword j = 0; j < step.n_elem; ++j) decrement += grad[j] * step[j];
    // Converged: the log posterior would rise by less than 1e-8.
    if (!(decrement >= 2e-8)) break;
    double factor = 1.0;
    bool moved = false;
    for (int halving = 0; halving < 30; ++halving, factor *= 0.5) {
      const arma::vec next = theta + factor * step;
      const double next_value =
          log_posterior(data, prior, next, work, &next_grad);
      ++out.passes;
      if (next_value > value) {
        theta = next;
        value = next_value;
        grad = next_grad;
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  return value;
}

}  // namespace

mode_result find_mode(const pass_data& data, const mixture_prior& prior,
                      const arma::vec& start, density_work& work,
                      const mode_options& options) {
  const arma::uword k = prior.mean_centres.n_elem;
  mode_result out;
  arma::vec theta = start;
  arma::mat h;
  std::int32_t max_em = options.max_em;
  if (options.subsample_size > 0 && data.n > 2 * options.subsample_size) {
    const pass_data part = subsample(data, data.n / options.subsample_size);
    climb(part, prior, theta, work, options, max_em, out, h);
    max_em = 0;
  }
  const double value =
      climb(data, prior, theta, work, options, max_em, out, h);
  out.theta = theta;
  out.log_post = value;
  // The approximation at the mode.
  arma::mat l;
  double shift = 0.0;
  const bool finite = positive_part(h, l, shift);
  out.hessian_ok = finite && shift == 0.0;
  if (finite) {
    out.cov = inverse_from_cholesky(l);
  } else {
    out.cov = arma::eye(theta.n_elem, theta.n_elem);
    out.notes.push_back({-1, "the Hessian at the mode is not finite"});
  }
  if (finite && !out.hessian_ok) {
    out.notes.push_back(
        {-1, "the posterior is not locally normal at the mode"});
  }
  pass_request moments;
  moments.moments = true;
  log_posterior(data, prior, theta, work, nullptr, moments);
  ++out.passes;
  out.count = work.sums.count;
  const double sd_pseudo = prior.precision_shape * 2.0 + 1.0;
  for (arma::uword c = 0; c < k; ++c) {
    if (work.sums.count[c] < 1.0) {
      out.notes.push_back({static_cast<std::int32_t>(c),
                           "has less than one expected member at the mode"});
    }
    // The sd the component's members and its prior would give it without
    // the floor (the EM update); at or under the floor the component has
    // collapsed onto a point, and only the floor holds it.
    const double sd = work.values.sd[c];
    const double ss = (work.sums.second[c] * sd) * sd;
    const double free_var = (ss + 2.0 * prior.precision_rate) /
                            (work.sums.count[c] + sd_pseudo);
    if (prior.sd_floor > 0.0 && free_var <= prior.sd_floor * prior.sd_floor) {
      out.notes.push_back({static_cast<std::int32_t>(c),
                           "has collapsed onto its sd floor at the mode"});
    }
  }
  return out;
}

}  // namespace vantorel
