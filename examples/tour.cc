// A tour of the bindings against an embedded loopback peer that stands for the
// remote servers: the factories and the object manager, the running application
// and its printers, the server manager, and a file streamed down in packets.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "QORAdminServerManagerIDL.hh"
#include "QORBaseUnknownORB.hh"
#include "QORGlobalFactoryIDL.hh"
#include "QORObjectManagerORB.hh"
#include "QORStreamerFactoryIDL.hh"
#include "QORStreamerIDL.hh"
#include "VELMOApplicationORB.hh"
#include "orb/transport/loopback.h"
#include "tour.h"

namespace {

const char* const kHost = "demo.server";

// ---------------------------------------------------------------- the peer
// Helpers of the scripted server: read an in string, write references.
std::string readString(CORBA::CdrReader& in) {
  char* s = nullptr;
  if (!in.getString(s)) return std::string();
  std::string out(s);
  CORBA::string_free(s);
  return out;
}

void writeRef(CORBA::LoopbackPeer& peer, CORBA::CdrWriter& w, const char* interfaceName,
              const char* key) {
  CORBA::ObjectReferenceImpl ref = peer.reference(interfaceName, key);
  CORBA::IT_writeObjRef(w, &ref);
}

void writeNls(CORBA::CdrWriter& w, const char* utf8) {
  CORBA::ULong n = static_cast<CORBA::ULong>(std::strlen(utf8));
  w.putULong(n);
  w.putOctets(utf8, n);
}

const char kFile[] =
    "Quarterly report\n"
    "Assemblies checked: 42\n"
    "Open issues: 3\n";
const CORBA::Long kPacket = 16;

void scriptPeer(CORBA::LoopbackPeer& peer) {
  using Call = CORBA::LoopbackPeer::Call;
  using Reply = CORBA::LoopbackPeer::Reply;

  peer.on("createFactory", [&peer](const Call&, CORBA::CdrReader& in, Reply& r) {
    std::string kind = readString(in);
    std::string name = readString(in);
    writeRef(peer, r.normal(), kind.c_str(), name.c_str());
  });
  peer.on("createObject", [&peer](const Call&, CORBA::CdrReader& in, Reply& r) {
    std::string kind = readString(in);
    std::string name = readString(in);
    writeRef(peer, r.normal(), kind.c_str(), name.c_str());
  });
  peer.on("remoteRefCount", [](const Call&, CORBA::CdrReader&, Reply& r) { r.normal().putLong(2); });
  peer.on("remoteDuplicate", [](const Call&, CORBA::CdrReader&, Reply& r) { r.normal(); });
  peer.on("remoteRelease", [](const Call&, CORBA::CdrReader&, Reply& r) { r.normal(); });
  peer.on("QueryInterfaceORB", [&peer](const Call& c, CORBA::CdrReader& in, Reply& r) {
    std::string wanted = readString(in);
    CORBA::CdrWriter& w = r.normal();
    w.putLong(0);  // status first: the peer speaks protocol 1
    writeRef(peer, w, wanted.c_str(), c.objectKey.c_str());
  });

  peer.on("getWidth", [](const Call&, CORBA::CdrReader&, Reply& r) {
    r.normal().putLong(0);
    r.normal().putLong(1920);
  });
  peer.on("getHeight", [](const Call&, CORBA::CdrReader&, Reply& r) {
    r.normal().putLong(0);
    r.normal().putLong(1080);
  });
  peer.on("getListOfPrinters", [](const Call&, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    w.putULong(2);
    for (const char* p : {"plotter-a0", "Large plotter, hall 2", "postscript",
                          "laser-3", "Office laser, floor 3", "pcl"})
      w.putString(p);
  });
  peer.on("getListOfPrintersNls", [](const Call&, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    w.putULong(1);
    writeNls(w, "Tr\xc3\xa4gerdrucker");
    writeNls(w, "B\xc3\xbcro, 1. Stock");
    w.putString("pcl");
  });

  peer.on("startServer", [](const Call&, CORBA::CdrReader&, Reply& r) {
    r.userException("IDL:QORAdminServerManagerIDL/Reject:1.0").putString("no licence left for this user");
  });
  peer.on("getListOfServersPerClient", [](const Call&, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    w.putULong(2);
    w.putString("c-17");
    w.putString("alice@ws-12");
    w.putULong(2);
    w.putString("s-1");
    w.putString("/bin/viewer-server");
    w.putLong(4711);
    w.putString("s-2");
    w.putString("/bin/tree-server");
    w.putLong(4712);
    w.putString("c-18");
    w.putString("bob@ws-07");
    w.putULong(0);
  });

  peer.on("create", [&peer](const Call&, CORBA::CdrReader& in, Reply& r) {
    std::string file = readString(in);
    CORBA::CdrWriter& w = r.normal();
    writeRef(peer, w, "QORStreamerIDL", file.c_str());
    w.putULong(0);  // StreamError::CreateOK
  });
  peer.on("getFileName", [](const Call& c, CORBA::CdrReader&, Reply& r) {
    r.normal().putString(c.objectKey.c_str());
  });
  peer.on("getTotalLength", [](const Call&, CORBA::CdrReader&, Reply& r) {
    r.normal().putLong(static_cast<CORBA::Long>(sizeof kFile - 1));
  });
  peer.on("getSizeOfPackets", [](const Call&, CORBA::CdrReader&, Reply& r) {
    r.normal().putLong(kPacket);
  });
  peer.on("getNumberOfPackets", [](const Call&, CORBA::CdrReader&, Reply& r) {
    r.normal().putLong(static_cast<CORBA::Long>((sizeof kFile - 1 + kPacket - 1) / kPacket));
  });
  auto offset = std::make_shared<size_t>(0);
  peer.on("getNextPacket", [offset](const Call&, CORBA::CdrReader&, Reply& r) {
    size_t left = sizeof kFile - 1 - *offset;
    size_t n = left < static_cast<size_t>(kPacket) ? left : static_cast<size_t>(kPacket);
    CORBA::CdrWriter& w = r.normal();
    w.putULong(static_cast<CORBA::ULong>(n));
    w.putOctets(kFile + *offset, n);
    *offset += n;
  });
}

// ---------------------------------------------------------------- the tour
void section(const char* title) { std::printf("\n== %s\n", title); }

}  // namespace

