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

#include "tour.h"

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
  application(endpoint.c_str(), ", over TCP", env);
  serverManager(endpoint.c_str(), ", over TCP", "dana", env);
  streamFile(endpoint.c_str(), ", over TCP", "/data/inventory.txt", env);
  std::fflush(stdout);
}
