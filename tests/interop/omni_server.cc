#include "tests/interop/omni_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace interop {

OmniServer::OmniServer(const std::vector<std::string>& args) {
  std::vector<std::string> all = {QOR_INTEROP_SERVER, "--lifetime", "60"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    m_error = "pipe failed";
    return;
  }
  m_pid = fork();
  if (m_pid == 0) {
    dup2(fds[1], STDOUT_FILENO);  // dup2 clears close-on-exec on stdout
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  m_out = fds[0];
  if (m_pid < 0) {
    m_error = "fork failed";
    return;
  }
  std::string port = readLine(10000);
  m_ior = readLine(2000);
  m_port = std::atoi(port.c_str());
  if (m_port <= 0 || m_ior.rfind("IOR:", 0) != 0) {
    m_port = 0;
    m_error = "the server printed no port and IOR (got \"" + port + "\")";
  }
}

OmniServer::~OmniServer() {
  stop();
  if (m_out >= 0) close(m_out);
}

std::string OmniServer::readLine(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t nl = m_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      return line;
    }
    if (m_out < 0) return std::string();
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) return std::string();
    pollfd p{m_out, POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::string();
    char chunk[4096];
    ssize_t n = read(m_out, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::string();
    m_buffer.append(chunk, static_cast<size_t>(n));
  }
}

void OmniServer::reap(int graceMs) {
  for (int waited = 0; waited < graceMs; waited += 10) {
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

void OmniServer::stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  reap(3000);
}

void OmniServer::kill() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  reap(3000);
}

}  // namespace interop
