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
#include "tests/support/omni_server.h"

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

}  // namespace interop

int main(int argc, char** argv) {
  using namespace interop;
  std::vector<char*> args = omniserver::serverArgs(argc, argv, 60, "interop server");
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);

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
    int port = omniserver::portOf(ior);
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
