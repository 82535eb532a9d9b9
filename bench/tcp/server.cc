// The benchmarks' server, built on omniORB: one streamer under the plain key
// "streamer" whose getTotalLength answers at once and whose getNextPacket
// hands out the same 1 MiB packet every time (lent, not copied). Listens on
// 127.0.0.1 with an ephemeral port, prints the port on its first line, and
// ends when it is killed or after --lifetime SECONDS (default 60).
#include <omniORB4/CORBA.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QORStreamerIDL.hh"
#include "tests/support/omni_server.h"

namespace {

const CORBA::ULong kPacket = 1u << 20;

CORBA::Octet* packetBytes() {
  static CORBA::Octet* bytes = [] {
    auto* b = new CORBA::Octet[kPacket];
    for (CORBA::ULong i = 0; i < kPacket; ++i) b[i] = static_cast<CORBA::Octet>(i * 31u);
    return b;
  }();
  return bytes;
}

class Streamer : public POA_QORStreamerIDL {
 public:
  char* getFileName() override { return CORBA::string_dup("bench"); }
  CORBA::Long getTotalLength() override { return static_cast<CORBA::Long>(kPacket); }
  CORBA::Long getNumberOfPackets() override { return 1; }
  CORBA::Long getSizeOfPackets() override { return static_cast<CORBA::Long>(kPacket); }
  PacketIDL* getNextPacket() override { return new PacketIDL(kPacket, kPacket, packetBytes(), false); }
  void setAsciiMode(AsciiFormatIDL) override {}
  AsciiFormatIDL getAsciiMode() override { return AsciiFormatIDL(); }
};


}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = omniserver::serverArgs(argc, argv, 60, "bench server");
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);

  try {
    packetBytes();
    CORBA::ORB_var orb = CORBA::ORB_init(n, args.data());
    CORBA::Object_var o = orb->resolve_initial_references("omniINSPOA");
    PortableServer::POA_var ins = PortableServer::POA::_narrow(o);
    PortableServer::POAManager_var manager = ins->the_POAManager();
    manager->activate();
    PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId("streamer");
    auto* servant = new Streamer;
    ins->activate_object_with_id(oid, servant);
    servant->_remove_ref();
    CORBA::Object_var ref = ins->id_to_reference(oid);
    CORBA::String_var ior = orb->object_to_string(ref);
    const int port = omniserver::portOf(ior);
    if (port <= 0) {
      std::fprintf(stderr, "bench server: no port in %s\n", static_cast<const char*>(ior));
      return 2;
    }
    std::printf("%d\n", port);
    std::fflush(stdout);
    orb->run();
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "bench server: %s\n", e._name());
    return 2;
  }
  return 0;
}
