// Types every part of the core shares.
#ifndef VANTOREL_CORE_TYPES_H
#define VANTOREL_CORE_TYPES_H

#include <cstdint>
#include <vector>

#include "arma_config.h"

namespace vantorel {

// Component label of each observation: k + base for component k, where the
// base is 1 in the MH sampler and 0 in the Dirichlet sampler.
using labels = arma::Col<std::int32_t>;

// Number of observations carrying each component's label, component k at
// index k.
using member_counts = std::vector<arma::uword>;

}  // namespace vantorel

#endif
