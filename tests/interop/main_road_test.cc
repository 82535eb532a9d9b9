// Our bindings against omniORB servants over TCP: every value the servants
// receive is checked there (a wrong one comes back as BAD_PARAM), every value
// they return is checked here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QORAdminServerManagerIDL.hh"
#include "QORObjectManagerORB.hh"
#include "QORSettingFactoryORB.hh"
#include "QORSettingRepositoryORB.hh"
#include "QORStreamerFactoryIDL.hh"
#include "QORStreamerIDL.hh"
#include "QORUploaderFactoryIDL.hh"
#include "VELMOApplicationORB.hh"
#include "VELMODocumentORB.hh"
#include "VELMODocumentsORB.hh"
#include "VELMOViewpoint2DORB.hh"
#include "tests/interop/file_pattern.h"
#include "tests/interop/fixture.h"
#include "tests/support/wire.h"

namespace interop {
namespace {

using qortest::nls;
using qortest::octets;
using qortest::text;

class Interop : public ServerTest {};

// ---------------------------------------------------------------- application

TEST_F(Interop, ApplicationPrinterListsAndSizes) {
  VELMOApplicationORB_var app = bind<VELMOApplicationORB>("application");

  _IDL_SEQUENCE_PrinterIDL_var plain = app->getListOfPrinters(env);
  ASSERT_FALSE(env) << describe(env);
  ASSERT_EQ(plain->length(), 3u);
  const char* const rows[][3] = {{"plotter-a0", "Large plotter, hall 2", "postscript"},
                                 {"laser-3", "", "pcl"},
                                 {"inkjet-7", "Colour proofs", "escp"}};
  for (CORBA::ULong i = 0; i < 3; ++i) {
    EXPECT_STREQ((*plain)[i].name, rows[i][0]);
    EXPECT_STREQ((*plain)[i].description, rows[i][1]);
    EXPECT_STREQ((*plain)[i].type, rows[i][2]);
  }

  _IDL_SEQUENCE_PrinterIDLNls_var national = app->getListOfPrintersNls(env);
  ASSERT_FALSE(env) << describe(env);
  ASSERT_EQ(national->length(), 2u);
  EXPECT_EQ(text((*national)[0].name), "Tr\xc3\xa4gerdrucker");
  EXPECT_EQ(text((*national)[0].description), "B\xc3\xbcro, 1. Stock");
  EXPECT_STREQ((*national)[0].type, "pcl");
  EXPECT_EQ(text((*national)[1].name), "");
  EXPECT_EQ(text((*national)[1].description), "\xe6\x97\xa5\xe6\x9c\xac");
  EXPECT_STREQ((*national)[1].type, "");

  CORBA::Long width = 0, height = 0;
  EXPECT_EQ(app->getWidth(width, env), 0);
  EXPECT_EQ(app->getHeight(height, env), 0);
  ASSERT_FALSE(env) << describe(env);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  EXPECT_EQ(app->setWidth(1280, env), 0);
  EXPECT_EQ(app->setHeight(-2, env), 0);
  EXPECT_EQ(app->setName("renamed", env), 0);
  ASSERT_FALSE(env) << describe(env);
  CORBA::String_mgr name;
  EXPECT_EQ(app->getName(name.out(), env), 0);
  EXPECT_STREQ(name, "Interop application");
}

// The servant's system exception arrives with its own minor code and completion.
TEST_F(Interop, ServantSystemExceptionKeepsMinorAndCompletion) {
  VELMOApplicationORB_var app = bind<VELMOApplicationORB>("application");
  EXPECT_EQ(app->setWidth(1, env), 0);
  expectSystem(env, "BAD_PARAM", CORBA::COMPLETED_YES, kWrongValue);
  EXPECT_EQ(app->quit(env), 0);
  expectSystem(env, "NO_IMPLEMENT", CORBA::COMPLETED_NO);
  EXPECT_EQ(app->setWidth(1280, env), 0);  // the connection still serves
  EXPECT_FALSE(env) << describe(env);
}

// ---------------------------------------------------------------- server manager

TEST_F(Interop, ServerManagerRejectsAndLists) {
  QORAdminServerManagerIDL_var manager = bind<QORAdminServerManagerIDL>("server-manager");

  char* server = manager->startServer("alice", "viewer-server", env);
  EXPECT_EQ(server, nullptr);
  ASSERT_TRUE(env);
  QORAdminServerManagerIDL::Reject* reject = QORAdminServerManagerIDL::Reject::_narrow(env.exception());
  ASSERT_NE(reject, nullptr) << describe(env);
  EXPECT_STREQ(reject->reason, "no licence left for alice");
  env.exception_free();

  CORBA::String_mgr started;
  started = manager->startServer("bob", "tree-server", env);
  ASSERT_FALSE(env) << describe(env);
  EXPECT_STREQ(started, "srv-bob-1");

  _IDL_SEQUENCE_ClientIDL_var clients = manager->getListOfServersPerClient(env);
  ASSERT_FALSE(env) << describe(env);
  struct Server {
    const char* id;
    const char* shell;
    CORBA::Long pid;
  };
  struct Client {
    const char* id;
    const char* name;
    std::vector<Server> servers;
  };
  const std::vector<Client> expected = {
      {"c-17", "alice@ws-12", {{"c-17/s-1", "/bin/viewer-server", 4711}, {"c-17/s-2", "/bin/tree-server", 4712}}},
      {"c-18", "bob@ws-07", {}},
      {"c-19", "carol@ws-01", {{"c-19/s-1", "/bin/settings-server", -1}}}};
  ASSERT_EQ(clients->length(), expected.size());
  for (CORBA::ULong i = 0; i < expected.size(); ++i) {
    const ClientIDL& c = (*clients)[i];
    EXPECT_STREQ(c.id, expected[i].id);
    EXPECT_STREQ(c.name, expected[i].name);
    ASSERT_EQ(c.servers.length(), expected[i].servers.size()) << c.id;
    for (CORBA::ULong j = 0; j < c.servers.length(); ++j) {
      EXPECT_STREQ(c.servers[j].id, expected[i].servers[j].id);
      EXPECT_STREQ(c.servers[j].shell, expected[i].servers[j].shell);
      EXPECT_EQ(c.servers[j].pid, expected[i].servers[j].pid);
    }
  }

  char* credential = nullptr;
  EXPECT_EQ(manager->getCredential("alice", credential, env), 3);
  ASSERT_FALSE(env) << describe(env);
  EXPECT_STREQ(credential, "token-1");
  CORBA::string_free(credential);

  SystemInfoIDL* info = manager->getSystemInfo(env);
  ASSERT_FALSE(env) << describe(env);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->userNumber, 4);
  EXPECT_EQ(info->availableMemory, 8192);
  ASSERT_EQ(info->cpuPowerList.length(), 4u);
  for (CORBA::ULong i = 0; i < 4; ++i) EXPECT_EQ(info->cpuPowerList[i], 100 * static_cast<CORBA::Long>(i + 1));
  delete info;
}

TEST_F(Interop, ServerManagerInArgumentsReachTheServant) {
  QORAdminServerManagerIDL_var manager = bind<QORAdminServerManagerIDL>("server-manager");

  CORBA::String_mgr token;
  token = manager->authenticateWithPassword("alice", "secret", env);
  ASSERT_FALSE(env) << describe(env);
  EXPECT_STREQ(token, "token-alice");
  EXPECT_EQ(manager->authenticateWithPassword("alice", "wrong", env), nullptr);
  QORAdminServerManagerIDL::Reject* reject = QORAdminServerManagerIDL::Reject::_narrow(env.exception());
  ASSERT_NE(reject, nullptr) << describe(env);
  EXPECT_STREQ(reject->reason, "bad password for alice");
  env.exception_free();

  token = manager->authenticateWithPasswordNls(nls("J\xc3\xbcrgen"), nls("gr\xc3\xbcn"), env);
  ASSERT_FALSE(env) << describe(env);
  EXPECT_STREQ(token, "token-j");

  EXPECT_TRUE(manager->isUserInUserList("alice", "operators", env));
  EXPECT_FALSE(manager->isUserInUserList("mallory", "operators", env));
  ASSERT_FALSE(env) << describe(env);

  CORBA::_IDL_SEQUENCE_string args;
  args.length(3);
  args[0] = CORBA::string_dup("-v");
  args[1] = CORBA::string_dup("--size");
  args[2] = CORBA::string_dup("3");
  token = manager->startServerWithArguments("bob", "viewer-server", args, env);
  ASSERT_FALSE(env) << describe(env);
  EXPECT_STREQ(token, "srv-args-3");

  QORAdminServerManagerIDL::_IDL_SEQUENCE_NlsString line(4);
  line.length(2);
  line[0] = nls("-v");
  line[1] = nls("\xc3\xa9t\xc3\xa9");
  QORAdminServerManagerIDL::_IDL_SEQUENCE_QORAdminServerManagerIDL_Cookie cookies;
  cookies.length(1);
  cookies[0].name = nls("k");
  cookies[0].value = nls("");
  QORAdminServerManagerIDL::EnvContext context;
  context.envName = nls("prod");
  context.envDir = nls("/env");
  token = manager->startServerWithInfos("alice", "viewer", line, cookies, context, env);
  ASSERT_FALSE(env) << describe(env);
  EXPECT_STREQ(token, "srv-9");
}

// A oneway returns at once; the servant's record of it shows that it arrived whole.
TEST_F(Interop, OnewayArrives) {
  QORAdminServerManagerIDL_var manager = bind<QORAdminServerManagerIDL>("server-manager");
  manager->stopServer("alice", "s-1", env);
  ASSERT_FALSE(env) << describe(env);
  std::string last;
  for (int i = 0; i < 500 && last != "alice/s-1"; ++i) {
    CORBA::String_mgr v;
    v = manager->getEnvironmentVariable("LAST_STOP", env);
    ASSERT_FALSE(env) << describe(env);
    last = static_cast<const char*>(v);
    if (last != "alice/s-1") std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(last, "alice/s-1");
}

// ---------------------------------------------------------------- files and settings

// omniORB sends each 100000-byte packet as a Reply and its Fragments.
TEST_F(Interop, MebibyteFileStreamsDownAndUploadsBack) {
  QORStreamerFactoryIDL_var factory = bind<QORStreamerFactoryIDL>("streamers");
  StreamError outcome = StreamError::AccessError;
  QORStreamerIDL_var streamer = factory->create("/data/big.bin", 0, outcome, env);
  ASSERT_FALSE(env) << describe(env);
  ASSERT_NE(streamer.in(), nullptr);
  EXPECT_EQ(outcome, StreamError::CreateOK);

  CORBA::String_mgr name;
  name = streamer->getFileName(env);
  EXPECT_STREQ(name, "/data/big.bin");
  EXPECT_EQ(streamer->getTotalLength(env), kFileSize);
  EXPECT_EQ(streamer->getNumberOfPackets(env), kPackets);
  EXPECT_EQ(streamer->getSizeOfPackets(env), kPacketSize);
  streamer->setAsciiMode(ASCII_UNIX, env);
  EXPECT_EQ(streamer->getAsciiMode(env), ASCII_UNIX);
  ASSERT_FALSE(env) << describe(env);

  std::vector<CORBA::_IDL_SEQUENCE_octet*> packets;
  long offset = 0;
  for (long i = 0; i < kPackets; ++i) {
    CORBA::_IDL_SEQUENCE_octet* p = streamer->getNextPacket(env);
    ASSERT_FALSE(env) << "packet " << i << ": " << describe(env);
    ASSERT_NE(p, nullptr);
    packets.push_back(p);
    ASSERT_EQ(static_cast<long>(p->length()), std::min(kPacketSize, kFileSize - offset)) << "packet " << i;
    long bad = -1;
    for (CORBA::ULong j = 0; j < p->length() && bad < 0; ++j)
      if ((*p)[j] != fileByte(offset + j)) bad = offset + j;
    EXPECT_EQ(bad, -1) << "first wrong byte";
    offset += p->length();
  }
  EXPECT_EQ(offset, kFileSize);
  CORBA::_IDL_SEQUENCE_octet* end = streamer->getNextPacket(env);
  ASSERT_FALSE(env) << describe(env);
  EXPECT_EQ(end->length(), 0u);
  delete end;

  StreamError missing = StreamError::CreateOK;
  QORStreamerIDL* none = factory->create("/data/missing", 0, missing, env);
  ASSERT_FALSE(env) << describe(env);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(missing, StreamError::FileInvalid);

  QORUploaderFactoryIDL_var uploader = bind<QORUploaderFactoryIDL>("uploader");
  EXPECT_EQ(uploader->openFileOnServer("/elsewhere", env), UploaderError::AccessError);
  EXPECT_EQ(uploader->openFileOnServer("/upload/big.bin", env), UploaderError::CreateOK);
  ASSERT_FALSE(env) << describe(env);
  for (CORBA::_IDL_SEQUENCE_octet* p : packets) {
    uploader->writePacket(*p, env);
    ASSERT_FALSE(env) << describe(env);
  }
  uploader->closeFileOnServer(env);
  EXPECT_FALSE(env) << describe(env);
  for (CORBA::_IDL_SEQUENCE_octet* p : packets) delete p;
}

// A reply above the maximum message size is refused; the server did send it
// (its packet is gone), and the next call gets the packet after it.
TEST_F(Interop, ReplyAboveTheMaximumMessageSizeIsRefused) {
  QORStreamerFactoryIDL_var factory = bind<QORStreamerFactoryIDL>("streamers");
  StreamError outcome = StreamError::AccessError;
  QORStreamerIDL_var streamer = factory->create("/data/big.bin", 0, outcome, env);
  ASSERT_FALSE(env) << describe(env);
  ASSERT_NE(streamer.in(), nullptr);

  CORBA::IT_setMaxMessageSize(kPacketSize / 2);
  EXPECT_EQ(streamer->getNextPacket(env), nullptr);
  CORBA::IT_setMaxMessageSize(0);
  const CORBA::SystemException* se = CORBA::SystemException::_narrow(env.exception());
  ASSERT_NE(se, nullptr) << describe(env);
  EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::MARSHAL");
  EXPECT_EQ(se->minor(), CORBA::MINOR_MESSAGE_SIZE);
  EXPECT_NE(se->completed(), CORBA::COMPLETED_NO);
  env.exception_free();

  CORBA::_IDL_SEQUENCE_octet* p = streamer->getNextPacket(env);
  ASSERT_FALSE(env) << describe(env);
  ASSERT_EQ(static_cast<long>(p->length()), kPacketSize);
  EXPECT_EQ((*p)[0], fileByte(kPacketSize));
  EXPECT_EQ((*p)[kPacketSize - 1], fileByte(2 * kPacketSize - 1));
  delete p;
}

TEST_F(Interop, SettingsWriteAndReadBack) {
  QORSettingFactoryORB_var factory = bind<QORSettingFactoryORB>("settings");
  QORSettingRepositoryORB_var repository = factory->getSettingRepository("user", env);
  ASSERT_FALSE(env) << describe(env);
  ASSERT_NE(repository.in(), nullptr);
  EXPECT_EQ(factory->getSettingRepository("missing", env), nullptr);
  ASSERT_FALSE(env) << describe(env);

  auto read = [&](const char* setting, CORBA::Short expectedStatus) {
    CORBA::_IDL_SEQUENCE_octet* value = nullptr;
    EXPECT_EQ(repository->readSetting(setting, value, env), expectedStatus) << setting;
    EXPECT_FALSE(env) << describe(env);
    std::string out = value ? text(*value) : "(null)";
    delete value;
    return out;
  };
  EXPECT_EQ(read("preset.units", 0), "mm");
  EXPECT_EQ(read("absent", 1), "");

  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (const std::string& value : {all, std::string(), std::string("x")}) {
    EXPECT_EQ(repository->writeSetting("window.layout", octets(value), env), 0);
    ASSERT_FALSE(env) << describe(env);
    EXPECT_EQ(read("window.layout", 0), value);
  }
  EXPECT_EQ(repository->saveRepository(env), 0);

  char* directory = nullptr;
  EXPECT_EQ(repository->getRepositoryDirectory(directory, env), 0);
  EXPECT_STREQ(directory, "/var/qor/settings");
  CORBA::string_free(directory);
  EXPECT_EQ(repository->setRepositoryDirectory("/srv/settings", env), 0);
  unsigned char exists = 0;
  EXPECT_EQ(repository->doesRepositoryDirectoryExist("/srv/settings", exists, env), 0);
  EXPECT_TRUE(exists);
  EXPECT_EQ(repository->doesRepositoryDirectoryExist("/var/qor/settings", exists, env), 0);
  EXPECT_FALSE(exists);
  EXPECT_FALSE(env) << describe(env);
}

// ---------------------------------------------------------------- references

TEST_F(Interop, ReturnedReferencesAreCalledAndNilsStayNil) {
  VELMOApplicationORB_var app = bind<VELMOApplicationORB>("application");
  VELMODocumentsORB* documents = nullptr;
  EXPECT_EQ(app->getDocuments(documents, env), 7);
  ASSERT_FALSE(env) << describe(env);
  ASSERT_NE(documents, nullptr);
  VELMODocumentsORB_var documentsHolder(documents);

  CORBA::Long count = 0;
  EXPECT_EQ(documents->getCount(count, env), 0);
  EXPECT_EQ(count, 3);
  CORBA::String_mgr name;
  EXPECT_EQ(documents->getName(name.out(), env), 0);
  EXPECT_STREQ(name, "Documents");
  ASSERT_FALSE(env) << describe(env);

  // A reference to the application, handed out by its documents, reaches it too.
  VELMOApplicationORB* back = nullptr;
  EXPECT_EQ(documents->getApplication(back, env), 0);
  ASSERT_FALSE(env) << describe(env);
  ASSERT_NE(back, nullptr);
  VELMOApplicationORB_var backHolder(back);
  CORBA::Long width = 0;
  EXPECT_EQ(back->getWidth(width, env), 0);
  EXPECT_EQ(width, 1920);

  QORBaseUnknownORB* self = nullptr;
  EXPECT_EQ(app->QueryInterfaceORB("VELMOApplicationORB", self, env), 0);
  ASSERT_FALSE(env) << describe(env);
  QORBaseUnknownORB_var selfHolder(self);
  VELMOApplicationORB_var narrowed = VELMOApplicationORB::_narrow(self, env);
  ASSERT_NE(narrowed.in(), nullptr) << describe(env);
  EXPECT_EQ(narrowed->setName("renamed", env), 0);
  EXPECT_FALSE(env) << describe(env);

  // Nil references out of the server.
  QORBaseUnknownORB* other = nullptr;
  EXPECT_EQ(app->QueryInterfaceORB("VELMOViewer3DORB", other, env), 1);
  EXPECT_EQ(other, nullptr);
  VELMODocumentORB* active = nullptr;
  EXPECT_EQ(app->getActiveDocument(active, env), 1);
  EXPECT_EQ(active, nullptr);
  EXPECT_FALSE(env) << describe(env);
}

// References sent as in arguments designate the right objects to the server:
// one bound here (its IOR names our endpoint), one the server handed out, and nil.
TEST_F(Interop, ReferencesSentBackDesignateTheirObjects) {
  VELMOApplicationORB_var app = bind<VELMOApplicationORB>("application");
  QORObjectManagerORB_var manager = bind<QORObjectManagerORB>("object-manager");
  VELMODocumentsORB* documents = nullptr;
  app->getDocuments(documents, env);
  ASSERT_FALSE(env) << describe(env);
  VELMODocumentsORB_var holder(documents);

  EXPECT_EQ(manager->remoteRefCount(app.in(), env), 1);
  EXPECT_FALSE(env) << describe(env);
  EXPECT_EQ(manager->remoteRefCount(documents, env), 2);
  EXPECT_FALSE(env) << describe(env);
  EXPECT_EQ(manager->remoteRefCount(nullptr, env), -1);
  EXPECT_FALSE(env) << describe(env);
  manager->remoteDuplicate(documents, env);
  manager->remoteRelease(documents, env);
  EXPECT_FALSE(env) << describe(env);
}

TEST_F(Interop, StringifiedReferencesReachTheServer) {
  const std::string corbaloc = "corbaloc::127.0.0.1:" + std::to_string(server.port()) + "/application";
  for (const std::string& text : {server.ior(), corbaloc}) {
    SCOPED_TRACE(text.substr(0, 40));
    CORBA::Object* obj = CORBA::string_to_object(text.c_str(), env);
    ASSERT_FALSE(env) << describe(env);
    ASSERT_FALSE(CORBA::is_nil(obj));
    char* ior = CORBA::object_to_string(obj, env);
    ASSERT_FALSE(env) << describe(env);
    ASSERT_NE(ior, nullptr);
    EXPECT_EQ(std::string(ior).rfind("IOR:", 0), 0u) << ior;

    // The printed IOR, read back, is the same object again.
    CORBA::Object* again = CORBA::string_to_object(ior, env);
    CORBA::string_free(ior);
    ASSERT_FALSE(env) << describe(env);
    VELMOApplicationORB_var app = VELMOApplicationORB::_narrow(again, env);
    CORBA::release(again);
    CORBA::release(obj);
    if (!app.in()) {
      // A corbaloc names no interface; bind the key instead for the call below.
      env.exception_free();
      app = bind<VELMOApplicationORB>("application");
    }
    CORBA::Long width = 0;
    EXPECT_EQ(app->getWidth(width, env), 0);
    EXPECT_FALSE(env) << describe(env);
    EXPECT_EQ(width, 1920);
  }
}

// ---------------------------------------------------------------- any and safe arrays

TEST_F(Interop, AnyKeysAndSafeArraysOfAnys) {
  VELMODocumentsORB_var documents = bind<VELMODocumentsORB>("documents");
  struct Case {
    const char* what;
    void (*fill)(CORBA::any&);
    CORBA::Long answer;
  };
  const Case cases[] = {
      {"long", [](CORBA::any& a) { a <<= CORBA::Long(2); }, 102},
      {"string", [](CORBA::any& a) { a <<= "Part1"; }, 205},
      {"double", [](CORBA::any& a) { a <<= CORBA::Double(2.5); }, 300},
  };
  for (const Case& c : cases) {
    CORBA::any key;
    c.fill(key);
    VELMODocumentORB* document = nullptr;
    EXPECT_EQ(documents->item(key, document, env), c.answer) << c.what;
    EXPECT_FALSE(env) << c.what << ": " << describe(env);
    EXPECT_EQ(document, nullptr);
  }

  VELMOViewpoint2DORB_var viewpoint = bind<VELMOViewpoint2DORB>("viewpoint");
  QORSafeArrayORB* origin = nullptr;
  EXPECT_EQ(viewpoint->getOrigin(origin, env), 0);
  ASSERT_FALSE(env) << describe(env);
  ASSERT_NE(origin, nullptr);
  QORSafeArrayORB_var owned = origin;
  ASSERT_EQ(origin->valeur.length(), 3u);
  CORBA::Double d = 0;
  CORBA::Long l = 0;
  const char* s = nullptr;
  EXPECT_TRUE(origin->valeur[0] >>= d);
  EXPECT_EQ(d, 0.5);
  EXPECT_TRUE(origin->valeur[1] >>= l);
  EXPECT_EQ(l, 7);
  ASSERT_TRUE(origin->valeur[2] >>= s);
  EXPECT_STREQ(s, "top-left");
  ASSERT_EQ(origin->dim.length(), 1u);
  EXPECT_EQ(origin->dim[0], 3u);

  QORSafeArrayORB sent;
  sent.valeur.length(3);
  sent.valeur[0] <<= CORBA::Double(1.25);
  sent.valeur[1] <<= CORBA::Long(-4);
  sent.valeur[2] <<= "origin";
  sent.dim.length(2);
  sent.dim[0] = 1;
  sent.dim[1] = 3;
  EXPECT_EQ(viewpoint->setOrigin(sent, env), 0);
  EXPECT_FALSE(env) << describe(env);
  CORBA::Double zoom = 0;
  EXPECT_EQ(viewpoint->getZoom(zoom, env), 0);
  EXPECT_EQ(zoom, 1.5);
  EXPECT_EQ(viewpoint->setZoom(2.0, env), 0);
  EXPECT_FALSE(env) << describe(env);
}

// ---------------------------------------------------------------- location forwarding

CORBA::Long hits(QORAdminServerManagerIDL* manager, const char* key, CORBA::Environment& env) {
  CORBA::String_mgr v;
  v = manager->getEnvironmentVariable((std::string("hits:") + key).c_str(), env);
  return env ? -1 : std::atoi(v);
}

TEST_F(Interop, LocationForwardIsFollowed) {
  QORAdminServerManagerIDL_var manager = bind<QORAdminServerManagerIDL>("server-manager");
  for (const char* key : {"forward", "forward-perm"}) {
    SCOPED_TRACE(key);
    VELMOApplicationORB_var app = bind<VELMOApplicationORB>(key);
    for (int round = 0; round < 2; ++round) {
      _IDL_SEQUENCE_PrinterIDL_var printers = app->getListOfPrinters(env);
      ASSERT_FALSE(env) << describe(env);
      ASSERT_EQ(printers->length(), 3u);
      EXPECT_STREQ((*printers)[2].name, "inkjet-7");
      CORBA::Long width = 0;
      EXPECT_EQ(app->getWidth(width, env), 0);
      EXPECT_EQ(width, 1920);
    }
  }
  EXPECT_GE(hits(manager, "forward", env), 1);
  // A permanent forward moves the proxy: its later calls go straight to the target.
  EXPECT_EQ(hits(manager, "forward-perm", env), 1);
}

TEST_F(Interop, ForwardingLoopEndsAsTransient) {
  QORAdminServerManagerIDL_var manager = bind<QORAdminServerManagerIDL>("server-manager");
  VELMOApplicationORB_var loop = bind<VELMOApplicationORB>("forward-loop");
  EXPECT_EQ(loop->getListOfPrinters(env), nullptr);
  expectSystem(env, "TRANSIENT", CORBA::COMPLETED_NO, CORBA::MINOR_FORWARD_LIMIT);
  CORBA::Long n = hits(manager, "forward-loop", env);
  EXPECT_GE(n, 8);
  EXPECT_LE(n, 9);
}

}  // namespace
}  // namespace interop
