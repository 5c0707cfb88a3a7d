// Errors the core raises with Armadillo's own texts, where the samplers
// refuse what a dense Armadillo object would have refused.  The core does
// not always build that object (the parameter record is kept as running
// sums, and this Armadillo returns 0 for the deviation of an empty vector
// instead of raising), so the errors are raised here, word for word.
#ifndef VANTOREL_ARMA_ERRORS_H
#define VANTOREL_ARMA_ERRORS_H

#include <stdexcept>

namespace vantorel {
namespace arma_errors {

[[noreturn]] inline void stddev_of_empty() {
  throw std::logic_error("stddev(): object has no elements");
}

[[noreturn]] inline void cube_too_large() {
  throw std::logic_error(
      "Cube::init(): requested size is too large; suggest to enable "
      "ARMA_64BIT_WORD");
}

}  // namespace arma_errors
}  // namespace vantorel

#endif
