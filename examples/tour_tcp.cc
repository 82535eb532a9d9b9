// The tour's second half: the same main-road calls, this time over TCP to a
// demo server built on omniORB (demo_server.cc), which the tour starts on
// 127.0.0.1 and stops again.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "QORAdminServerManagerIDL.hh"
#include "QORStreamerFactoryIDL.hh"
#include "QORStreamerIDL.hh"
#include "VELMOApplicationORB.hh"

namespace {

// The demo server as a child process; its first line is its port.
class DemoServer {
 public:
  DemoServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    char path[] = QOR_DEMO_SERVER;
    char* argv[] = {path, nullptr};
    m_pid = fork();
    if (m_pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      execv(path, argv);
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (m_pid > 0 && line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0 &&
           read(fds[0], &c, 1) == 1)
      line.push_back(c);
    close(fds[0]);
    m_port = std::atoi(line.c_str());
  }
  ~DemoServer() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  int port() const { return m_port; }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
};

bool failedTcp(CORBA::Environment& env, const char* what) {
  if (!env) return false;
  std::printf("   %s failed: %s\n", what, env.exception_id());
  env.exception_free();
  return true;
}

void applicationOverTcp(const char* endpoint, CORBA::Environment& env) {
  std::printf("\n== The running application, over TCP\n");
  VELMOApplicationORB_var app = VELMOApplicationORB::_bind("application", endpoint, env);
  if (failedTcp(env, "_bind")) return;
  CORBA::Long width = 0, height = 0;
  app->getWidth(width, env);
  app->getHeight(height, env);
  if (failedTcp(env, "getWidth/getHeight")) return;
  std::printf("   window size: %d x %d\n", width, height);

  _IDL_SEQUENCE_PrinterIDL_var printers = app->getListOfPrinters(env);
  if (failedTcp(env, "getListOfPrinters")) return;
  std::printf("   printers (%u):\n", printers->length());
  for (CORBA::ULong i = 0; i < printers->length(); ++i)
    std::printf("     %-12s %-24s %s\n", static_cast<const char*>((*printers)[i].name),
                static_cast<const char*>((*printers)[i].description),
                static_cast<const char*>((*printers)[i].type));
  _IDL_SEQUENCE_PrinterIDLNls_var nls = app->getListOfPrintersNls(env);
  if (failedTcp(env, "getListOfPrintersNls")) return;
  std::printf("   printers, national-language form (%u):\n", nls->length());
  for (CORBA::ULong i = 0; i < nls->length(); ++i) {
    const PrinterIDLNls& p = (*nls)[i];
    std::string name(reinterpret_cast<const char*>(p.name.utf8String.buffer()), p.name.utf8String.length());
    std::string description(reinterpret_cast<const char*>(p.description.utf8String.buffer()),
                            p.description.utf8String.length());
    std::printf("     %s / %s / %s\n", name.c_str(), description.c_str(), static_cast<const char*>(p.type));
  }
}

void serverManagerOverTcp(const char* endpoint, CORBA::Environment& env) {
  std::printf("\n== The server manager, over TCP\n");
  QORAdminServerManagerIDL_var manager = QORAdminServerManagerIDL::_bind("server-manager", endpoint, env);
  if (failedTcp(env, "_bind")) return;
  char* server = manager->startServer("dana", "viewer-server", env);
  if (env) {
    QORAdminServerManagerIDL::Reject* reject = QORAdminServerManagerIDL::Reject::_narrow(env.exception());
    if (reject)
      std::printf("   startServer(\"dana\", \"viewer-server\") was rejected: %s\n",
                  static_cast<const char*>(reject->reason));
    else
      std::printf("   startServer failed: %s\n", env.exception_id());
    env.exception_free();
  } else {
    std::printf("   startServer -> %s\n", server);
    CORBA::string_free(server);
  }
  _IDL_SEQUENCE_ClientIDL_var clients = manager->getListOfServersPerClient(env);
  if (failedTcp(env, "getListOfServersPerClient")) return;
  std::printf("   clients (%u):\n", clients->length());
  for (CORBA::ULong i = 0; i < clients->length(); ++i) {
    const ClientIDL& c = (*clients)[i];
    std::printf("     %s %s, %u server(s)\n", static_cast<const char*>(c.id), static_cast<const char*>(c.name),
                c.servers.length());
    for (CORBA::ULong j = 0; j < c.servers.length(); ++j)
      std::printf("       %s %s pid %d\n", static_cast<const char*>(c.servers[j].id),
                  static_cast<const char*>(c.servers[j].shell), c.servers[j].pid);
  }
}

void streamOverTcp(const char* endpoint, CORBA::Environment& env) {
  std::printf("\n== Streaming a server file, over TCP\n");
  QORStreamerFactoryIDL_var factory = QORStreamerFactoryIDL::_bind("streamers", endpoint, env);
  if (failedTcp(env, "_bind")) return;
  StreamError outcome = StreamError::FileInvalid;
  QORStreamerIDL_var streamer = factory->create("/data/inventory.txt", 0, outcome, env);
  if (failedTcp(env, "create")) return;
  std::printf("   create(\"/data/inventory.txt\") -> outcome %u%s\n", static_cast<unsigned>(outcome),
              outcome == StreamError::CreateOK ? " (CreateOK)" : "");
  CORBA::String_mgr name;
  name = streamer->getFileName(env);
  CORBA::Long total = streamer->getTotalLength(env);
  CORBA::Long packets = streamer->getNumberOfPackets(env);
  CORBA::Long size = streamer->getSizeOfPackets(env);
  if (failedTcp(env, "file details")) return;
  std::printf("   %s: %d bytes in %d packets of %d\n", static_cast<const char*>(name), total, packets, size);
  std::string content;
  for (CORBA::Long i = 0; i < packets; ++i) {
    CORBA::_IDL_SEQUENCE_octet* packet = streamer->getNextPacket(env);
    if (failedTcp(env, "getNextPacket")) return;
    std::printf("   packet %d: %u bytes\n", i + 1, packet->length());
    content.append(reinterpret_cast<const char*>(packet->buffer()), packet->length());
    delete packet;
  }
  std::printf("   the file, as written out:\n");
  std::fwrite(content.data(), 1, content.size(), stdout);
}

}  // namespace

void tourOverTcp() {
  std::printf("\nThe same calls over TCP to a demo server built on omniORB:\n");
  std::fflush(stdout);
  DemoServer server;
  if (server.port() <= 0) {
    std::printf("   the demo server did not start\n");
    return;
  }
  const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
  std::printf("   demo server listening on %s\n", endpoint.c_str());
  CORBA::IT_setCallTimeout(10000);  // a demo never hangs
  CORBA::Environment env;
  applicationOverTcp(endpoint.c_str(), env);
  serverManagerOverTcp(endpoint.c_str(), env);
  streamOverTcp(endpoint.c_str(), env);
  std::fflush(stdout);
}
