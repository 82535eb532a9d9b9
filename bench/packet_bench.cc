// getNextPacket of 1 MiB packets through the loopback peer, beside a plain
// memcpy of the same bytes and the packet decode alone, in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "QORStreamerIDL.hh"
#include "orb/transport/loopback.h"

namespace {

constexpr size_t kPacket = 1 << 20;

const std::vector<CORBA::Octet>& packetBytes() {
  static const std::vector<CORBA::Octet> bytes = [] {
    std::vector<CORBA::Octet> b(kPacket);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<CORBA::Octet>(i * 31u);
    return b;
  }();
  return bytes;
}

void BM_MemcpyPacket(benchmark::State& state) {
  const std::vector<CORBA::Octet>& src = packetBytes();
  std::vector<CORBA::Octet> dst(kPacket);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kPacket);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
}
BENCHMARK(BM_MemcpyPacket);

// The client side of a reply alone: the octet sequence decoded from a reply
// body already in memory.
void BM_DecodePacket(benchmark::State& state) {
  const std::vector<CORBA::Octet>& src = packetBytes();
  CORBA::CdrWriter body;
  body.putULong(static_cast<CORBA::ULong>(kPacket));
  body.putOctets(src.data(), kPacket);
  for (auto _ : state) {
    CORBA::Request r;
    r._in().reset(body.data(), body.size(), true);
    CORBA::_IDL_SEQUENCE_octet packet;
    packet.decodeOp(r);
    benchmark::DoNotOptimize(packet.buffer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
}
BENCHMARK(BM_DecodePacket);

void BM_GetNextPacket(benchmark::State& state) {
  const std::vector<CORBA::Octet>& src = packetBytes();
  CORBA::LoopbackPeer peer("bench.stream", 1);
  peer.record(false);
  peer.on("getNextPacket", [&src](const CORBA::LoopbackPeer::Call&, CORBA::CdrReader&,
                                  CORBA::LoopbackPeer::Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    w.putULong(static_cast<CORBA::ULong>(kPacket));
    w.putOctets(src.data(), kPacket);
  });
  CORBA::Environment env;
  QORStreamerIDL_var streamer = QORStreamerIDL::_bind("file", "bench.stream", env);
  for (auto _ : state) {
    CORBA::_IDL_SEQUENCE_octet* packet = streamer->getNextPacket(env);
    benchmark::DoNotOptimize(packet);
    delete packet;
  }
  if (env) state.SkipWithError(env.exception_id());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
}
BENCHMARK(BM_GetNextPacket);

}  // namespace
