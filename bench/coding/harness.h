// The measuring loop both coding workers share. A worker runs each piece of
// work in one of three modes: timed natively (best of several runs), counted
// under callgrind (the loop alone, between a zero and a dump of the counters),
// or writing the bytes it encoded, for the driver to compare.
#pragma once

#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace coding {

// Keeps a value the compiler would otherwise drop.
template <class T>
inline void keep(T& v) {
  asm volatile("" : : "g"(&v) : "memory");
}

// The records both sides code: names and labels of varying lengths.
constexpr int kRecords = 10000;
inline std::string recordName(int i) { return "record-" + std::to_string(i); }
inline std::string recordLabel(int i) { return std::string(static_cast<size_t>(i % 13), 'x') + "label"; }
constexpr size_t kOctets = 1 << 20;
inline unsigned char octetAt(size_t i) { return static_cast<unsigned char>(i * 31u + 7u); }
constexpr const char* kOperation = "twice";

class Harness {
 public:
  enum Mode { Time, Count, Bytes };

  // argv: "time" | "count" | "bytes DIR"
  Harness(int argc, char** argv) {
    const std::string m = argc > 1 ? argv[1] : "";
    if (m == "time") {
      m_mode = Time;
    } else if (m == "count") {
      m_mode = Count;
    } else if (m == "bytes" && argc > 2) {
      m_mode = Bytes;
      m_dir = argv[2];
    } else {
      std::fprintf(stderr, "usage: %s time | count | bytes DIR\n", argv[0]);
      std::exit(2);
    }
  }
  Mode mode() const { return m_mode; }

  // Runs body repeatedly; countIters is the loop length under callgrind, and
  // opsPerBody the operations one body makes (figures are per operation).
  template <class F>
  void run(const char* name, long countIters, F&& body, long opsPerBody = 1) {
    if (m_mode == Bytes) return;
    body();  // warm: buffers, caches, lazily built tables
    if (m_mode == Count) {
      CALLGRIND_ZERO_STATS;
      for (long i = 0; i < countIters; ++i) body();
      CALLGRIND_DUMP_STATS_AT(name);
      std::printf("iters %s %ld\n", name, countIters * opsPerBody);
      return;
    }
    long n = 1;
    for (;;) {  // calibrate: one run of at least 20 ms
      const double ns = timeOf(n, body);
      if (ns >= 2e7) break;
      n = ns < 1e5 ? n * 100 : static_cast<long>(static_cast<double>(n) * 2.5e7 / ns) + 1;
    }
    double best = 1e300;
    for (int run = 0; run < 7; ++run) {
      const double ns = timeOf(n, body) / static_cast<double>(n * opsPerBody);
      if (ns < best) best = ns;
    }
    std::printf("time %s %.3f\n", name, best);
  }

  // Stores what a piece of work encodes (bytes mode only).
  void bytes(const char* name, const void* p, size_t n) {
    if (m_mode != Bytes) return;
    const std::string path = m_dir + "/" + name + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(p, 1, n, f) != n || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
  }

  // A failed self-check ends the worker: its figures would mean nothing.
  static void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::exit(1);
  }

 private:
  template <class F>
  static double timeOf(long n, F& body) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) body();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count();
  }

  Mode m_mode = Time;
  std::string m_dir;
};

}  // namespace coding
