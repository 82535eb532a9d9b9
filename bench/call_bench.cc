// One two-way call (a long in, a long out) through a stub and the loopback
// peer, beside the same bytes written and read by hand with the CDR coder.
// The run ends with the ratio of the two and the heap allocations per call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "orb/transport/loopback.h"
#include "tests/support/alloc_counter.h"
#include "tests/protocol/test_iface.h"
#include "tests/support/hand_call.h"

namespace {

void answerTwice(const CORBA::LoopbackPeer::Call&, CORBA::CdrReader& args,
                 CORBA::LoopbackPeer::Reply& reply) {
  CORBA::Long v = 0;
  args.getLong(v);
  reply.normal().putLong(2 * v);
}

struct CallSetup {
  TestFactories factories;
  CORBA::LoopbackPeer peer{"bench-peer", 1};
  TBase* proxy = nullptr;
  CallSetup() {
    peer.record(false);
    peer.on("twice", answerTwice);
    CORBA::Environment env;
    proxy = TBase::_bind("bench", "bench-peer", env);
  }
  ~CallSetup() { CORBA::release(QOR::objectOf(proxy)); }
};

void BM_StubCall(benchmark::State& state) {
  CallSetup s;
  if (!s.proxy) {
    state.SkipWithError("bind failed");
    return;
  }
  CORBA::Environment env;
  CORBA::Long out = 0;
  CORBA::Long v = 0;
  for (int i = 0; i < 16; ++i) s.proxy->twice(i, out, env);
  const long before = qortest::AllocCounter::count();
  for (auto _ : state) {
    s.proxy->twice(++v, out, env);
    benchmark::DoNotOptimize(out);
  }
  const long allocs = qortest::AllocCounter::count() - before;
  if (env || out != 2 * v) state.SkipWithError("the call failed");
  state.counters["allocs/call"] =
      benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StubCall);

// The same runtime calls as the stub, written out by hand: the kit's own cost
// is the difference to BM_StubCall.
void BM_RuntimeCallsByHand(benchmark::State& state) {
  CallSetup s;
  if (!s.proxy) {
    state.SkipWithError("bind failed");
    return;
  }
  CORBA::Object& self = *s.proxy;
  CORBA::Environment e;
  CORBA::Long out = 0;
  CORBA::Long v = 0;
  for (auto _ : state) {
    ++v;
    qortest::handWrittenCall(self, "twice", v, out, e);
    benchmark::DoNotOptimize(out);
  }
  if (e || out != 2 * v) state.SkipWithError("the call failed");
}
BENCHMARK(BM_RuntimeCallsByHand);

// The bytes of the same call by hand: request body written and read (what the
// peer does), reply body written and read.
void BM_HandCoded(benchmark::State& state) {
  CORBA::Long v = 0;
  CORBA::Long out = 0;
  for (auto _ : state) {
    CORBA::CdrWriter request;
    request.putLong(++v);
    CORBA::CdrReader args(request.data(), request.size(), true);
    CORBA::Long in = 0;
    args.getLong(in);
    CORBA::CdrWriter reply;
    reply.putLong(2 * in);
    CORBA::CdrReader result(reply.data(), reply.size(), true);
    result.getLong(out);
    benchmark::DoNotOptimize(out);
  }
  if (out != 2 * v) state.SkipWithError("hand coding failed");
}
BENCHMARK(BM_HandCoded);

// Records every run's time per iteration, to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        m_ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatio() const {
    auto call = m_ns.find("BM_StubCall");
    auto hand = m_ns.find("BM_HandCoded");
    auto runtime = m_ns.find("BM_RuntimeCallsByHand");
    if (call == m_ns.end() || hand == m_ns.end() || hand->second <= 0) return;
    // Hand coding is a few inline steps now, so this ratio says little; the
    // stub call's instruction count (qor-coding-compare) is the figure to watch.
    std::printf("stub call / hand-coded bytes: %.2fx\n", call->second / hand->second);
    if (runtime != m_ns.end() && runtime->second > 0)
      std::printf("stub call / same runtime calls by hand: %.2fx\n", call->second / runtime->second);
  }

 private:
  std::map<std::string, double> m_ns;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio();
  benchmark::Shutdown();
  return 0;
}
