// Runs one body on many threads released at the same moment.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace qortest {

// body(thread index) on n threads at once; answers the sum of what they return
// (their failures).
template <class Body>
int onAllThreads(int n, Body body) {
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      failures += body(t);
    });
  go = true;
  for (auto& th : threads) th.join();
  return failures.load();
}

}  // namespace qortest
