/*
 * Turns the R values a routine receives into C++ values, or ends the call with a classed R error.
 * Each converter checks type and shape first, which is what makes the raw read of the R vector
 * after it valid, and then checks the value. Failures leave through refuse() or directly through
 * abort_classed(); neither returns, so the code after a check can rely on it having passed. The
 * converters share no state and can be called in any order.
 */
#include "float_model.h"

#include "r_arguments.h"

#include <cmath>
#include <cstdio>

#include "r_conditions.h"
#include "sample_sd.h"

namespace vantorel {

namespace {

// A single number (or NA) of the right kind has a wrong value; anything
// else is of the wrong type, as the R checkers decide (number_fault()).
bool is_single(SEXP x) {
  // A factor of length one or a 1 x 1 matrix is not single here: a class or dimensions make it the
  // wrong type whatever it holds.
  return !Rf_isObject(x) && Rf_getAttrib(x, R_DimSymbol) == R_NilValue &&
         Rf_xlength(x) == 1;
}

bool is_single_number(SEXP x) {
  return is_single(x) && (TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP);
}

std::string bound_text(double v) {
  // NaN and the infinities are spelled out as R prints them, since the C library's own spelling
  // can differ by platform.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

[[noreturn]] void refuse(SEXP x, const char* name, const std::string& what,
                         bool of_type) {
  abort_classed(of_type ? "type" : "value",
                std::string("`") + name + "` must be " + what + ", not " +
                    describe_value(x) + ".");
}

}  // namespace

std::int32_t whole_argument(SEXP x, const char* name, double lower,
                            double upper) {
  const std::string what = "a whole number from " + bound_text(lower) +
                           " to " + bound_text(upper);
  // A bare NA in R is logical, not numeric. It still counts as single here, so it is refused as a
  // bad value, while TRUE is refused as a bad type.
  const bool single = is_single_number(x) ||
                      (is_single(x) && TYPEOF(x) == LGLSXP &&
                       LOGICAL(x)[0] == NA_LOGICAL);
  if (!is_single_number(x)) refuse(x, name, what, !single);
  double v;
  if (TYPEOF(x) == INTSXP) {
    // NA_INTEGER is stored as the smallest int, so without this test it would be taken for an
    // ordinary negative number.
    if (INTEGER(x)[0] == NA_INTEGER) refuse(x, name, what, false);
    v = INTEGER(x)[0];
  } else {
    v = REAL(x)[0];
  }
  // Written so that a NaN fails.
  if (!(v >= lower && v <= upper && v == std::floor(v))) {
    refuse(x, name, what, false);
  }
  // The cast is exact because v is whole and in range, provided the caller keeps both bounds
  // within 32 bits.
  return static_cast<std::int32_t>(v);
}

bool flag_argument(SEXP x, const char* name) {
  if (!is_single(x) || TYPEOF(x) != LGLSXP) {
    refuse(x, name, "TRUE or FALSE", true);
  }
  const int v = LOGICAL(x)[0];
  // NA_LOGICAL is a nonzero int and would otherwise come back as true.
  if (v == NA_LOGICAL) refuse(x, name, "TRUE or FALSE", false);
  return v != 0;
}

double real_argument(SEXP x, const char* name, bool positive, double upper) {
  // An infinite upper bound is left out of the text; with positive set and an upper of 10 it reads
  // "a finite number above 0 and at most 10".
  const std::string what =
      std::string(positive ? "a finite number above 0" : "a finite number") +
      (upper < HUGE_VAL ? " and at most " + bound_text(upper) : "");
  if (!is_single_number(x)) {
    const bool na = is_single(x) && TYPEOF(x) == LGLSXP &&
                    LOGICAL(x)[0] == NA_LOGICAL;
    refuse(x, name, what, !na);
  }
  double v;
  if (TYPEOF(x) == INTSXP) {
    if (INTEGER(x)[0] == NA_INTEGER) refuse(x, name, what, false);
    v = INTEGER(x)[0];
  } else {
    v = REAL(x)[0];
  }
  if (!std::isfinite(v) || (positive && !(v > 0.0)) || v > upper) {
    refuse(x, name, what, false);
  }
  return v;
}

std::string choice_argument(SEXP x, const char* name,
                            const std::vector<std::string>& choices) {
  std::string what;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    what += (i == 0 ? "" : " or ") + ("\"" + choices[i] + "\"");
  }
  if (!is_single(x) || TYPEOF(x) != STRSXP) refuse(x, name, what, true);
  SEXP s = STRING_ELT(x, 0);
  // The characters behind NA_STRING are "NA", so without this test a missing value would match a
  // choice spelled that way.
  if (s != NA_STRING) {
    for (const std::string& c : choices) {
      if (c == CHAR(s)) return c;
    }
  }
  refuse(x, name, what, false);
}

arma::vec data_argument(SEXP x, const char* name, bool spread) {
  if (TYPEOF(x) != REALSXP || Rf_isObject(x) ||
      Rf_getAttrib(x, R_DimSymbol) != R_NilValue) {
    refuse(x, name, "a double vector", true);
  }
  const R_xlen_t n = Rf_xlength(x);
  if (n == 0) refuse(x, name, "a double vector of at least one value", false);
  // Keeps the length within 32 bits, so the cast for sample_sd() below cannot truncate it.
  if (n > 2147483647) {
    refuse(x, name, "a double vector of at most 2147483647 values", false);
  }
  const double* v = REAL(x);
  for (R_xlen_t i = 0; i < n; ++i) {
    // ISNA separates NA from other NaNs, which bound_text() cannot do. The reported position
    // counts from 1, as in R.
    if (!std::isfinite(v[i])) {
      abort_classed("value", std::string("`") + name +
                                 "` must hold finite values only, not " +
                                 (ISNA(v[i]) ? std::string("NA")
                                             : bound_text(v[i])) +
                                 " at position " + std::to_string(i + 1) +
                                 ".");
    }
  }
  if (spread) {
    const double sd = sample_sd(v, static_cast<std::uint32_t>(n));
    // A single value or a constant vector has deviation 0 and is refused, as are finite values so
    // large that their squares overflow. The negated form also catches NaN.
    if (!(sd > 0.0 && std::isfinite(sd))) {
      abort_classed(
          "value", std::string("`") + name +
                       "` must have a positive, finite standard deviation "
                       "(a chain's initial sds are multiples of it), not " +
                       bound_text(sd) + ".");
    }
  }
  // This constructor copies by default, so the result does not alias the R vector and the
  // const_cast leads to no write.
  return arma::vec(const_cast<double*>(v), static_cast<arma::uword>(n));
}

arma::mat matrix_argument(SEXP x, const char* name) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  // Without a dim attribute the length is 0, so plain vectors fail this test too.
  if (TYPEOF(x) != REALSXP || Rf_isObject(x) || Rf_length(dim) != 2) {
    refuse(x, name, "a matrix of doubles", true);
  }
  // Both sides store columns one after another, so the elements are copied without reordering.
  return arma::mat(REAL(x), INTEGER(dim)[0], INTEGER(dim)[1]);
}

}  // namespace vantorel
