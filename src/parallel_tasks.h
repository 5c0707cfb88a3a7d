// Independent tasks shared out over threads.
#ifndef VANTOREL_PARALLEL_TASKS_H
#define VANTOREL_PARALLEL_TASKS_H

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel {

// Calls task(i) once for every i in 0..count-1, on at most `threads`
// threads, the calling one included (1: all on the calling thread).  Each
// thread takes the next task not yet taken, so a slow task does not hold up
// the others; a thread the system cannot start leaves its share to the
// rest.  Tasks must not touch each other's data.  The first exception a
// task throws is rethrown here after every thread has ended.
template <class Task>
void run_tasks(std::size_t count, unsigned threads, Task task) {
  if (threads > count) threads = static_cast<unsigned>(count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto work = [&]() {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        task(i);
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
}

}  // namespace vantorel

#endif