bool failed(CORBA::Environment& env, const char* what) {
  if (!env) return false;
  std::printf("   %s failed: %s\n", what, CORBA::IT_describe(env).c_str());
  env.exception_free();
  return true;
}

namespace {

void factoriesAndObjectManager(CORBA::Environment& env) {
  section("Factories and the object manager");
  QORGlobalFactoryIDL_var global = QORGlobalFactoryIDL::_bind("global-factory", kHost, env);
  if (failed(env, "_bind")) return;
  std::printf("   bound QORGlobalFactoryIDL \"global-factory\" at %s\n", kHost);

  QORFactoryIDL_var factory = global->createFactory("QORStreamerFactoryIDL", "files", env);
  if (failed(env, "createFactory")) return;
  QORStreamerFactoryIDL_var streamers = QORStreamerFactoryIDL::_narrow(factory.in(), env);
  std::printf("   createFactory(\"QORStreamerFactoryIDL\", \"files\") -> a QORFactoryIDL; "
              "narrowed to QORStreamerFactoryIDL: %s\n",
              streamers.in() ? "yes" : "no");

  CORBA::Object* obj = global->createObject("QORObjectManagerORB", "object-manager", env);
  if (failed(env, "createObject")) return;
  QORObjectManagerORB_var manager = QORObjectManagerORB::_narrow(obj, env);
  CORBA::release(obj);
  if (!manager.in()) {
    std::printf("   createObject did not deliver an object manager\n");
    return;
  }
  std::printf("   createObject(\"QORObjectManagerORB\", \"object-manager\") -> narrowed\n");

  CORBA::Long count = manager->remoteRefCount(factory.in(), env);
  if (failed(env, "remoteRefCount")) return;
  std::printf("   remoteRefCount(factory) = %d\n", count);
  manager->remoteDuplicate(factory.in(), env);
  if (failed(env, "remoteDuplicate")) return;
  std::printf("   remoteDuplicate(factory) done\n");
  manager->remoteRelease(factory.in(), env);
  if (failed(env, "remoteRelease")) return;
  std::printf("   remoteRelease(factory) done\n");
}

}  // namespace

// The main-road sections, run against the loopback peer and over TCP; host is
// the peer's name or the server's endpoint.
void application(const char* host, const char* where, CORBA::Environment& env) {
  std::printf("\n== The running application%s\n", where);
  VELMOApplicationORB_var app = VELMOApplicationORB::_bind("application", host, env);
  if (failed(env, "_bind")) return;

  QORBaseUnknownORB* other = nullptr;
  CORBA::Long status = app->QueryInterfaceORB("VELMOApplicationORB", other, env);
  if (failed(env, "QueryInterfaceORB")) return;
  QORBaseUnknownORB_var holder(other);
  std::printf("   QueryInterfaceORB(\"VELMOApplicationORB\") -> status %d, reference %s\n", status,
              other ? "received" : "nil");

  CORBA::Long width = 0, height = 0;
  app->getWidth(width, env);
  app->getHeight(height, env);
  if (failed(env, "getWidth/getHeight")) return;
  std::printf("   window size: %d x %d\n", width, height);

  _IDL_SEQUENCE_PrinterIDL_var printers = app->getListOfPrinters(env);
  if (failed(env, "getListOfPrinters")) return;
  std::printf("   printers (%u):\n", printers->length());
  for (CORBA::ULong i = 0; i < printers->length(); ++i)
    std::printf("     %-12s %-24s %s\n", static_cast<const char*>((*printers)[i].name),
                static_cast<const char*>((*printers)[i].description),
                static_cast<const char*>((*printers)[i].type));

  _IDL_SEQUENCE_PrinterIDLNls_var nls = app->getListOfPrintersNls(env);
  if (failed(env, "getListOfPrintersNls")) return;
  std::printf("   printers, national-language form (%u):\n", nls->length());
  for (CORBA::ULong i = 0; i < nls->length(); ++i) {
    const PrinterIDLNls& p = (*nls)[i];
    std::string name(reinterpret_cast<const char*>(p.name.utf8String.buffer()),
                     p.name.utf8String.length());
    std::string description(reinterpret_cast<const char*>(p.description.utf8String.buffer()),
                            p.description.utf8String.length());
    std::printf("     %s / %s / %s\n", name.c_str(), description.c_str(),
                static_cast<const char*>(p.type));
  }
}

