/*
 * Carries a chain's records and its saved state between the core and R lists. Going out, the trace
 * and the pointwise sums become R vectors and matrices, and a snapshot of the chain is written
 * field by field, in the R type that the field table gives. Coming back, the same table decides
 * how a list element is read; one that cannot be read leaves its reason in the field's fault text,
 * and restore_chain then gets the whole snapshot at once. The table and the state's rules are
 * exported as data frames.
 */
#include "float_model.h"

#include "chain_lists.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "chain_snapshot.h"
#include "chain_state_checks.h"
#include "chain_state_fields.h"
#include "r_conditions.h"

namespace vantorel {

namespace {

// draws x K matrix from draw-major K-vectors.
Rcpp::NumericMatrix by_draw(const std::vector<double>& v, arma::uword k) {
  // With no components the count is 0 instead of a division by zero. Otherwise 6 values with k = 2
  // make 3 draws.
  const arma::uword draws = k > 0 ? v.size() / k : 0;
  Rcpp::NumericMatrix m(static_cast<int>(draws), static_cast<int>(k));
  // The source holds one draw after another while R stores matrices by column, so the values are
  // placed one by one and not block copied: with k = 2, row 2, column 1 (from 0) is v[5].
  for (arma::uword d = 0; d < draws; ++d) {
    for (arma::uword c = 0; c < k; ++c) m(d, c) = v[d * k + c];
  }
  return m;
}

// ---- a field as an R value and back -------------------------------------------

SEXP r_value(const state_field& f, const field_value& v) {
  // The RObject keeps the new vector protected from R's garbage collector while the dim attribute
  // below is allocated.
  Rcpp::RObject out;
  switch (f.type) {
    case field_type::whole: {
      Rcpp::IntegerVector x(v.numbers.size());
      for (std::size_t i = 0; i < v.numbers.size(); ++i) {
        x[i] = static_cast<int>(v.numbers[i]);
      }
      out = x;
      break;
    }
    case field_type::real:
      out = Rcpp::NumericVector(v.numbers.begin(), v.numbers.end());
      break;
    case field_type::flag: {
      Rcpp::LogicalVector x(v.numbers.size());
      for (std::size_t i = 0; i < v.numbers.size(); ++i) {
        x[i] = v.numbers[i] != 0.0;
      }
      out = x;
      break;
    }
    case field_type::text:
      out = Rcpp::CharacterVector(v.texts.begin(), v.texts.end());
      break;
    case field_type::words: {
      // The generator's words as R integers, bit for bit (0x80000000 reads
      // as NA in R and comes back unchanged).
      Rcpp::IntegerVector x(v.words.size());
      for (std::size_t i = 0; i < v.words.size(); ++i) {
        std::int32_t w;
        std::memcpy(&w, &v.words[i], sizeof w);
        x[i] = w;
      }
      out = x;
      break;
    }
  }
  // Setting dim moves no values: R reads the vector column by column, so the field's numbers must
  // already be in that order.
  if (v.matrix) {
    out.attr("dim") = Rcpp::IntegerVector::create(static_cast<int>(v.rows),
                                                  static_cast<int>(v.cols));
  }
  return out;
}

// The phrase completes the fault message of field_of, after "it must be".
const char* type_wanted(field_type t) {
  switch (t) {
    case field_type::whole: return "whole numbers (an integer or double vector)";
    case field_type::real: return "a double vector";
    case field_type::flag: return "TRUE or FALSE (a logical vector)";
    case field_type::text: return "text (a character vector)";
    case field_type::words: return "generator words (an integer vector)";
  }
  return "";
}

// The values of element `x` as field `f` holds them, or why they cannot
// be read so.  No value is converted to another: a double that is not
// whole stays as it is, to be refused by the checks.
field_value field_of(const state_field& f, SEXP x) {
  field_value v;
  // Every refusal of a wrong type goes through here. It returns the value with its fault text set
  // and raises nothing, so the caller can go on to the remaining elements.
  auto fault = [&] {
    v.fault = "is " + describe_value(x) + "; it must be " +
              type_wanted(f.type);
    return v;
  };
  // A classed object can have a plain storage type: a factor is an INTSXP and a date usually a
  // REALSXP. Both would pass the type tests below, so they are refused first.
  if (Rf_isObject(x)) return fault();
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (dim != R_NilValue) {
    // Only two dimensions fit rows and cols; a one-dimensional or three-dimensional R array is
    // refused here.
    if (Rf_length(dim) != 2) {
      v.fault = "is " + describe_value(x) + "; it must be a vector or matrix";
      return v;
    }
    v.matrix = true;
    v.rows = static_cast<std::size_t>(INTEGER(dim)[0]);
    v.cols = static_cast<std::size_t>(INTEGER(dim)[1]);
  }
  const R_xlen_t n = Rf_xlength(x);
  switch (f.type) {
    case field_type::whole:
      if (TYPEOF(x) == INTSXP) {
        v.numbers.resize(n);
        for (R_xlen_t i = 0; i < n; ++i) {
          const int w = INTEGER(x)[i];
          // R's integer NA is the smallest 32-bit integer, which would otherwise read as the
          // ordinary number -2147483648. NaN keeps it recognisable as missing.
          v.numbers[i] = w == NA_INTEGER ? NAN : static_cast<double>(w);
        }
      } else if (TYPEOF(x) == REALSXP) {
        v.numbers.assign(REAL(x), REAL(x) + n);
      } else {
        return fault();
      }
      break;
    case field_type::real:
      if (TYPEOF(x) != REALSXP) return fault();
      v.numbers.assign(REAL(x), REAL(x) + n);
      break;
    case field_type::flag:
      if (TYPEOF(x) != LGLSXP) return fault();
      v.numbers.resize(n);
      for (R_xlen_t i = 0; i < n; ++i) {
        const int b = LOGICAL(x)[i];
        // NA_LOGICAL is a non-zero int, so it has to be tested before the truth value or it would
        // read as TRUE.
        v.numbers[i] = b == NA_LOGICAL ? NAN : (b ? 1.0 : 0.0);
      }
      break;
    case field_type::text:
      if (TYPEOF(x) != STRSXP) return fault();
      for (R_xlen_t i = 0; i < n; ++i) {
        SEXP s = STRING_ELT(x, i);
        if (s == NA_STRING) {
          // Positions are counted from 1 in the message, as R users count them.
          v.fault = "has NA at position " + std::to_string(i + 1) +
                    "; it must be text";
          return v;
        }
        v.texts.push_back(CHAR(s));
      }
      break;
    case field_type::words:
      if (TYPEOF(x) != INTSXP) return fault();
      v.words.resize(n);
      for (R_xlen_t i = 0; i < n; ++i) {
        const std::int32_t w = INTEGER(x)[i];
        // The words are copied as bits with no NA test, the inverse of r_value, because any 32-bit
        // pattern can be a generator word.
        std::memcpy(&v.words[i], &w, sizeof w);
      }
      break;
  }
  return v;
}

// Spells a bit mask of chain kinds as their method names, separated by single spaces and in the
// order of chain_kinds(); a mask of 0 gives empty text.
std::string kinds_text(unsigned kinds) {
  std::string out;
  for (const chain_kind_entry& k : chain_kinds()) {
    if (kinds & k.bit) out += (out.empty() ? "" : " ") + std::string(k.method);
  }
  return out;
}

}  // namespace

// The vectors in the trace hold k values per draw, so k must be the component count the trace was
// recorded with. Rows of the three matrices line up with the entries of iteration, log_lik and
// non_empty.
Rcpp::List trace_list(const chain_trace& t, arma::uword k) {
  return Rcpp::List::create(
      Rcpp::Named("iteration") =
          Rcpp::IntegerVector(t.iteration.begin(), t.iteration.end()),
      Rcpp::Named("weights") = by_draw(t.weights, k),
      Rcpp::Named("means") = by_draw(t.means, k),
      Rcpp::Named("sds") = by_draw(t.sds, k),
      Rcpp::Named("log_lik") =
          Rcpp::NumericVector(t.log_lik.begin(), t.log_lik.end()),
      Rcpp::Named("non_empty") =
          Rcpp::IntegerVector(t.non_empty.begin(), t.non_empty.end()));
}

Rcpp::List records_list(const chain& c) {
  // A marginal chain keeps its records in its own object.
  const bool marginal = c.kind == sampler_kind::marginal;
  const pointwise_sums& p = marginal ? c.marginal.pointwise : c.pointwise;
  const chain_trace& trace = marginal ? c.marginal.trace : c.trace;
  // Without pointwise draws the three vectors have length 0, so the loop neither reads the sums
  // nor takes the log of 0 draws.
  const arma::uword n = p.draws > 0 ? c.y.n_elem : 0;
  Rcpp::NumericVector log_mean(n), mean_log(n), var_log(n);
  const double draws = static_cast<double>(p.draws);
  for (arma::uword i = 0; i < n; ++i) {
    // The log of the average density is the log of the sum less the log of the count: densities
    // summing to 6 over 3 draws give log 6 - log 3 = log 2.
    log_mean[i] = log_sum_density(p, i) - std::log(draws);
    mean_log[i] = p.mean_log_density[i];
    // The sample variance divides by draws - 1, so a single draw has none and gives NA instead of
    // 0 / 0.
    var_log[i] = p.draws > 1 ? p.sq_dev_log_density[i] / (draws - 1.0)
                             : NA_REAL;
  }
  return Rcpp::List::create(
      Rcpp::Named("done") = c.done,
      Rcpp::Named("n_iter") = c.args.n_iter,
      Rcpp::Named("trace") = trace_list(trace, c.mu_init.n_elem),
      Rcpp::Named("reorderings") = c.reorderings,
      Rcpp::Named("pointwise") = Rcpp::List::create(
          Rcpp::Named("draws") = p.draws,
          Rcpp::Named("log_mean_density") = log_mean,
          Rcpp::Named("mean_log_density") = mean_log,
          Rcpp::Named("var_log_density") = var_log));
}

// Writes the fields in the snapshot's own order of names. Each of those names must be in the field
// table, since the entry found is dereferenced directly.
Rcpp::List state_list(const chain& c) {
  const chain_snapshot s = snapshot_of(c);
  Rcpp::List out(s.names.size());
  Rcpp::CharacterVector names(s.names.size());
  for (std::size_t i = 0; i < s.names.size(); ++i) {
    const state_field* f = find_state_field(s.names[i]);
    out[i] = r_value(*f, s.fields.at(s.names[i]));
    names[i] = s.names[i];
  }
  out.attr("names") = names;
  return out;
}

chain chain_from_list(const arma::vec& y, SEXP state) {
  if (TYPEOF(state) != VECSXP || Rf_isObject(state)) {
    abort_classed("type", "`state` must be a chain state (the list "
                          "exported from a chain), not " +
                              describe_value(state) + ".");
  }
  chain_snapshot s;
  SEXP names = Rf_getAttrib(state, R_NamesSymbol);
  for (R_xlen_t i = 0; i < Rf_xlength(state); ++i) {
    // A list without names, or with an NA name, gets empty keys here, so it goes through the same
    // checks as a list with wrong names.
    SEXP name = names == R_NilValue ? NA_STRING : STRING_ELT(names, i);
    const std::string key = name == NA_STRING ? "" : CHAR(name);
    // Each name is kept, even an unknown or repeated one, so that the restore sees the list as it
    // was given; values are read only for known fields.
    s.names.push_back(key);
    const state_field* f = find_state_field(key);
    // The first of duplicated names is read; duplicates are refused anyway.
    if (f != nullptr && s.fields.count(key) == 0) {
      s.fields[key] = field_of(*f, VECTOR_ELT(state, i));
    }
  }
  try {
    return restore_chain(y, s);
  } catch (const state_error& e) {
    // The error's field name goes along with its message, so the R condition can tell which
    // element was refused. Other exception types are not caught here.
    abort_classed("state", e.what(), e.field());
  }
}

// Describes the state format from the same tables that the export and the import use, so the
// description follows any change to them.
Rcpp::List state_layout_list() {
  const std::vector<state_field>& fields = state_fields();
  const std::size_t m = fields.size();
  Rcpp::CharacterVector name(m), type(m), shape(m), range(m), kinds(m),
      meaning(m);
  for (std::size_t i = 0; i < m; ++i) {
    name[i] = fields[i].name;
    type[i] = type_name(fields[i].type);
    shape[i] = shape_name(fields[i].shape);
    range[i] = range_name(fields[i].range);
    kinds[i] = kinds_text(fields[i].kinds);
    meaning[i] = fields[i].meaning;
  }
  const std::vector<state_invariant>& rules = state_invariants();
  Rcpp::CharacterVector rule_name(rules.size()), rule_field(rules.size()),
      rule_text(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    rule_name[i] = rules[i].name;
    rule_field[i] = rules[i].field;
    rule_text[i] = rules[i].rule;
  }
  return Rcpp::List::create(
      Rcpp::Named("format") = state_format,
      Rcpp::Named("fields") = Rcpp::DataFrame::create(
          Rcpp::Named("name") = name, Rcpp::Named("type") = type,
          Rcpp::Named("shape") = shape, Rcpp::Named("range") = range,
          Rcpp::Named("kinds") = kinds, Rcpp::Named("meaning") = meaning,
          Rcpp::Named("stringsAsFactors") = false),
      Rcpp::Named("invariants") = Rcpp::DataFrame::create(
          Rcpp::Named("name") = rule_name, Rcpp::Named("field") = rule_field,
          Rcpp::Named("rule") = rule_text,
          Rcpp::Named("stringsAsFactors") = false));
}

}  // namespace vantorel
