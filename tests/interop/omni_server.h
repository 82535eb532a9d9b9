// Starts the omniORB interop server as a child process and stops it by its
// pid. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace interop {

class OmniServer {
 public:
  // Starts the server with extra arguments and waits (at most 10 s) for its
  // port and IOR lines; ok() tells whether it came up.
  explicit OmniServer(const std::vector<std::string>& args = {});
  ~OmniServer();
  OmniServer(const OmniServer&) = delete;
  OmniServer& operator=(const OmniServer&) = delete;

  bool ok() const { return m_port > 0; }
  const std::string& error() const { return m_error; }
  int port() const { return m_port; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(m_port); }
  const std::string& ior() const { return m_ior; }
  pid_t pid() const { return m_pid; }

  // The next line the server prints, without its newline; empty when none
  // came within timeoutMs or the server closed its output.
  std::string readLine(int timeoutMs);

  // SIGTERM, up to 3 s for it to end, then SIGKILL.
  void stop();
  // SIGKILL at once.
  void kill();

 private:
  void reap(int graceMs);
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
  int m_port = 0;
  std::string m_ior;
  std::string m_error;
};

}  // namespace interop
