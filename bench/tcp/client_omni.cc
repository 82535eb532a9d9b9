// omniORB's own client of the benchmark server: the baseline our client is
// held against. Modes: null (ns per getTotalLength, then ns per raw round
// trip of the given request bytes, measured in alternating batches), packet (bytes per second
// of 1 MiB getNextPacket), threads (getTotalLength calls per second of
// THREADS threads sharing one reference).
#include <omniORB4/CORBA.h>

#include <cstring>
#include <string>

#include "QORStreamerIDL.hh"
#include "bench/tcp/raw.h"
#include "bench/tcp/timing.h"

int main(int argc, char** argv) {
  const bench::Args a = bench::parse(argc, argv);
  // As many connections as threads, so that no thread queues behind another
  // (omniORB's default is 5 per server); everything else as omniORB ships.
  const std::string most = std::to_string(a.threads);
  const char* options[][2] = {{"maxGIOPConnectionPerServer", most.c_str()}, {nullptr, nullptr}};
  int orbArgc = 1;
  char name[] = "bench-omni";
  char* orbArgv[] = {name, nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, orbArgv, "omniORB4", options);
  const CORBA::ULong kPacket = 1u << 20;
  double value = 0;
  try {
    const std::string loc = "corbaloc::1.2@127.0.0.1:" + std::to_string(a.port) + "/streamer";
    CORBA::Object_var o = orb->string_to_object(loc.c_str());
    QORStreamerIDL_var s = QORStreamerIDL::_unchecked_narrow(o);
    auto null = [&s, kPacket](int = 0) { return s->getTotalLength() == static_cast<CORBA::Long>(kPacket); };
    if (std::strcmp(a.mode, "null") == 0) {
      bench::RawPingPong raw(a.port, bench::fromHex(a.request));
      auto [omni, plain] = bench::nsPerCallInterleaved(null, [&] { return raw.roundTrip(); }, a.ms);
      std::printf("%.6g %.6g\n", omni, plain);
      orb->destroy();
      return 0;
    } else if (std::strcmp(a.mode, "packet") == 0) {
      auto packet = [&s, kPacket] {
        PacketIDL_var p = s->getNextPacket();
        return p->length() == kPacket && p[kPacket - 1] == static_cast<CORBA::Octet>((kPacket - 1) * 31u);
      };
      value = static_cast<double>(kPacket) * 1e9 / bench::nsPerCall(packet, a.ms, 4, 10);
    } else if (std::strcmp(a.mode, "threads") == 0) {
      value = bench::callsPerSecond(a.threads, null, a.ms);
    } else {
      bench::fail("unknown mode");
    }
  } catch (const CORBA::Exception& e) {
    bench::fail(e._name());
  }
  std::printf("%.6g\n", value);
  orb->destroy();
  return 0;
}
