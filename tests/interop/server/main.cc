// The interop server. Listens on 127.0.0.1 with an ephemeral port unless an
// -ORBendPoint is given; prints the port on its first line and the
// application's IOR on its second, then serves until it is killed or its
// lifetime (--lifetime SECONDS, default 60) runs out, so that a test that died
// never leaves it behind.
#include <omniORB4/CORBA.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server.h"

namespace interop {

CORBA::ORB_ptr orb;
PortableServer::POA_ptr insPoa;

CORBA::Object_ptr activate(const char* key, PortableServer::ServantBase* servant) {
  PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(key);
  insPoa->activate_object_with_id(oid, servant);
  servant->_remove_ref();  // the POA holds it now
  return insPoa->id_to_reference(oid);
}

CORBA::Object_ptr reference(const char* key) {
  PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(key);
  return insPoa->id_to_reference(oid);
}

void wrong(const std::string& what) {
  std::fprintf(stderr, "interop server: wrong value: %s\n", what.c_str());
  throw CORBA::BAD_PARAM(kWrongValue, CORBA::COMPLETED_YES);
}

void say(const std::string& line) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

namespace {

// The port of the first IIOP profile of a stringified IOR.
int portOf(const char* ior) {
  if (std::strncmp(ior, "IOR:", 4) != 0) return -1;
  std::vector<unsigned char> b;
  for (const char* p = ior + 4; p[0] && p[1]; p += 2)
    b.push_back(static_cast<unsigned char>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
  struct Reader {
    const std::vector<unsigned char>& b;
    size_t base, pos;
    bool little;
    unsigned long get(size_t n) {
      pos = base + ((pos - base + n - 1) / n) * n;
      if (pos + n > b.size()) throw std::out_of_range("IOR");
      unsigned long v = 0;
      for (size_t i = 0; i < n; ++i) v |= static_cast<unsigned long>(b[pos + i]) << (8 * (little ? i : n - 1 - i));
      pos += n;
      return v;
    }
  };
  try {
    Reader r{b, 0, 1, b.at(0) == 1};
    r.pos += r.get(4);  // type id
    unsigned long profiles = r.get(4);
    for (unsigned long i = 0; i < profiles; ++i) {
      unsigned long tag = r.get(4), len = r.get(4);
      size_t next = r.pos + len;
      if (tag == 0) {
        Reader e{b, r.pos, r.pos + 3, b.at(r.pos) == 1};  // byte order, version 2 octets
        e.pos += e.get(4);  // host
        return static_cast<int>(e.get(2));
      }
      r.pos = next;
    }
  } catch (const std::exception&) {
  }
  return -1;
}

}  // namespace
}  // namespace interop

int main(int argc, char** argv) {
  using namespace interop;
  int lifetime = 60;
  std::vector<char*> args;
  bool endpoint = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lifetime") == 0 && i + 1 < argc) {
      lifetime = std::atoi(argv[++i]);
      continue;
    }
    if (std::strcmp(argv[i], "-ORBendPoint") == 0) endpoint = true;
    args.push_back(argv[i]);
  }
  char opt[] = "-ORBendPoint", loopback[] = "giop:tcp:127.0.0.1:";
  if (!endpoint) {
    args.push_back(opt);
    args.push_back(loopback);
  }
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);

  std::thread([lifetime] {
    std::this_thread::sleep_for(std::chrono::seconds(lifetime));
    std::fprintf(stderr, "interop server: lifetime of %d s is over\n", lifetime);
    std::_Exit(3);
  }).detach();

  try {
    orb = CORBA::ORB_init(n, args.data());
    CORBA::Object_var o = orb->resolve_initial_references("omniINSPOA");
    insPoa = PortableServer::POA::_narrow(o);
    PortableServer::POAManager_var manager = insPoa->the_POAManager();
    manager->activate();
    startApplication();
    startAdmin();
    startStreamers();
    startUploader();

    CORBA::Object_var app = reference("application");
    CORBA::String_var ior = orb->object_to_string(app);
    int port = portOf(ior);
    if (port <= 0) {
      std::fprintf(stderr, "interop server: no port in %s\n", static_cast<const char*>(ior));
      return 2;
    }
    say(std::to_string(port));
    say(static_cast<const char*>(ior));
    orb->run();
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "interop server: %s\n", e._name());
    return 2;
  }
  return 0;
}
