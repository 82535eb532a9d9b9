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

// The port of the first IIOP profile of a stringified IOR, -1 if none.
int portOf(const char* ior) {
  if (std::strncmp(ior, "IOR:", 4) != 0) return -1;
  std::vector<unsigned char> b;
  for (const char* p = ior + 4; p[0] && p[1]; p += 2)
    b.push_back(static_cast<unsigned char>(std::stoi(std::string(p, 2), nullptr, 16)));
  // Aligned reads of an encapsulation starting at base.
  auto get = [&b](size_t base, size_t& pos, size_t n, bool little) {
    pos = base + ((pos - base + n - 1) / n) * n;
    if (pos + n > b.size()) throw std::out_of_range("IOR");
    unsigned long v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<unsigned long>(b[pos + i]) << (8 * (little ? i : n - 1 - i));
    pos += n;
    return v;
  };
  try {
    const bool little = b.at(0) == 1;
    size_t pos = 1;
    pos += get(0, pos, 4, little);  // type id
    unsigned long profiles = get(0, pos, 4, little);
    for (unsigned long i = 0; i < profiles; ++i) {
      unsigned long tag = get(0, pos, 4, little), len = get(0, pos, 4, little);
      if (tag == 0) {
        const size_t base = pos;
        const bool el = b.at(base) == 1;
        size_t p = base + 3;  // byte order, version
        p += get(base, p, 4, el);  // host
        return static_cast<int>(get(base, p, 2, el));
      }
      pos += len;
    }
  } catch (const std::exception&) {
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int lifetime = 60;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lifetime") == 0 && i + 1 < argc) {
      lifetime = std::atoi(argv[++i]);
      continue;
    }
    args.push_back(argv[i]);
  }
  char opt[] = "-ORBendPoint", loopback[] = "giop:tcp:127.0.0.1:";
  args.push_back(opt);
  args.push_back(loopback);
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);

  // A driver that died never leaves the server behind.
  std::thread([lifetime] {
    std::this_thread::sleep_for(std::chrono::seconds(lifetime));
    std::_Exit(3);
  }).detach();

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
    const int port = portOf(ior);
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
