// Timing loops shared by the two benchmark clients (ours and omniORB's). Each
// client prints one number on stdout; the driver compares them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "bench client: %s\n", what);
  std::exit(1);
}

// Mean nanoseconds per call of call() over about ms milliseconds, after a
// warm-up. call() answers false when the call failed.
template <class F>
double nsPerCall(F&& call, int ms, int batch = 32, int warmup = 200) {
  for (int i = 0; i < warmup; ++i)
    if (!call()) fail("warm-up call failed");
  const Clock::time_point start = Clock::now(), end = start + std::chrono::milliseconds(ms);
  long n = 0;
  Clock::time_point now;
  do {
    for (int i = 0; i < batch; ++i)
      if (!call()) fail("call failed");
    n += batch;
    now = Clock::now();
  } while (now < end);
  return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(n);
}

// Mean nanoseconds per call of a() and of b(), measured in alternating
// batches over about ms milliseconds in all, so that both see the same load
// of a shared machine.
template <class A, class B>
std::pair<double, double> nsPerCallInterleaved(A&& a, B&& b, int ms, int batch = 50) {
  for (int i = 0; i < 200; ++i)
    if (!a() || !b()) fail("warm-up call failed");
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  Clock::duration ta{}, tb{};
  long n = 0;
  Clock::time_point t0 = Clock::now(), t1, t2;
  do {
    for (int i = 0; i < batch; ++i)
      if (!a()) fail("call failed");
    t1 = Clock::now();
    for (int i = 0; i < batch; ++i)
      if (!b()) fail("call failed");
    t2 = Clock::now();
    ta += t1 - t0;
    tb += t2 - t1;
    n += batch;
    t0 = t2;
  } while (t2 < end);
  auto ns = [n](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(n); };
  return {ns(ta), ns(tb)};
}

// Calls per second of `threads` threads each running call(thread) for about
// ms milliseconds; all start together after their own warm-up.
template <class F>
double callsPerSecond(int threads, F&& call, int ms) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false}, failed{false};
  std::vector<long> counts(static_cast<size_t>(threads) * 16, 0);  // a cache line apart
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i)
        if (!call(t)) failed = true;
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (!call(t)) failed = true;
        ++n;
      }
      counts[static_cast<size_t>(t) * 16] = n;
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  stop = true;
  const Clock::time_point end = Clock::now();
  for (std::thread& t : pool) t.join();
  if (failed) fail("a call failed");
  long total = 0;
  for (int t = 0; t < threads; ++t) total += counts[static_cast<size_t>(t) * 16];
  return static_cast<double>(total) / std::chrono::duration<double>(end - start).count();
}

struct Args {
  int port = 0;
  const char* mode = "";
  int ms = 300;
  int threads = 8;
  const char* request = "";  // hex of the raw ping-pong's request bytes
};

inline Args parse(int argc, char** argv) {
  if (argc < 4) fail("usage: PORT MODE MILLISECONDS [THREADS [REQUEST-HEX]]");
  Args a;
  a.port = std::atoi(argv[1]);
  a.mode = argv[2];
  a.ms = std::atoi(argv[3]);
  if (argc > 4) a.threads = std::atoi(argv[4]);
  if (argc > 5) a.request = argv[5];
  if (a.port <= 0 || a.ms <= 0 || a.threads <= 0) fail("bad arguments");
  return a;
}

}  // namespace bench
