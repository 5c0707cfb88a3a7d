/*
 * Decides whether a saved chain state may be turned back into a chain, and stops at the first
 * thing wrong with a state_error that names the field. A checker object walks the field table in
 * order, testing presence, shape and range of each field. What a passed field reveals (kind, K,
 * iterations done) goes into a state_context, which sets the sizes and bounds for the fields after
 * it, so table order matters. Rules that tie several fields together run last, because they index
 * and cast values that the earlier passes have bounded. The free functions at the top hold the
 * scale limits and the iteration arithmetic those checks rest on.
 */
#include "float_model.h"

#include "chain_state_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "chain_state_fields.h"
#include "mixture_theta.h"
#include "model_constants.h"
#include "sample_sd.h"
#include "sampler_setup.h"

namespace vantorel {

// Returns an empty string when the data and initial means are on a usable scale, otherwise a
// phrase for the caller to build its message around. The tests are written as a negated "in
// range", so a NaN standard deviation fails as well, and constant data fails because its deviation
// is 0. mu_init needs at least one value, since its minimum and maximum are taken.
std::string scale_fault(const arma::vec& y, const arma::vec& mu_init) {
  const double sd = sample_sd(y.memptr(), static_cast<std::uint32_t>(y.n_elem));
  if (!(sd >= 1e-40 && sd <= 1e100)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3g", sd);
    return std::string("the standard deviation of y, ") + buf +
           ", is not from 1e-40 to 1e100";
  }
  // The largest |y - mu_init| over all pairs must lie between extremes, so two differences replace
  // a loop over every pair. With y from 0 to 10 and mu_init of -5 and 3, they are 10 - (-5) = 15
  // and 3 - 0 = 3, giving 15.
  const double widest = std::max(y.max() - mu_init.min(),
                                 mu_init.max() - y.min());
  // With the deviation at most 1e100, this keeps a difference at or below 1e140 and its square at
  // or below 1e280, inside the range of a double.
  if (!(widest <= 1e40 * sd)) {
    return "some |y - mu_init| is more than 1e40 standard deviations of y";
  }
  return "";
}

// Counts the iterations past burn-in among the first `done`, with a negative burn-in counted as
// none. With burnin 4, done 10 gives 6 (iterations 4 to 9, counted from 0) and done 3 gives 0, not
// a negative number.
std::int64_t kept_among(std::int32_t done, std::int32_t burnin) {
  const std::int64_t first = burnin > 0 ? burnin : 0;
  return done > first ? done - first : 0;
}

// The first kept iteration is recorded and then each thin-th one after it. For kept 10 and thin 3
// this is 9 / 3 + 1 = 4, the kept iterations 0, 3, 6 and 9. A thin of 0 or less means nothing is
// recorded, and testing it first also avoids the division by zero.
std::int64_t draws_among(std::int64_t kept, std::int32_t thin) {
  if (thin <= 0 || kept <= 0) return 0;
  return (kept - 1) / thin + 1;
}

namespace {

// Gives the short form of a number when that reads back as the same double, and 17 digits
// otherwise. 0.1 stays "0.1", but 0.1 + 0.2 would print as 0.3 with 15 digits, so it becomes
// 0.30000000000000004. Without this a message could say that a value is 0.3 and must be 0.3.
std::string number_text(double v) {
  if (std::isnan(v)) return "NA";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  if (std::strtod(buf, nullptr) != v) std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string count_text(std::int64_t v) { return std::to_string(v); }

// Whether `total` is `target` up to the rounding of summing `terms` values
// of magnitude at most max(|target|, 1): a first-order bound of (terms - 1)
// unit roundoffs, doubled.  A sum that an edit has changed by more than
// that is refused; a sum the chain itself made never is.
bool within_rounding(double total, double target, double terms) {
  const double scale = std::fabs(target) > 1.0 ? std::fabs(target) : 1.0;
  // 0x1p-52 is two unit roundoffs, which is the doubling. For a row of K = 3 weights, callers pass
  // 6 terms and a target of 1, so the tolerance is 8 * 2^-52, about 1.8e-15. A NaN total makes the
  // comparison below false and is therefore refused.
  const double tolerance = (terms + 2.0) * 0x1p-52 * scale;
  return std::fabs(total - target) <= tolerance;
}

// One pass over one snapshot. It keeps references to the data and the snapshot, so both must
// outlive it, and it fills ctx_ as it goes; a method that reads ctx_ gives a meaningful answer
// only after the field it depends on has been learned.
class checker {
 public:
  checker(const arma::vec& y, const chain_snapshot& s) : y_(y), s_(s) {
    // n comes from the data and not from the snapshot, so the per-observation fields are measured
    // against the y the chain will continue on.
    ctx_.n = y.n_elem;
  }

  // The order of the steps is part of the contract. Names come first, so that duplicates are
  // caught before values are read. Unknown names wait until the kind is known, and the invariants
  // wait until each field of that kind has the right type, shape and range.
  state_context run() {
    check_names();
    // The table has to list a field before those whose size or range depends on it: `method`
    // before fields of one kind, `mu_init` before other per-component fields, `burnin` and `thin`
    // before `done`, and `done` before the per-draw fields.
    for (const state_field& f : state_fields()) {
      // Until the method is known, only fields every chain has are read.
      if (kind_known_ && !(f.kinds & kind_bit_)) continue;
      check_field(f);
    }
    check_extra_names();
    check_invariants();
    return ctx_;
  }

 private:
  const arma::vec& y_;
  const chain_snapshot& s_;
  state_context ctx_;
  bool kind_known_ = false;
  // A mask tested against a field's `kinds`. It starts as the mask shared by the whole table and
  // is narrowed to a single kind's bit by learn() when it meets `method`.
  unsigned kind_bit_ = every_chain;

  // Never returns, so code after a failed test may rely on the condition holding. The field name
  // travels separately from the message, which lets a caller identify the field without parsing
  // text.
  [[noreturn]] static void refuse(const std::string& field,
                                  const std::string& what) {
    throw state_error(field, "chain state field `" + field + "` " + what);
  }

  // Meaningful only once `method` has been learned; before that ctx_.kind still has its initial
  // value.
  const char* kind_name() const { return chain_kind_of(ctx_.kind).method; }

  // ---- names ---------------------------------------------------------------

  void check_names() {
    std::set<std::string> seen;
    // The field map holds one value per name, so a repeated element can be noticed only in this
    // list of names as found.
    for (const std::string& name : s_.names) {
      if (name.empty()) {
        throw state_error("", "chain state has an element without a name");
      }
      if (!seen.insert(name).second) refuse(name, "appears more than once");
    }
  }

  void check_extra_names() {
    for (const std::string& name : s_.names) {
      const state_field* f = find_state_field(name);
      // Two different refusals: a name the table does not have at all, and a name that belongs to
      // another kind of chain. The second needs kind_bit_, which is why this pass follows the
      // field loop.
      if (f == nullptr) {
        refuse(name, std::string("is not a field of a chain state"));
      }
      if (!(f->kinds & kind_bit_)) {
        refuse(name, std::string("is not a field of a ") + kind_name() +
                         " chain's state");
      }
    }
  }

  // ---- one field -------------------------------------------------------------

  void check_field(const state_field& f) {
    const auto found = s_.fields.find(f.name);
    if (found == s_.fields.end()) {
      throw state_error(f.name, std::string("chain state has no field `") +
                                    f.name + "`");
    }
    const field_value& v = found->second;
    if (!v.fault.empty()) refuse(f.name, v.fault);
    // Shape comes before values, and learning comes last. A scalar is known to have exactly one
    // value by the time learn() reads element 0, and ctx_ takes in only values that passed their
    // own checks.
    check_shape(f, v);
    for (std::size_t i = 0; i < value_count(f, v); ++i) check_value(f, v, i);
    learn(f, v);
  }

  // Which of the three vectors holds the values depends on the field's type; whole, real and flag
  // fields share `numbers`.
  static std::size_t value_count(const state_field& f, const field_value& v) {
    switch (f.type) {
      case field_type::text: return v.texts.size();
      case field_type::words: return v.words.size();
      default: return v.numbers.size();
    }
  }

  // The number of values of a vector shape, or of rows of a matrix one.
  std::int64_t expected_length(field_shape shape) const {
    // Lengths follow from what has been learned so far. Parts that exist only after some event
    // have length 0 until then: the kept shapes until an iteration is kept, the started shapes
    // until the chain has started. A vector of 3 * k - 1 parameters has 5 values for K = 2.
    const std::int64_t n = static_cast<std::int64_t>(ctx_.n);
    const std::int64_t k = static_cast<std::int64_t>(ctx_.k);
    const bool kept = ctx_.kept > 0;
    switch (shape) {
      case field_shape::scalar: return 1;
      case field_shape::components: return k;
      case field_shape::observations:
      case field_shape::observations_by_components:
        return n;
      case field_shape::generator: return 624;
      case field_shape::draws:
      case field_shape::draws_by_components: return ctx_.draws;
      case field_shape::pointwise:
        return ctx_.pointwise && ctx_.draws > 0 ? n : 0;
      case field_shape::parameters:
      case field_shape::window_points:
        return 3 * k - 1;
      case field_shape::started_parameters:
      case field_shape::started_scale:
        return ctx_.started ? 3 * k - 1 : 0;
      case field_shape::kept_components: return kept ? k : 0;
      case field_shape::kept_probabilities:
        return ctx_.probabilities && kept ? n : 0;
      case field_shape::kept_pointwise:
        return ctx_.pointwise && ctx_.thin > 0 && kept ? n : 0;
      case field_shape::window: return ctx_.window;
      case field_shape::moves: return 6;
      case field_shape::notes:
      case field_shape::note_texts: return ctx_.notes;
    }
    return 0;
  }

  // The columns of a matrix shape.
  std::int64_t expected_columns(field_shape shape) const {
    switch (shape) {
      // This matrix is square, so it must be 0 by 0 before the chain starts and 3 K - 1 by 3 K - 1
      // afterwards. The window's matrix below takes its width from ctx_.window, so
      // `window_log_weights` has to be learned before it.
      case field_shape::started_scale: return expected_length(shape);
      case field_shape::window_points: return ctx_.window;
      default: return static_cast<std::int64_t>(ctx_.k);
    }
  }

  // A new matrix shape must be added here as well as to expected_length(); otherwise check_shape()
  // treats it as a vector and refuses it for having two dimensions.
  static bool is_matrix_shape(field_shape shape) {
    return shape == field_shape::observations_by_components ||
           shape == field_shape::draws_by_components ||
           shape == field_shape::started_scale ||
           shape == field_shape::kept_probabilities ||
           shape == field_shape::window_points;
  }

  static const char* matrix_meaning(field_shape shape) {
    switch (shape) {
      case field_shape::draws_by_components:
        return " (recorded draws x components)";
      case field_shape::started_scale:
        return " (coordinates of theta x coordinates, once started)";
      case field_shape::window_points:
        return " (coordinates of theta x proposals in the window)";
      default: return " (observations x components)";
    }
  }

  static const char* length_meaning(field_shape shape) {
    switch (shape) {
      case field_shape::components: return " (one per component)";
      case field_shape::observations: return " (one per observation)";
      case field_shape::draws: return " (one per recorded draw)";
      case field_shape::pointwise:
        return " (one per observation with pointwise sums over a draw, else "
               "none)";
      default: return "";
    }
  }

  void check_shape(const state_field& f, const field_value& v) const {
    const std::size_t count = value_count(f, v);
    if (is_matrix_shape(f.shape)) {
      const std::int64_t rows = expected_length(f.shape);
      const std::int64_t cols = expected_columns(f.shape);
      const std::string wanted = "a matrix of " + count_text(rows) +
                                 " rows and " + count_text(cols) +
                                 " columns" + matrix_meaning(f.shape);
      if (!v.matrix) {
        refuse(f.name, "is a vector of " + count_text(count) +
                           " values; it must be " + wanted);
      }
      // The dimensions must match even when a matrix is empty: with no recorded draws and K = 3, a
      // draws-by-components field has to be 0 by 3, and 0 by 0 is refused.
      if (static_cast<std::int64_t>(v.rows) != rows ||
          static_cast<std::int64_t>(v.cols) != cols) {
        refuse(f.name, "is a matrix of " + count_text(v.rows) +
                           " rows and " + count_text(v.cols) +
                           " columns; it must be " + wanted);
      }
      return;
    }
    if (v.matrix) {
      refuse(f.name, "is a matrix of " + count_text(v.rows) + " rows and " +
                         count_text(v.cols) + " columns; it must be " +
                         (f.shape == field_shape::scalar ? "a single value"
                                                         : "a vector"));
    }
    // As long as K is 0 any length from 1 up is accepted, because this field is the one that
    // defines K. Once learn() has stored it, later per-component fields take the exact comparison
    // at the end of this method.
    if (f.shape == field_shape::components && !kind_known_k()) {
      // mu_init sets K.
      if (count == 0) refuse(f.name, "has no values; it must have at least one");
      if (count > 2147483646u) refuse(f.name, "has more than 2147483646 values");
      return;
    }
    if (f.shape == field_shape::window || f.shape == field_shape::notes) {
      // These set their own length (W, M), bounded by the invariants.
      if (count > 2147483646u) refuse(f.name, "has more than 2147483646 values");
      return;
    }
    const std::int64_t wanted = expected_length(f.shape);
    if (static_cast<std::int64_t>(count) != wanted) {
      refuse(f.name, (f.shape == field_shape::scalar
                          ? "has " + count_text(count) +
                                " values; it must be a single value"
                          : "has " + count_text(count) +
                                " values; it must have " + count_text(wanted) +
                                length_meaning(f.shape)));
    }
  }

  bool kind_known_k() const { return ctx_.k > 0; }

  // Where a value is: nothing for a scalar, its position otherwise.
  std::string position(const state_field& f, const field_value& v,
                       std::size_t i) const {
    if (f.shape == field_shape::scalar) return "";
    if (v.matrix && v.rows > 0) {
      // Values are stored column by column, and positions are reported from 1 as R counts them.
      // With 3 rows, i = 4 gives row 4 % 3 + 1 = 2 and column 4 / 3 + 1 = 2. The test for rows
      // above 0 guards the division.
      return " at [" + count_text(i % v.rows + 1) + ", " +
             count_text(i / v.rows + 1) + "]";
    }
    return " at position " + count_text(i + 1);
  }

  void check_value(const state_field& f, const field_value& v, std::size_t i) {
    if (f.type == field_type::words) return;  // any word
    if (f.type == field_type::text) {
      check_text(f, v.texts[i]);
      return;
    }
    const double x = v.numbers[i];
    const std::string where = position(f, v, i);
    const std::string is = f.shape == field_shape::scalar
                               ? "is " + number_text(x)
                               : "has " + number_text(x) + where;
    if (f.type == field_type::flag) {
      // A missing flag is held as NaN, which differs from both 0 and 1, so it is refused here and
      // cannot be read as TRUE later.
      if (x != 0.0 && x != 1.0) refuse(f.name, is + "; it must be TRUE or FALSE");
      return;
    }
    // R's integers: -2^31 is its NA, so a state holding it could not be
    // exported again.
    if (f.type == field_type::whole &&
        !(x >= -2147483647.0 && x <= 2147483647.0 && x == std::floor(x))) {
      refuse(f.name, is + "; it must be a whole number from -2147483647 to "
                          "2147483647");
    }
    if (f.range == field_range::format) {
      if (x != state_format) {
        refuse(f.name,
               "is " + number_text(x) + ": the state was written by " +
                   "another version of Vantorel, and this version reads " +
                   "states of format " + std::to_string(state_format) +
                   " only (a state is not converted between formats); " +
                   "continue the fit with the version that made it, or fit " +
                   "again");
      }
      return;
    }
    const std::string fault = range_fault(f, x, i);
    if (!fault.empty()) refuse(f.name, is + "; it must be " + fault);
  }

  void check_text(const state_field& f, const std::string& t) {
    if (f.range == field_range::method) {
      // learn() dereferences the result of the same lookup without testing it, which this refusal
      // makes possible.
      if (find_chain_kind(t) == nullptr) {
        std::string methods;
        for (const chain_kind_entry& k : chain_kinds()) {
          methods += (methods.empty() ? "\"" : " or \"") +
                     std::string(k.method) + "\"";
        }
        refuse(f.name, "is \"" + t + "\"; it must be " + methods);
      }
      return;
    }
    // Only the form is tested here, and upper-case digits do not pass. Whether the key belongs to
    // this data is decided in check_invariants(), once mu_init is available to compute it from.
    // Text fields with other ranges accept any text.
    if (f.range == field_range::data_key) {
      bool hex = t.size() == 16;
      for (char ch : t) {
        hex = hex && ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
      }
      if (!hex) {
        refuse(f.name, "is \"" + t + "\"; it must be 16 hexadecimal digits");
      }
    }
  }

  // "" when x is in the field's range, otherwise what it must be.  Every
  // comparison is written so that a NaN fails it.
  std::string range_fault(const state_field& f, double x,
                          std::size_t i) const {
    // Both ends are included, and the message is built from the same bounds as the test, so the
    // two cannot drift apart. Wholeness is not tested here: 1.5 lies between 0 and 3, and is
    // refused only if the field's type is whole.
    auto between = [&](double lo, double hi, const std::string& what) {
      return x >= lo && x <= hi
                 ? std::string()
                 : "from " + number_text(lo) + " to " + number_text(hi) + what;
    };
    const double k = static_cast<double>(ctx_.k);
    const double kept = static_cast<double>(ctx_.kept);
    switch (f.range) {
      case field_range::format:
      case field_range::method:
      case field_range::data_key:
      case field_range::any:
        return "";
      case field_range::finite:
        return std::isfinite(x) ? "" : "finite";
      case field_range::positive:
        return std::isfinite(x) && x > 0.0 ? "" : "finite and above 0";
      case field_range::non_negative:
        return std::isfinite(x) && x >= 0.0 ? "" : "finite and 0 or more";
      case field_range::at_least_one:
        return std::isfinite(x) && x >= 1.0 ? "" : "finite and 1 or more";
      case field_range::up_to_n_iter:
        return between(0.0, ctx_.n_iter, " (`n_iter`)");
      case field_range::generator_position:
        return between(0.0, 624.0, "");
      case field_range::label:
        // Label numbering depends on the kind: with K = 3, a base of 1 allows 1 to 3 and a base of
        // 0 allows 0 to 2. check_weights_from_labels() uses labels as indices and relies on this
        // bound.
        return between(ctx_.base, ctx_.base + k - 1.0,
                       " (the labels of a " + std::string(kind_name()) +
                           " chain with " + count_text(ctx_.k) +
                           " components)");
      case field_range::component:
        return between(0.0, k - 1.0, " (a component)");
      case field_range::probability:
        return between(0.0, 1.0, "");
      case field_range::up_to_kept:
        return between(0.0, kept, " (the kept iterations run)");
      case field_range::up_to_switches:
        // A marginal chain sets its order at the start of its first kept
        // iteration and may change it at the end of that iteration.
        if (ctx_.kind == sampler_kind::marginal) {
          return between(0.0, kept, " (the kept iterations run)");
        }
        // The order can change only between kept iterations, so 5 of them allow at most 4
        // switches. The condition keeps the bound at 0, not -1, when nothing has been kept.
        return between(0.0, kept > 1.0 ? kept - 1.0 : 0.0,
                       " (the kept iterations run after the first)");
      case field_range::up_to_done:
        return between(0.0, ctx_.done, " (`done`)");
      case field_range::recorded_iteration: {
        // The one range that depends on the position: each draw has a single permitted iteration
        // number. With first_kept 100 and thin 5, the value at i = 2 must be 110.
        const double at = static_cast<double>(
            ctx_.first_kept + static_cast<std::int64_t>(i) * ctx_.thin);
        return x == at ? ""
                       : number_text(at) + " (draw " + count_text(i + 1) +
                             " of every " + count_text(ctx_.thin) +
                             "-th kept iteration from " +
                             count_text(ctx_.first_kept) + ")";
      }
      case field_range::non_empty:
        // A marginal chain counts the components with an expected count
        // of at least 1, which may be none of them.
        return between(ctx_.kind == sampler_kind::marginal ? 0.0 : 1.0, k,
                       " (components)");
      case field_range::pointwise_draws: {
        const double d = ctx_.pointwise ? static_cast<double>(ctx_.draws) : 0.0;
        return x == d ? ""
                      : number_text(d) + (ctx_.pointwise
                                              ? " (the recorded draws)"
                                              : " (no pointwise sums kept)");
      }
      case field_range::log_density:
        return between(-1e100, 1e4, " (a log density)");
      case field_range::scale_parameter:
        return x > 0.0 && x <= 1e100 ? "" : "above 0 and at most 1e100";
      case field_range::standard_deviation:
        return x > 0.0 && x <= 1e200 ? "" : "above 0 and at most 1e200";
      case field_range::normal_draw:
        return between(-100.0, 100.0, " (a standard normal draw)");
      case field_range::squared_deviations:
        return between(0.0, 1e250, "");
      case field_range::move_count:
        // Up to 2^53 a double holds every whole number exactly, so counters in this range can be
        // compared with == in check_marginal_state(). Wholeness is tested here because this range
        // reaches far beyond the limit of the whole type.
        return x >= 0.0 && x <= 0x1p53 && x == std::floor(x)
                   ? ""
                   : "a whole number from 0 to 2^53";
      case field_range::open_unit:
        return x > 0.0 && x < 1.0 ? "" : "above 0 and below 1";
      case field_range::log_weight:
        return !std::isnan(x) && x < HUGE_VAL
                   ? ""
                   : "a log weight (below Inf, -Inf for a density of 0)";
      case field_range::kept_run:
        return x == kept ? ""
                         : number_text(kept) + " (the kept iterations run)";
      case field_range::note_component:
        return between(-1.0, k - 1.0, " (a component, or -1)");
    }
    return "";
  }

  // What a field that passed tells about the fields after it.
  void learn(const state_field& f, const field_value& v) {
    // Fields are matched by name, so these strings must equal the table's. A field renamed only in
    // the table would still pass its checks but leave its part of ctx_ at the initial value, and
    // later sizes would be wrong.
    const std::string name = f.name;
    // The cast is exact for a field the table types as whole, since check_value() has then limited
    // it to 32-bit whole numbers. A field read this way needs that type in the table.
    auto whole = [&] { return static_cast<std::int32_t>(v.numbers[0]); };
    if (name == "method") {
      const chain_kind_entry& k = *find_chain_kind(v.texts[0]);
      ctx_.kind = k.kind;
      ctx_.base = k.label_base;
      kind_bit_ = k.bit;
      kind_known_ = true;
    } else if (name == "mu_init") {
      ctx_.k = v.numbers.size();
    } else if (name == "n_iter") {
      ctx_.n_iter = whole();
    } else if (name == "burnin") {
      ctx_.burnin = whole();
    } else if (name == "thin") {
      ctx_.thin = whole();
    } else if (name == "pointwise") {
      ctx_.pointwise = v.numbers[0] != 0.0;
    } else if (name == "align") {
      ctx_.align = v.numbers[0] != 0.0;
    } else if (name == "started") {
      ctx_.started = v.numbers[0] != 0.0;
    } else if (name == "probabilities") {
      ctx_.probabilities = v.numbers[0] != 0.0;
    } else if (name == "window_log_weights") {
      ctx_.window = static_cast<std::int64_t>(v.numbers.size());
    } else if (name == "mode_note_component") {
      ctx_.notes = static_cast<std::int64_t>(v.numbers.size());
    } else if (name == "done") {
      ctx_.done = whole();
      // Everything derived from the iteration count is set together. With burnin 100, thin 5 and
      // done 112, first_kept is 100, kept is 12 and draws is 11 / 5 + 1 = 3, for iterations 100,
      // 105 and 110.
      ctx_.first_kept = ctx_.burnin > 0 ? ctx_.burnin : 0;
      ctx_.kept = kept_among(ctx_.done, ctx_.burnin);
      ctx_.draws = draws_among(ctx_.kept, ctx_.thin);
    }
  }

  // ---- invariants ------------------------------------------------------------

  const field_value& value(const char* name) const {
    // Throws std::out_of_range, not state_error, for a field that is absent. Ask only for fields
    // that the chain's kind has, which is why the callers test the kind first.
    return s_.fields.at(name);
  }

  void check_invariants() {
    const arma::uword n = ctx_.n, k = ctx_.k;
    const bool mh = ctx_.kind == sampler_kind::metropolis;
    const bool dirichlet = ctx_.kind == sampler_kind::dirichlet;
    const bool marginal = ctx_.kind == sampler_kind::marginal;

    const std::vector<double>& mu_init = value("mu_init").numbers;
    // Compared before the other invariants, so that a state paired with the wrong data is reported
    // as such and not as some odd mean or deviation further down.
    if (value("data_key").texts[0] !=
        data_key(y_, arma::vec(mu_init))) {
      refuse("data_key",
             "does not match the data and `mu_init`: the state was taken "
             "from a chain on other data or other initial means");
    }

    const std::string scale = scale_fault(y_, arma::vec(mu_init));
    if (!scale.empty()) {
      refuse("mu_init", "is too far from the data's scale for a chain: " +
                            scale);
    }
    if (!marginal) check_means_and_sds(mh);

    // The comparison with n_iter comes first and short-circuits, so kept_count() is never called
    // with a burn-in above n_iter. A metropolis chain gets no such test: with a burn-in beyond its
    // iterations, kept_among() simply yields 0.
    if (dirichlet && !(ctx_.burnin <= ctx_.n_iter &&
                       parameter_record_fits(k, kept_count(ctx_.n_iter,
                                                           ctx_.burnin)))) {
      refuse("burnin",
             "is " + count_text(ctx_.burnin) + " with `n_iter` " +
                 count_text(ctx_.n_iter) + ": a Dirichlet chain keeps " +
                 "n_iter - burnin iterations, from 0 to what 32-bit sizes " +
                 "hold for its parameter record");
    }
    if (marginal && !(ctx_.burnin >= 0 && ctx_.burnin <= ctx_.n_iter)) {
      refuse("burnin", "is " + count_text(ctx_.burnin) + " with `n_iter` " +
                           count_text(ctx_.n_iter) + ": a marginal chain's " +
                           "warm-up is from 0 to n_iter iterations");
    }

    // The generator's recurrence runs on the top bit of word 0 and all of
    // words 1 to 623; when those are all zero it gives zeros for ever, and
    // a normal draw would wait for ever for a non-zero pair.
    const std::vector<std::uint32_t>& words = value("rng_state").words;
    // Only the top bit of word 0 counts: a state with word 0 equal to 1 and zeros elsewhere is
    // still refused. The loop ends at the first non-zero word.
    bool degenerate = (words[0] & 0x80000000u) == 0;
    for (std::size_t i = 1; degenerate && i < 624; ++i) {
      degenerate = words[i] == 0;
    }
    if (degenerate) refuse("rng_state", "is a generator state of zeros");

    if (!marginal) check_label_state(mh);

    const double kept = static_cast<double>(ctx_.kept);
    if (!mh && ctx_.kept == 0) {
      // Nothing is summed before the first kept iteration; a sum there
      // would stand in the first averages as a draw that was never made.
      for (const char* name : {"sum_mu", "sum_sigma"}) {
        for (double x : value(name).numbers) {
          if (x != 0.0) {
            refuse(name, "has " + number_text(x) + " with no kept " +
                             "iteration run; it must be 0");
          }
        }
      }
    }
    if (!mh) {
      for (const char* name : {"sum_weight", "sum_expected_weight"}) {
        if (marginal && std::string(name) == "sum_expected_weight") continue;
        double sum = 0.0;
        for (double x : value(name).numbers) sum += x;
        // Each kept iteration adds weights that sum to 1, so the total over the components is the
        // number of kept iterations. For 200 kept and K = 3 the tolerance is (206 + 2) * 2^-52 *
        // 200, about 9e-12.
        if (!within_rounding(sum, kept, kept + 2.0 * k)) {
          refuse(name, "sums to " + number_text(sum) + "; it must sum to " +
                           number_text(kept) +
                           " (the kept iterations run) within rounding");
        }
      }
    }

    const std::vector<double>& order = value("order").numbers;
    std::vector<bool> seen(k, false);
    for (arma::uword c = 0; c < k; ++c) {
      // The cast and the index into `seen` rely on the range check having limited each entry to 0
      // to K - 1. K entries in that range without a repeat form a permutation, so no separate test
      // for a missing one is needed. For K = 3, the order 2, 0, 1 passes with alignment on, and
      // only 0, 1, 2 passes with it off.
      const arma::uword r = static_cast<arma::uword>(order[c]);
      if (seen[r]) {
        refuse("order", "has " + number_text(order[c]) +
                            " twice; it must be a permutation of 0 to " +
                            count_text(k - 1));
      }
      seen[r] = true;
      if (!ctx_.align && r != c) {
        refuse("order", "is not 0 to " + count_text(k - 1) +
                            " in order, and a chain without alignment keeps " +
                            "its components' own order");
      }
    }

    const std::vector<double>& tw = value("trace_weights").numbers;
    const std::size_t draws = static_cast<std::size_t>(ctx_.draws);
    for (std::size_t d = 0; d < draws; ++d) {
      double row = 0.0;
      // The trace is stored by column with one row per draw, so the weights of draw d are `draws`
      // elements apart.
      for (arma::uword c = 0; c < k; ++c) row += tw[d + draws * c];
      if (!within_rounding(row, 1.0, 2.0 * k)) {
        refuse("trace_weights", "row " + count_text(d + 1) + " sums to " +
                                    number_text(row) +
                                    "; each draw's weights must sum to 1 "
                                    "within rounding");
      }
    }
    if (marginal) check_marginal_state();
  }

  // A marginal chain: its flags and counters agree with the iterations
  // run, its scale factor can be solved with, its draw is a valid mixture,
  // and its probability sums add up as the kept iterations do.
  void check_marginal_state() const {
    const arma::uword n = ctx_.n, k = ctx_.k;
    const std::int64_t d = 3 * static_cast<std::int64_t>(k) - 1;
    const double kept = static_cast<double>(ctx_.kept);
    // Warm-up iterations actually run. Burn-in is already known to lie from 0 to n_iter here, so
    // this and `kept` add up to `done`: with burnin 100, done 112 splits into 100 and 12, and done
    // 40 into 40 and 0.
    const std::int64_t warmup_run =
        ctx_.done < ctx_.burnin ? ctx_.done : ctx_.burnin;

    // `started` has already decided the expected size of the scale factor, so a flag that
    // disagrees with `done` would mean the wrong shape had been demanded.
    if (ctx_.started != (ctx_.done > 0)) {
      refuse("started", std::string("is ") +
                            (ctx_.started ? "TRUE" : "FALSE") + " with `done` " +
                            count_text(ctx_.done) + ": a marginal chain " +
                            "starts with its first iteration");
    }
    if (ctx_.started) {
      const std::vector<double>& l = value("chol").numbers;
      for (std::int64_t j = 0; j < d; ++j) {
        // The factor is stored by column, so row i of column j is at i + d * j. Solving with a
        // triangular factor divides by its diagonal, hence strictly above 0. With d = 5, a stray
        // value at index 10 is i = 0, j = 2 and is reported as [1, 3].
        const double diag = l[static_cast<std::size_t>(j + d * j)];
        if (!(diag > 0.0)) {
          refuse("chol", "has " + number_text(diag) + " at [" +
                             count_text(j + 1) + ", " + count_text(j + 1) +
                             "]; its diagonal must be above 0");
        }
        for (std::int64_t i = 0; i < j; ++i) {
          if (l[static_cast<std::size_t>(i + d * j)] != 0.0) {
            refuse("chol", "has a value above its diagonal at [" +
                               count_text(i + 1) + ", " + count_text(j + 1) +
                               "]; it must be lower-triangular");
          }
        }
      }
      // Range checks look at one coordinate at a time; whether the whole vector gives a mixture is
      // answered by converting it with values_of() and reading the `valid` flag.
      component_values values;
      vantorel::values_of(arma::vec(value("theta").numbers), k,
                value("sd_floor").numbers[0], values);
      if (!values.valid) {
        refuse("theta", "does not give valid weights, means and sds");
      }
    }

    // One independence move and walk_steps walk moves an iteration; the
    // Hamiltonian moves of kept iterations are hmc_moves each, as warm-up
    // fixed them.
    const std::vector<double>& proposed = value("moves_proposed").numbers;
    const std::vector<double>& accepted = value("moves_accepted").numbers;
    const double walk_steps = value("walk_steps").numbers[0];
    const double hmc_moves = value("hmc_moves").numbers[0];
    // For burnin 100, done 112 and walk_steps 2 the four counts are 100, 12, 200 and 24. Index 4,
    // the Hamiltonian moves of warm-up, has no count to be compared with, so the loop stops before
    // it and index 5 has its own test.
    const double expected[4] = {static_cast<double>(warmup_run), kept,
                                walk_steps * static_cast<double>(warmup_run),
                                walk_steps * kept};
    const char* move_names[6] = {"independence moves in warm-up",
                                 "independence moves kept",
                                 "random-walk moves in warm-up",
                                 "random-walk moves kept",
                                 "Hamiltonian moves in warm-up",
                                 "Hamiltonian moves kept"};
    for (int m = 0; m < 4; ++m) {
      if (proposed[m] != expected[m]) {
        refuse("moves_proposed",
               "has " + number_text(proposed[m]) + " at position " +
                   count_text(m + 1) + " (" + move_names[m] + "); it must be " +
                   number_text(expected[m]) + " for the iterations run");
      }
    }
    if (proposed[5] != hmc_moves * kept) {
      refuse("moves_proposed",
             "has " + number_text(proposed[5]) + " at position 6 (" +
                 move_names[5] + "); it must be hmc_moves times the kept " +
                 "iterations, " + number_text(hmc_moves * kept));
    }
    for (int m = 0; m < 6; ++m) {
      // Comes after the proposed counts have been confirmed, so that acceptances are measured
      // against numbers that already agree with the iterations run.
      if (!(accepted[m] <= proposed[m])) {
        refuse("moves_accepted",
               "has " + number_text(accepted[m]) + " at position " +
                   count_text(m + 1) + " (" + move_names[m] +
                   "); it must be at most the " + number_text(proposed[m]) +
                   " proposed");
      }
    }

    // The window holds warm-up proposals, at most one for each warm-up iteration run. This is the
    // upper bound for a length that check_shape() let the field set for itself.
    if (ctx_.window > warmup_run) {
      refuse("window_log_weights",
             "has " + count_text(ctx_.window) + " values; at most the " +
                 count_text(warmup_run) + " warm-up iterations run");
    }
    if (!(value("window_accepted").numbers[0] <=
          static_cast<double>(ctx_.window))) {
      refuse("window_accepted", "is above the " + count_text(ctx_.window) +
                                    " proposals in the window");
    }
    std::int64_t passed = 0;
    // A refit point counts as passed once the iteration with that number, counted from 0, has run.
    // With points at 20 and 50 and done 50, only the first counts, because 50 < 50 is false.
    for (std::int32_t p : refit_points(ctx_.burnin)) passed += p < ctx_.done;
    if (value("refits").numbers[0] != static_cast<double>(passed)) {
      refuse("refits", "is " + number_text(value("refits").numbers[0]) +
                           "; the chain has passed " + count_text(passed) +
                           " refit points of its warm-up");
    }
    if (!(value("hmc_adapt_count").numbers[0] <= proposed[4])) {
      refuse("hmc_adapt_count", "is above the " + number_text(proposed[4]) +
                                    " Hamiltonian moves of warm-up");
    }

    const double pending = value("pending").numbers[0];
    // `pending` is the number of kept iterations not yet added to prob_sum. The bound keeps kept -
    // pending from going negative: with 12 kept and 4 pending, each row of prob_sum must sum to 8,
    // while a row of prob_current must sum to 1.
    if (!(pending <= kept)) {
      refuse("pending", "is " + number_text(pending) + "; at most the " +
                            number_text(kept) + " kept iterations run");
    }
    if (ctx_.probabilities && ctx_.kept > 0) {
      const std::vector<double>& sum = value("prob_sum").numbers;
      const std::vector<double>& now = value("prob_current").numbers;
      const double summed = kept - pending;
      for (arma::uword i = 0; i < n; ++i) {
        double row = 0.0, current = 0.0;
        for (arma::uword c = 0; c < k; ++c) {
          row += sum[i + n * c];
          current += now[i + n * c];
        }
        if (!within_rounding(row, summed, summed + 2.0 * k)) {
          refuse("prob_sum", "row " + count_text(i + 1) + " sums to " +
                                 number_text(row) + "; it must sum to " +
                                 number_text(summed) +
                                 " (kept - pending) within rounding");
        }
        if (!within_rounding(current, 1.0, 2.0 * k)) {
          refuse("prob_current", "row " + count_text(i + 1) + " sums to " +
                                     number_text(current) +
                                     "; it must sum to 1 within rounding");
        }
      }
    }
  }

  // The labels' samplers: weights summing to 1, as the labels give them,
  // and probability sums whose rows each sum to the kept iterations.
  void check_label_state(bool mh) const {
    const arma::uword n = ctx_.n, k = ctx_.k;
    const double kept = static_cast<double>(ctx_.kept);
    const std::vector<double>& w = value("weights").numbers;
    double total = 0.0;
    for (double x : w) total += x;
    // Tested ahead of the comparison with the labels, and for a Dirichlet chain past its first
    // iteration it is the only rule here that ties the weights to one another.
    if (!within_rounding(total, 1.0, 2.0 * k)) {
      refuse("weights", "sums to " + number_text(total) +
                            "; it must sum to 1 within rounding");
    }
    check_weights_from_labels(mh);

    const std::vector<double>& p = value("z_prob_sum").numbers;
    for (arma::uword i = 0; i < n; ++i) {
      double row = 0.0;
      for (arma::uword c = 0; c < k; ++c) row += p[i + n * c];
      // Each kept iteration adds one set of membership probabilities to an observation's row, and
      // a set sums to 1. Before any iteration is kept the target is 0, and within_rounding() then
      // uses a scale of 1.
      if (!within_rounding(row, kept, kept + 2.0 * k)) {
        refuse("z_prob_sum", "row " + count_text(i + 1) + " sums to " +
                                 number_text(row) + "; it must sum to " +
                                 number_text(kept) +
                                 " (the kept iterations run) within rounding");
      }
    }
  }

  // A mean moves by steps its prior (sd 1 about its initial value) and the
  // data accept, so it stays within reach of both; a state with a mean
  // beyond would give sums of squares that overflow.  An sd is the initial
  // one (a multiple of sd(y), kept while a component has few members) or
  // drawn or set above the sampler's floor.
  void check_means_and_sds(bool mh) const {
    const double sd_y =
        sample_sd(y_.memptr(), static_cast<std::uint32_t>(y_.n_elem));
    const arma::vec mu(value("mu").numbers);
    const double widest = std::max(y_.max() - mu.min(), mu.max() - y_.min());
    // Ten times the reach allowed to the initial means in scale_fault(), since the means move away
    // from them. With sd(y) at most 1e100, a difference stays within 1e141 and its square within
    // 1e282, which a double can hold.
    if (!(widest <= 1e41 * sd_y)) {
      refuse("mu", "has a mean more than 1e41 standard deviations of y from "
                   "some observation, beyond the reach of its prior");
    }
    const double initial = (mh ? model::mh_initial_sd_factor
                               : model::dirichlet_initial_sd_factor) *
                           sd_y;
    const double floor = mh ? model::mh_sd_floor : model::dirichlet_sd_floor;
    const std::vector<double>& sigma = value("sigma").numbers;
    for (std::size_t c = 0; c < sigma.size(); ++c) {
      // The initial value is compared exactly, so the product above has to be formed just as the
      // chain forms it. It is allowed as a separate case because for data of small scale it may
      // lie below the floor. A NaN fails both tests and is refused.
      if (sigma[c] != initial && !(sigma[c] >= floor)) {
        refuse("sigma", "has " + number_text(sigma[c]) + " at position " +
                            count_text(c + 1) + "; a " + kind_name() +
                            " chain's sds are the initial " +
                            number_text(initial) + " or at least " +
                            number_text(floor));
      }
    }
  }

  // Before the first iteration every weight is 1 / K.  After it the MH
  // sampler's weights follow from the labels' counts, (count + 5) /
  // (n + 5 K), computed as its step computes them, so they must be equal
  // to the last bit.
  void check_weights_from_labels(bool mh) const {
    const std::vector<double>& w = value("weights").numbers;
    const arma::uword k = ctx_.k;
    if (ctx_.done == 0) {
      for (arma::uword c = 0; c < k; ++c) {
        if (w[c] != 1.0 / static_cast<double>(k)) {
          refuse("weights", "are not all 1 / K before the first iteration");
        }
      }
      return;
    }
    // Past the first iteration, a Dirichlet chain's weights are not a fixed function of the label
    // counts, so there is nothing to recompute for it.
    if (!mh) return;
    std::vector<double> counts(k, 0.0);
    for (double label : value("z").numbers) {
      // Metropolis labels run from 1 to K, so 1 is taken off to get an index. A label of 0 would
      // wrap around to a huge index; the range check on labels rules it out.
      counts[static_cast<arma::uword>(label) - 1] += 1.0;
    }
    const double total =
        static_cast<double>(k) * model::weight_pseudo_count +
        static_cast<double>(ctx_.n);
    for (arma::uword c = 0; c < k; ++c) {
      // The counts, the pseudo-count of 5 and the total are whole numbers held exactly, so the
      // division is the only step that rounds, and exact equality is a fair test. With n = 10, K =
      // 2 and counts 7 and 3, the weights are 12 / 20 = 0.6 and 8 / 20 = 0.4.
      if (w[c] != (counts[c] + model::weight_pseudo_count) / total) {
        refuse("weights", "has " + number_text(w[c]) + " at position " +
                              count_text(c + 1) +
                              "; a metropolis chain's weights are (count + " +
                              "5) / (n + 5 K) of its labels' counts");
      }
    }
  }
};

}  // namespace

// Returns the context gathered on the way, so the caller need not work out the kind, K and
// iteration counts again. A refusal leaves as a state_error and no context is returned. The
// checker lives only for this call, so its references to y and s do not outlast them.
state_context check_state(const arma::vec& y, const chain_snapshot& s) {
  return checker(y, s).run();
}

}  // namespace vantorel