void serverManager(const char* host, const char* where, const char* user, CORBA::Environment& env) {
  std::printf("\n== The server manager%s\n", where);
  QORAdminServerManagerIDL_var manager = QORAdminServerManagerIDL::_bind("server-manager", host, env);
  if (failed(env, "_bind")) return;

  char* server = manager->startServer(user, "viewer-server", env);
  if (env) {
    QORAdminServerManagerIDL::Reject* reject = QORAdminServerManagerIDL::Reject::_narrow(env.exception());
    if (reject)
      std::printf("   startServer(\"%s\", \"viewer-server\") was rejected: %s\n", user,
                  static_cast<const char*>(reject->reason));
    else
      std::printf("   startServer failed: %s\n", CORBA::IT_describe(env).c_str());
    env.exception_free();
  } else {
    std::printf("   startServer -> %s\n", server);
    CORBA::string_free(server);
  }

  _IDL_SEQUENCE_ClientIDL_var clients = manager->getListOfServersPerClient(env);
  if (failed(env, "getListOfServersPerClient")) return;
  std::printf("   clients (%u):\n", clients->length());
  for (CORBA::ULong i = 0; i < clients->length(); ++i) {
    const ClientIDL& c = (*clients)[i];
    std::printf("     %s %s, %u server(s)\n", static_cast<const char*>(c.id),
                static_cast<const char*>(c.name), c.servers.length());
    for (CORBA::ULong j = 0; j < c.servers.length(); ++j)
      std::printf("       %s %s pid %d\n", static_cast<const char*>(c.servers[j].id),
                  static_cast<const char*>(c.servers[j].shell), c.servers[j].pid);
  }
}

void streamFile(const char* host, const char* where, const char* path, CORBA::Environment& env) {
  std::printf("\n== Streaming a server file%s\n", where);
  QORStreamerFactoryIDL_var factory = QORStreamerFactoryIDL::_bind("streamers", host, env);
  if (failed(env, "_bind")) return;

  StreamError outcome = StreamError::FileInvalid;
  QORStreamerIDL_var streamer = factory->create(path, 0, outcome, env);
  if (failed(env, "create")) return;
  std::printf("   create(\"%s\") -> outcome %u%s\n", path, static_cast<unsigned>(outcome),
              outcome == StreamError::CreateOK ? " (CreateOK)" : "");

  CORBA::String_mgr name;
  name = streamer->getFileName(env);
  CORBA::Long total = streamer->getTotalLength(env);
  CORBA::Long packets = streamer->getNumberOfPackets(env);
  CORBA::Long size = streamer->getSizeOfPackets(env);
  if (failed(env, "file details")) return;
  std::printf("   %s: %d bytes in %d packets of %d\n", static_cast<const char*>(name), total, packets,
              size);

  std::string content;
  for (CORBA::Long i = 0; i < packets; ++i) {
    CORBA::_IDL_SEQUENCE_octet* packet = streamer->getNextPacket(env);
    if (failed(env, "getNextPacket")) return;
    std::printf("   packet %d: %u bytes\n", i + 1, packet->length());
    content.append(reinterpret_cast<const char*>(packet->buffer()), packet->length());
    delete packet;
  }
  std::printf("   the file, as written out:\n");
  std::fwrite(content.data(), 1, content.size(), stdout);
}

int main() {
  CORBA::LoopbackPeer peer(kHost, 1);
  scriptPeer(peer);
  CORBA::Environment env;

  std::printf("QOR bindings tour: a loopback peer named \"%s\" stands for the remote servers.\n",
              kHost);
  factoriesAndObjectManager(env);
  application(kHost, "", env);
  serverManager(kHost, "", "alice", env);
  streamFile(kHost, "", "/data/report.txt", env);
  std::printf("\n%zu requests were delivered to the peer.\n", peer.deliveries());
  tourOverTcp();
  return 0;
}
