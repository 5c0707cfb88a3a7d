/*
 * Raises R errors from C++ and words the values that caused them. abort_classed() builds a
 * condition object and hands it to R's own stop(), so R handlers can select it by class.
 * describe_value() narrows a value down step by step, from NULL and functions through classed
 * objects, lists and arrays to plain vectors, and only a vector of length one reaches one_value().
 * The order of those tests decides the wording.
 */
#include "float_model.h"

#include "r_conditions.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vantorel {

void abort_classed(const std::string& kind, const std::string& message,
                   const std::string& field) {
  Rcpp::List condition =
      kind != "state"
          ? Rcpp::List::create(Rcpp::Named("message") = message,
                               Rcpp::Named("call") = R_NilValue)
          : Rcpp::List::create(Rcpp::Named("message") = message,
                               Rcpp::Named("call") = R_NilValue,
                               Rcpp::Named("field") = field);
  // The most specific class comes first; kind "type" gives "vantorel_error_type". Ending in
  // "error" and "condition" lets an ordinary tryCatch(error = ) catch it as well.
  condition.attr("class") = Rcpp::CharacterVector::create(
      "vantorel_error_" + kind, "vantorel_error", "error", "condition");
  // The Shield keeps the new call from being garbage collected during evaluation. Evaluating in
  // the base environment finds R's stop() even if the user has defined another.
  Rcpp::Shield<SEXP> call(Rf_lang2(Rf_install("stop"), condition));
  Rcpp::Rcpp_fast_eval(call, R_BaseEnv);
  throw std::logic_error(message);  // not reached: stop() does not return
}

namespace {

std::string type_word(SEXP x) {
  switch (TYPEOF(x)) {
    case REALSXP: return "double";
    case INTSXP: return "integer";
    case LGLSXP: return "logical";
    case STRSXP: return "character";
    case CPLXSXP: return "complex";
    case RAWSXP: return "raw";
    default: return Rf_type2char(TYPEOF(x));
  }
}

// "a double ...", "an integer ...".
std::string a_type(SEXP x) {
  const std::string t = type_word(x);
  const bool vowel = t[0] == 'a' || t[0] == 'e' || t[0] == 'i' ||
                     t[0] == 'o' || t[0] == 'u';
  return (vowel ? "an " : "a ") + t;
}

// Reads element 0 unconditionally, so x must not be empty.
std::string one_value(SEXP x) {
  char buf[40];
  switch (TYPEOF(x)) {
    case REALSXP: {
      const double v = REAL(x)[0];
      // NA is itself a NaN, so it has to be tested before isnan().
      if (ISNA(v)) return "NA";
      if (std::isnan(v)) return "NaN";
      if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
      std::snprintf(buf, sizeof buf, "%.15g", v);
      return buf;
    }
    case INTSXP: {
      const int v = INTEGER(x)[0];
      if (v == NA_INTEGER) return "NA";
      // The L suffix tells the integer 5L from the double 5 in a message.
      std::snprintf(buf, sizeof buf, "%dL", v);
      return buf;
    }
    case LGLSXP: {
      const int v = LOGICAL(x)[0];
      return v == NA_LOGICAL ? "NA" : (v ? "TRUE" : "FALSE");
    }
    case STRSXP: {
      SEXP s = STRING_ELT(x, 0);
      return s == NA_STRING ? "NA" : "\"" + std::string(CHAR(s)) + "\"";
    }
    default:
      return a_type(x) + " value";
  }
}

}  // namespace

std::string describe_value(SEXP x) {
  const int type = TYPEOF(x);
  if (type == NILSXP) return "NULL";
  if (type == CLOSXP || type == BUILTINSXP || type == SPECIALSXP) {
    return "a function";
  }
  const R_xlen_t n = Rf_xlength(x);
  // Comes before the list and vector tests, so a data frame reads as "a <data.frame> object of
  // length 3", counting its columns, and a factor is not shown as bare integer codes.
  if (Rf_isObject(x)) {
    SEXP klass = Rf_getAttrib(x, R_ClassSymbol);
    const std::string name = TYPEOF(klass) == STRSXP && Rf_length(klass) > 0
                                 ? CHAR(STRING_ELT(klass, 0))
                                 : "?";
    return "a <" + name + "> object of length " + std::to_string(n);
  }
  if (type == VECSXP) return "a list of length " + std::to_string(n);
  if (!Rf_isVectorAtomic(x)) return "an object of type " + type_word(x);
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  // Dimensions are looked at before the length, so a 1 x 1 matrix is described as a matrix and not
  // by its value, which shows why an argument check refused it.
  if (dim != R_NilValue && Rf_length(dim) == 2) {
    const int rows = INTEGER(dim)[0], cols = INTEGER(dim)[1];
    return a_type(x) + " matrix with " + std::to_string(rows) +
           (rows == 1 ? " row" : " rows") + " and " + std::to_string(cols) +
           (cols == 1 ? " column" : " columns");
  }
  if (dim != R_NilValue) {
    return a_type(x) + " array of " + std::to_string(Rf_length(dim)) +
           " dimensions";
  }
  if (n == 0) return "an empty " + type_word(x) + " vector";
  if (n > 1) {
    return a_type(x) + " vector of length " + std::to_string(n);
  }
  return one_value(x);
}

}  // namespace vantorel
