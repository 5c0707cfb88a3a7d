// Advancing several chains at once, one thread per share of the chains.
#ifndef VANTOREL_CHAIN_THREADS_H
#define VANTOREL_CHAIN_THREADS_H

#include <cstdint>
#include <vector>

#include "chain.h"

namespace vantorel {

// Advances every chain by up to `iterations`, on at most `threads` threads
// (1: on the calling thread), and returns the number each ran.  The chains
// must be distinct objects; each is touched by one thread only, so the
// results are those of advancing them one after another.  An exception
// thrown by any chain is rethrown here after every thread has ended.
std::vector<std::int32_t> advance_all(const std::vector<chain*>& chains,
                                      std::int32_t iterations,
                                      unsigned threads);

}  // namespace vantorel

#endif
