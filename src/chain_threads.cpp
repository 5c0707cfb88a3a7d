#include "float_model.h"

#include "chain_threads.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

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
  for (std::size_t i = 0; i < count; ++i) {
    if (taken[i]) continue;
    taken[i] = true;
    chain_share share{i, chain_share::none};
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
  std::vector<std::int32_t> run(chains.size(), 0);
  const std::vector<chain_share> shares = share_chains(chains, threads);
  const std::size_t count = shares.size();
  if (threads > count) threads = static_cast<unsigned>(count);
  if (threads <= 1) {
    for (const chain_share& s : shares) {
      advance_share(chains, s, iterations, run);
    }
    return run;
  }
  // Each thread takes the next share not yet taken, so a slow chain does
  // not hold up the others' threads.
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto work = [&]() {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        advance_share(chains, shares[i], iterations, run);
      } catch (...) {
        std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  try {
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (...) {
    // No thread to spare: the calling thread does the rest.
  }
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  return run;
}

}  // namespace vantorel
