// A chain's planned number of iterations, raised on a live chain, so that a
// chain that has run its iterations can run more.
//
// Nothing an iteration does depends on the plan: the draws, the kept
// iterations (from the burn-in on), the records (every thin-th kept
// iteration) and the averages so far depend on the iterations done, and the
// set-up of a chain does not read n_iter (except to refuse a Dirichlet
// chain whose parameter record 32-bit sizes cannot hold).  So a chain of
// N iterations whose plan is raised to M and run on is, number for number,
// the chain made with M iterations and run M.  The burn-in and the
// thinning interval stay those of the chain.
#ifndef VANTOREL_CHAIN_LENGTH_H
#define VANTOREL_CHAIN_LENGTH_H

#include <cstdint>

#include "chain.h"

namespace vantorel {

// Raises the chain's plan to `n_iter` iterations.  Refuses, with
// std::invalid_argument, a plan below the present one (a chain's done
// iterations and kept averages are never cut back) and one that the
// chain's set-up would refuse; the chain is then unchanged.
void raise_planned_iterations(chain& c, std::int32_t n_iter);

}  // namespace vantorel

#endif
