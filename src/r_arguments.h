// Strict conversion of the arguments of the package's own .Call routines:
// a whole number must be one (an integer, or a double with no fraction, in
// range), a flag TRUE or FALSE, a real a number, data a double vector.
// Nothing is truncated, rounded or coerced; what does not convert is
// refused with a classed error (r_conditions.h) naming the argument and
// showing the value, kind "type" for a value of the wrong type or shape and
// "value" for one of the right type out of range.
#ifndef VANTOREL_R_ARGUMENTS_H
#define VANTOREL_R_ARGUMENTS_H

#include <RcppArmadillo.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorel {

// A whole number from `lower` to `upper` (within 32 bits).
std::int32_t whole_argument(SEXP x, const char* name, double lower,
                            double upper);

// TRUE or FALSE.
bool flag_argument(SEXP x, const char* name);

// A finite number (an integer or a double), above 0 when `positive`, at
// most `upper`.
double real_argument(SEXP x, const char* name, bool positive,
                     double upper = HUGE_VAL);

// One of `choices`.
std::string choice_argument(SEXP x, const char* name,
                            const std::vector<std::string>& choices);

// A double vector (no dimensions, no class) of finite values, at least one.
// With `spread`, also a standard deviation that is positive and finite:
// data from which a chain takes its initial sds.
arma::vec data_argument(SEXP x, const char* name, bool spread);

// A matrix of doubles (with two dimensions), as it is.
arma::mat matrix_argument(SEXP x, const char* name);

}  // namespace vantorel

#endif
