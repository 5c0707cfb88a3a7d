// Advancing several chains at once: on several threads, and two chains
// to a thread where there are more chains than threads.
#ifndef VANTOREL_CHAIN_THREADS_H
#define VANTOREL_CHAIN_THREADS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chain.h"

namespace vantorel {

// What one thread takes at a time: one chain (second == none) or two
// chains advanced together (advance_together).
struct chain_share {
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t first;
  std::size_t second;
};

// How `count` chains are shared out over `threads` threads: while there
// are more shares than threads, two chains that can go together
// (can_advance_together) make one share, so that every thread's core has
// two chains to overlap.  Chains left without a partner go alone.
std::vector<chain_share> share_chains(const std::vector<chain*>& chains,
                                      unsigned threads);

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
