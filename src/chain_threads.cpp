#include "float_model.h"

#include "chain_threads.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace vantorel {

std::vector<std::int32_t> advance_all(const std::vector<chain*>& chains,
                                      std::int32_t iterations,
                                      unsigned threads) {
  const std::size_t count = chains.size();
  std::vector<std::int32_t> run(count, 0);
  if (threads > count) threads = static_cast<unsigned>(count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      run[i] = advance(*chains[i], iterations);
    }
    return run;
  }
  // Each thread takes the next chain not yet taken, so a slow chain does
  // not hold up the others' threads.
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto work = [&]() {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        run[i] = advance(*chains[i], iterations);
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
