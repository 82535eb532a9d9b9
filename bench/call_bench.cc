// One two-way call (a long in, a long out) through a stub and the loopback
// peer, beside the same bytes written and read by hand with the CDR coder.
// The run ends with the ratio of the two and the heap allocations per call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "orb/loopback.h"
#include "tests/support/alloc_counter.h"
#include "qor/interface.h"
#include "qor/stub.h"

// ---------------------------------------------------------------- a minimal interface
namespace {

class BenchIface_dispatch : public virtual CORBA::PPTR {
 public:
  BenchIface_dispatch(const char* m, void* o, CORBA::Object* obj) : CORBA::PPTR(m, o, obj, 1) {
    _setInterfaceName("BenchIface");
  }
  BenchIface_dispatch(const CORBA::ObjectReferenceImpl* r, void* o, CORBA::Object* obj)
      : CORBA::PPTR(r, o, obj, 1) {
    _setInterfaceName("BenchIface");
  }
  unsigned char dispatch(CORBA::Request& r, unsigned char, void*) override {
    r.makeRuntimeException1("BenchIface");
    return 0;
  }
};

class BenchIface : public virtual CORBA::Object {
 public:
  explicit BenchIface(const CORBA::ObjectReferenceImpl* ref) : CORBA::Object(0) {
    _set_pptr(new BenchIface_dispatch(ref, this, this));
  }
  explicit BenchIface(const char* marker) : CORBA::Object(0) {
    _set_pptr(new BenchIface_dispatch(marker, this, this));
  }
  virtual ~BenchIface() {}
  virtual void twice(CORBA::Long v, CORBA::Long& out, CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"twice"}, e, QOR::retVoid(), QOR::inVal(v), QOR::outVal(out));
  }
};

CORBA::typeCode tcBenchIface("O#IDL:BenchIface:1.0~BenchIface");

}  // namespace

template <>
struct QOR::Traits<BenchIface> {
  static const char* name() { return "BenchIface"; }
  static CORBA::TypeCode_ptr tc() { return &tcBenchIface; }
};

namespace {

class BenchIfaceProxyFactoryClass : public virtual CORBA::ObjectFactoryClass {
 public:
  BenchIfaceProxyFactoryClass() : CORBA::ProxyFactory("BenchIface", 1), CORBA::ObjectFactoryClass(0) {}
  void* New(const CORBA::ObjectReferenceImpl* ref, CORBA::Environment&) override {
    return QOR::newProxy<BenchIface>(ref);
  }
  void* New(const char* m, CORBA::Environment&) override { return QOR::newProxy<BenchIface>(m); }
  CORBA::Object* NewObject(const CORBA::ObjectReferenceImpl* ref, CORBA::Environment& e) override {
    return QOR::getBase<BenchIface>(New(ref, e));
  }
  void* IT_castUp(void* obj, const char* name, CORBA::Environment& e) override {
    if (QOR::isNamed<BenchIface>(name, e)) return obj;
    return CORBA::ObjectFactoryClass::IT_castUp(QOR::getBase<BenchIface>(obj), name, e);
  }
  CORBA::PPTR* pptr(void* obj) override { return QOR::getBase<BenchIface>(obj)->_pptr(); }
  void Delete(void* obj) override { delete static_cast<BenchIface*>(obj); }
};

void answerTwice(const CORBA::LoopbackPeer::Call&, CORBA::CdrReader& args,
                 CORBA::LoopbackPeer::Reply& reply) {
  CORBA::Long v = 0;
  args.getLong(v);
  reply.normal().putLong(2 * v);
}

struct CallSetup {
  BenchIfaceProxyFactoryClass factory;
  CORBA::LoopbackPeer peer{"bench-peer", 1};
  BenchIface* proxy = nullptr;
  CallSetup() {
    peer.record(false);
    peer.on("twice", answerTwice);
    CORBA::Environment env;
    proxy = QOR::bind<BenchIface>("bench", "bench-peer", env);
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
    CORBA::EnvExcRaiser raiser;
    CORBA::Environment& env = raiser.registerEnv(&e);
    if (env || self._get_isNull()) continue;
    CORBA::Request req(&self, "twice", env, 1, 0);
    if (!req.isException(env)) req << v;
    req.invoke(CORBA::Flags(0), env);
    CORBA::SystemException::_narrow(env.exception());
    if (req.isException(env)) {
      if (req.exceptionKind() == CORBA::SYSTEM_EXCEPTION) req.checkEnv(env);
      continue;
    }
    req.targetProtocol();
    req >> out;
    req.checkEnv(env);
    if (req.exceptionKind() == CORBA::SYSTEM_EXCEPTION) req.checkEnv(env);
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
    std::printf("stub call / hand-coded: %.2fx (target <= 3x)\n", call->second / hand->second);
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
