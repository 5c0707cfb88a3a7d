// Errors of the package's own .Call routines as R conditions of the classes
// the R functions raise (R/checks.R): "vantorel_error_<kind>" and
// "vantorel_error".  Kinds: "type" (an argument of the wrong type or
// shape), "value" (the right type, a value that cannot be used) and
// "state" (a chain state that is refused; the condition's element `field`
// names the field).
#ifndef VANTOREL_R_CONDITIONS_H
#define VANTOREL_R_CONDITIONS_H

#include <RcppArmadillo.h>

#include <string>

namespace vantorel {

// Signals the error in R; a "state" error carries `field` ("" for an
// element without a name).  Never returns: the R error unwinds the C++
// frames through Rcpp's unwind protection, so their destructors run, and
// the routine's wrapper passes it on.  Never call it where `...` is caught.
[[noreturn]] void abort_classed(const std::string& kind,
                                const std::string& message,
                                const std::string& field = "");

// A short description of an R value for a message: the value itself for a
// single number, flag or string, otherwise its type and size.
std::string describe_value(SEXP x);

}  // namespace vantorel

#endif
