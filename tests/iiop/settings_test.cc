// The transport's settings from the environment: a text that is no whole
// number in range is refused with one line on stderr and the default is used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "orb/transport/internal.h"
#include "tests/support/child.h"

extern char** environ;

namespace qortest {
namespace {

struct Read {
  CORBA::ULong value = 0;
  bool warned = false;
  std::string warnings;
};

Read readSetting(const CORBA::internal::IntegerSetting& setting, const char* text) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  Read r;
  const CORBA::internal::SettingValue v = CORBA::internal::readSetting(setting, text, out);
  std::fclose(out);
  r.value = v.value;
  r.warned = v.warned;
  r.warnings.assign(buffer, size);
  std::free(buffer);
  return r;
}

TEST(TcpSettings, OnlyAWholeNumberInRangeIsTaken) {
  const CORBA::internal::IntegerSetting setting{"QOR_X_MS", "milliseconds", 42, "the default"};
  struct Case {
    const char* text;
    CORBA::ULong want;  // 42: the fallback
    bool warns;
  } cases[] = {
      {nullptr, 42, false},  // unset
      {"", 42, false},       // set empty: unset as shells write it
      {"0", 0, false},
      {"700", 700, false},
      {"007", 7, false},
      {"00000000000000000000007", 7, false},  // the bound is on the value, not the length
      {"4294967295", 4294967295u, false},
      {"700\n", 700, false},  // the line end a shell file leaves is harmless
      {"700\r\n", 700, false},
      {"700ms", 42, true},
      {"abc", 42, true},
      {"-1", 42, true},
      {"+5", 42, true},
      {" 700", 42, true},
      {"\t700", 42, true},
      {"700 ", 42, true},
      {"7 00", 42, true},
      {"700\r", 42, true},
      {"700\n\n", 42, true},
      {"700\nx", 42, true},
      {"\n", 42, true},
      {"0x10", 42, true},
      {"1e3", 42, true},
      {"700.0", 42, true},
      {"4294967296", 42, true},
      {"99999999999", 42, true},
      {"18446744073709551617", 42, true},  // 2^64 + 1: wraps to 1 in 64 bits
  };
  const std::string head = "qor: QOR_X_MS=\"";
  const std::string tail =
      " is not a whole number of milliseconds (0-4294967295); using 42 (the default)\n";
  for (const Case& c : cases) {
    const std::string shown = c.text ? c.text : "(null)";
    const Read r = readSetting(setting, c.text);
    EXPECT_EQ(r.value, c.want) << shown;
    EXPECT_EQ(r.warned, c.warns) << shown;
    if (!c.warns) {
      EXPECT_EQ(r.warnings, "") << shown;
      continue;
    }
    // One line, whatever the text holds.
    EXPECT_EQ(r.warnings.find('\n'), r.warnings.size() - 1) << r.warnings;
    EXPECT_EQ(r.warnings.compare(0, head.size(), head), 0) << r.warnings;
    ASSERT_GE(r.warnings.size(), tail.size()) << r.warnings;
    EXPECT_EQ(r.warnings.substr(r.warnings.size() - tail.size()), tail) << r.warnings;
  }
}

TEST(TcpSettings, TheWarningNamesTheVariableTheTextAndWhatIsUsed) {
  const CORBA::internal::IntegerSetting call{"QOR_CALL_TIMEOUT_MS", "milliseconds", 0, "no timeout"};
  EXPECT_EQ(readSetting(call, "700ms").warnings,
            "qor: QOR_CALL_TIMEOUT_MS=\"700ms\" is not a whole number of milliseconds "
            "(0-4294967295); using 0 (no timeout)\n");
  // Line ends, controls, quotes and backslashes are shown escaped, so the line stays one.
  EXPECT_EQ(readSetting(call, "7\"\\\t\x01\n\n").warnings,
            "qor: QOR_CALL_TIMEOUT_MS=\"7\\\"\\\\\\t\\x01\\n\\n\" is not a whole number of "
            "milliseconds (0-4294967295); using 0 (no timeout)\n");
}

// A program started with bad values says so once per variable on stderr and
// runs with the defaults: no call timeout (a lenient reading of "50ms" would
// time out the slow reply) and a 5 s connect timeout.
TEST(TcpSettings, AProgramWithBadValuesWarnsOnceAndUsesTheDefaults) {
  FakeServer server([](FakeConnection& c, const GiopRequest& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.write(replyMessage(r.id, 0, std::vector<CORBA::Octet>{}));
  });
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "QOR_", 4) != 0) env.emplace_back(*e);
  env.emplace_back("QOR_CALL_TIMEOUT_MS=50ms");
  env.emplace_back("QOR_CONNECT_TIMEOUT_MS= 9");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  char path[] = QOR_SETTINGS_CHILD;
  std::string port = std::to_string(server.port());
  char* argv[] = {path, &port[0], nullptr};

  int out[2], err[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, path, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  ASSERT_EQ(spawned, 0);
  const int status = waitForChild(child, std::chrono::seconds(20));
  auto drain = [](int fd) {
    std::string s;
    char b[4096];
    ssize_t n;
    while ((n = read(fd, b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
    close(fd);
    return s;
  };
  const std::string printed = drain(out[0]), warnings = drain(err[0]);
  EXPECT_EQ(status, 0) << "-1: it hung or died";
  EXPECT_EQ(printed, "call 0, connect 5000\nno exception\n");
  EXPECT_EQ(warnings,
            "qor: QOR_CALL_TIMEOUT_MS=\"50ms\" is not a whole number of milliseconds "
            "(0-4294967295); using 0 (no timeout)\n"
            "qor: QOR_CONNECT_TIMEOUT_MS=\" 9\" is not a whole number of milliseconds "
            "(0-4294967295); using 5000 (the default)\n");
}

}  // namespace
}  // namespace qortest
