/*
 * Pairs up chains when there are more of them than threads, then runs each single chain or pair as
 * one task and gathers the iteration counts in the callers' chain order.
 */
#include "float_model.h"

#include "chain_threads.h"

#include "parallel_tasks.h"

namespace vantorel {

std::vector<chain_share> share_chains(const std::vector<chain*>& chains,
                                      unsigned threads) {
  const std::size_t count = chains.size();
  if (threads < 1) threads = 1;
  // Each pair takes one share off the count; pairs are made until the
  // shares fit the threads, or no two chains left can go together.
  std::size_t pairs_wanted = count > threads ? count - threads : 0;
  std::vector<bool> taken(count, false);
  std::vector<chain_share> shares;
  // With 5 chains that can all go together and 3 threads, pairs_wanted is 2 and the shares are (0,
  // 1), (2, 3) and 4 alone.
  for (std::size_t i = 0; i < count; ++i) {
    if (taken[i]) continue;
    taken[i] = true;
    chain_share share{i, chain_share::none};
    // Chains before i are already taken, so the search looks only ahead and keeps the first
    // partner that fits.
    for (std::size_t j = i + 1; pairs_wanted > 0 && j < count; ++j) {
      if (!taken[j] && can_advance_together(*chains[i], *chains[j])) {
        taken[j] = true;
        share.second = j;
        --pairs_wanted;
        break;
      }
    }
    shares.push_back(share);
  }
  return shares;
}

namespace {

void advance_share(const std::vector<chain*>& chains, const chain_share& s,
                   std::int32_t iterations, std::vector<std::int32_t>& run) {
  if (s.second == chain_share::none) {
    run[s.first] = advance(*chains[s.first], iterations);
    return;
  }
  const auto both =
      advance_together(*chains[s.first], *chains[s.second], iterations);
  run[s.first] = both.first;
  run[s.second] = both.second;
}

}  // namespace

std::vector<std::int32_t> advance_all(const std::vector<chain*>& chains,
                                      std::int32_t iterations,
                                      unsigned threads) {
  // Sized before the tasks start; each chain index is in exactly one share, so tasks write
  // different elements and need no lock.
  std::vector<std::int32_t> run(chains.size(), 0);
  const std::vector<chain_share> shares = share_chains(chains, threads);
  run_tasks(shares.size(), threads, [&](std::size_t i) {
    advance_share(chains, shares[i], iterations, run);
  });
  return run;
}

}  // namespace vantorel
