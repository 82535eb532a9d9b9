// A small server built on omniORB for the tour: the running application and
// its printers, the server manager and its clients, and a file streamed in
// packets. Objects live in omniORB's INS POA, so a client binds to them by
// their plain keys ("application", "server-manager", "streamers").
//
// Listens on 127.0.0.1 with an ephemeral port (or where -ORBendPoint says) and
// prints the port on its first line, then for each object its corbaloc URL
// and, on the next line, its IOR; ends when it is killed or after
// --lifetime SECONDS (default 30).
#include <omniORB4/CORBA.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QORAdminServerManagerIDL.hh"
#include "QORStreamerFactoryIDL.hh"
#include "QORStreamerIDL.hh"
#include "VELMOApplicationORB.hh"
#include "tests/support/omni_server.h"

namespace {

PortableServer::POA_ptr ins;

CORBA::Object_ptr activate(const char* key, PortableServer::ServantBase* servant) {
  PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(key);
  ins->activate_object_with_id(oid, servant);
  servant->_remove_ref();
  return ins->id_to_reference(oid);
}

NlsString nls(const char* utf8) {
  NlsString s;
  CORBA::ULong n = static_cast<CORBA::ULong>(std::strlen(utf8));
  s.utf8String.length(n);
  std::memcpy(s.utf8String.get_buffer(), utf8, n);
  return s;
}

class Application : public POA_VELMOApplicationORB {
 public:
  VELMOApplicationORB_ptr self() {
    CORBA::Object_var o = ins->servant_to_reference(this);
    return VELMOApplicationORB::_narrow(o);
  }
  CORBA::Long QueryInterfaceORB(const char* name, QORBaseUnknownORB_out result) override {
    if (std::strcmp(name, "VELMOApplicationORB") != 0) {
      result = QORBaseUnknownORB::_nil();
      return 1;
    }
    result = self();
    return 0;
  }
  CORBA::Long getApplication(VELMOApplicationORB_out app) override {
    app = self();
    return 0;
  }
  CORBA::Long getParent(QORBaseDispatchORB_out parent) override {
    parent = QORBaseDispatchORB::_nil();
    return 1;
  }
  CORBA::Long getName(CORBA::String_out name) override {
    name = CORBA::string_dup("Demo application");
    return 0;
  }
  CORBA::Long setName(const char*) override { throw CORBA::NO_PERMISSION(); }
  CORBA::Long getItem(const char*, QORBaseDispatchORB_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long getDocuments(VELMODocumentsORB_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long getActiveDocument(VELMODocumentORB_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long getWindows(VELMOWindowsORB_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long getActiveWindow(VELMOWindowORB_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long getWidth(CORBA::Long& width) override {
    width = 2560;
    return 0;
  }
  CORBA::Long setWidth(CORBA::Long) override { throw CORBA::NO_PERMISSION(); }
  CORBA::Long getHeight(CORBA::Long& height) override {
    height = 1440;
    return 0;
  }
  CORBA::Long setHeight(CORBA::Long) override { throw CORBA::NO_PERMISSION(); }
  CORBA::Long quit() override { throw CORBA::NO_PERMISSION(); }
  ListOfPrintersIDL* getListOfPrinters() override {
    ListOfPrintersIDL* list = new ListOfPrintersIDL;
    list->length(2);
    (*list)[0].name = "plotter-a1";
    (*list)[0].description = "Plotter, print room";
    (*list)[0].type = "postscript";
    (*list)[1].name = "laser-5";
    (*list)[1].description = "Laser, floor 5";
    (*list)[1].type = "pcl";
    return list;
  }
  ListOfPrintersNlsIDL* getListOfPrintersNls() override {
    ListOfPrintersNlsIDL* list = new ListOfPrintersNlsIDL;
    list->length(1);
    (*list)[0].name = nls("Gro\xc3\x9f" "formatdrucker");
    (*list)[0].description = nls("Druckraum, Erdgeschoss");
    (*list)[0].type = "postscript";
    return list;
  }
};

class ServerManager : public POA_QORAdminServerManagerIDL {
 public:
  char* authenticateWithPassword(const char*, const char*) override { throw CORBA::NO_IMPLEMENT(); }
  char* authenticateWithoutPassword(CORBA::Long, CORBA::Long) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Boolean isUserInUserList(const char*, const char*) override { throw CORBA::NO_IMPLEMENT(); }
  char* startServer(const char* user, const char* server) override {
    throw QORAdminServerManagerIDL::Reject(
        (std::string("no licence left for ") + user + " to start " + server).c_str());
  }
  char* startServerWithArguments(const char*, const char*, const Arguments&) override {
    throw CORBA::NO_IMPLEMENT();
  }
  void stopAllServers(const char*) override {}
  void stopServer(const char*, const char*) override {}
  ListOfClients* getListOfServersPerClient() override {
    ListOfClients* list = new ListOfClients;
    list->length(2);
    (*list)[0].id = "c-41";
    (*list)[0].name = "dana@ws-03";
    (*list)[0].servers.length(2);
    (*list)[0].servers[0].id = "s-7";
    (*list)[0].servers[0].shell = "/bin/viewer-server";
    (*list)[0].servers[0].pid = 5120;
    (*list)[0].servers[1].id = "s-8";
    (*list)[0].servers[1].shell = "/bin/settings-server";
    (*list)[0].servers[1].pid = 5121;
    (*list)[1].id = "c-42";
    (*list)[1].name = "erik@ws-09";
    (*list)[1].servers.length(0);
    return list;
  }
  CORBA::Short getCredential(const char*, CORBA::String_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Boolean isServerRunnable(const char*, const char*) override { throw CORBA::NO_IMPLEMENT(); }
  char* getEnvironmentVariable(const char*) override { throw CORBA::NO_IMPLEMENT(); }
  void interruptServer(const char*, const char*) override { throw CORBA::NO_IMPLEMENT(); }
  SystemInfoIDL* getSystemInfo() override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Boolean stopAllServersWWCompliant(const char*) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Boolean stopServerWWCompliant(const char*, const char*) override { throw CORBA::NO_IMPLEMENT(); }
  char* authenticateWithPasswordNls(const NlsString&, const NlsString&) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Boolean isUserNlsInUserList(const NlsString&, const NlsString&) override {
    throw CORBA::NO_IMPLEMENT();
  }
  char* startServerWithInfos(const char*, const char*, const QORAdminServerManagerIDL::ArgLine&,
                             const QORAdminServerManagerIDL::CookieList&,
                             const QORAdminServerManagerIDL::EnvContext&) override {
    throw CORBA::NO_IMPLEMENT();
  }
};

const char kFile[] =
    "Inventory, hall 2\n"
    "Assemblies on the shelves: 118\n"
    "Reserved for project K: 12\n";
const CORBA::Long kPacket = 24;

class Streamer : public POA_QORStreamerIDL {
 public:
  explicit Streamer(const char* name) : m_name(name) {}
  char* getFileName() override { return CORBA::string_dup(m_name.c_str()); }
  CORBA::Long getTotalLength() override { return static_cast<CORBA::Long>(sizeof kFile - 1); }
  CORBA::Long getNumberOfPackets() override {
    return static_cast<CORBA::Long>((sizeof kFile - 1 + kPacket - 1) / kPacket);
  }
  CORBA::Long getSizeOfPackets() override { return kPacket; }
  PacketIDL* getNextPacket() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = std::min(sizeof kFile - 1 - m_offset, static_cast<size_t>(kPacket));
    PacketIDL* p = new PacketIDL;
    p->length(static_cast<CORBA::ULong>(n));
    std::memcpy(p->get_buffer(), kFile + m_offset, n);
    m_offset += n;
    return p;
  }
  void setAsciiMode(AsciiFormatIDL mode) override { m_mode = mode; }
  AsciiFormatIDL getAsciiMode() override { return m_mode; }

 private:
  std::string m_name;
  std::mutex m_mutex;
  size_t m_offset = 0;
  AsciiFormatIDL m_mode = ASCII_UNIX;
};

class StreamerFactory : public POA_QORStreamerFactoryIDL {
 public:
  QORStreamerIDL_ptr create(const char* file, CORBA::Boolean, StreamError& outcome) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string key = "streamer-" + std::to_string(++m_count);
    CORBA::Object_var o = activate(key.c_str(), new Streamer(file));
    outcome = CreateOK;
    return QORStreamerIDL::_narrow(o);
  }

 private:
  std::mutex m_mutex;
  int m_count = 0;
};


}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = omniserver::serverArgs(argc, argv, 30, "demo server");
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);

  try {
    CORBA::ORB_var orb = CORBA::ORB_init(n, args.data());
    CORBA::Object_var o = orb->resolve_initial_references("omniINSPOA");
    ins = PortableServer::POA::_narrow(o);
    PortableServer::POAManager_var manager = ins->the_POAManager();
    manager->activate();
    const struct {
      const char* key;
      PortableServer::ServantBase* servant;
    } objects[] = {{"application", new Application},
                   {"server-manager", new ServerManager},
                   {"streamers", new StreamerFactory}};
    std::string host, out;
    int port = -1;
    for (const auto& o : objects) {
      CORBA::Object_var ref = activate(o.key, o.servant);
      CORBA::String_var ior = orb->object_to_string(ref);
      if (!omniserver::endpointOf(ior, host, port) || port <= 0) return 2;
      if (out.empty()) out = std::to_string(port) + "\n";  // the tour reads this line alone
      const std::string at = host.find(':') == std::string::npos ? host : "[" + host + "]";
      out += "corbaloc::" + at + ":" + std::to_string(port) + "/" + o.key + "\n";
      out += std::string(ior) + "\n";
    }
    // One write; a reader that closed its end after the port line does not end the server.
    signal(SIGPIPE, SIG_IGN);
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    orb->run();
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "demo server: %s\n", e._name());
    return 2;
  }
  return 0;
}
