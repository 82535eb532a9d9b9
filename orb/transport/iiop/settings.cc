// Settings of the network transport, from the API or the environment.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orb/process/internal.h"
#include "orb/transport/internal.h"
#include "orb/transport/transport.h"

namespace CORBA {
namespace {
const ULong kDefaultConnectTimeoutMs = 5000;
const ULong kDefaultMaxMessageSize = 64u << 20;
const ULong kDefaultIdleConnectionTimeoutMs = 120000;

// Read once, at the first use of any setting, so each bad value is reported once.
ULong fromEnvironment(const char* name, ULong fallback, const char* meaning = "the default") {
  const internal::IntegerSetting setting{name, "milliseconds", fallback, meaning};
  return internal::readSetting(setting, std::getenv(name), stderr).value;
}

struct Settings {
  std::atomic<ULong> callTimeout{fromEnvironment("QOR_CALL_TIMEOUT_MS", 0, "no timeout")};
  std::atomic<ULong> connectTimeout{
      fromEnvironment("QOR_CONNECT_TIMEOUT_MS", kDefaultConnectTimeoutMs)};
  std::atomic<ULong> maxMessageSize{0};
  std::atomic<ULong> idleConnectionTimeout{
      fromEnvironment("QOR_IDLE_CONNECTION_TIMEOUT_MS", kDefaultIdleConnectionTimeoutMs)};
};
Settings& settings() {
  static Settings s;
  return s;
}
// A first read under way in another thread at fork() would never end in the child.
void readSettings() { settings(); }
void nothing() {}
const internal::HeldAcrossFork kSettingsAcrossFork(internal::ForkRank::Settings,
                                                   {readSettings, nothing, nothing});
}  // namespace

namespace internal {
namespace {
// A whole number, with nothing around it but the line end a shell file leaves.
bool wholeNumber(const char* text, ULong& value) {
  const char* p = text;
  uint64_t v = 0;
  if (*p < '0' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > 0xffffffffu) return false;
  }
  if (p[0] == '\r' && p[1] == '\n') ++p;
  if (p[0] == '\n') ++p;
  if (*p != '\0') return false;
  value = static_cast<ULong>(v);
  return true;
}

// The text as a C string literal would show it, so that the warning stays one line.
std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += *p;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < ' ' || c == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += *p;
    }
  }
  return out + '"';
}
}  // namespace

SettingValue readSetting(const IntegerSetting& setting, const char* text, std::FILE* warnings) {
  ULong v = 0;
  if (!text || !*text) return {setting.fallback, false};
  if (wholeNumber(text, v)) return {v, false};
  // One write, so that the line does not mix with what other threads print.
  const std::string line = std::string("qor: ") + setting.name + "=" + quoted(text) +
                           " is not a whole number of " + setting.unit + " (0-4294967295); using " +
                           std::to_string(setting.fallback) + " (" + setting.meaning + ")\n";
  std::fputs(line.c_str(), warnings);
  std::fflush(warnings);
  return {setting.fallback, true};
}
}  // namespace internal

void IT_setCallTimeout(ULong ms) { settings().callTimeout = ms; }
void IT_setConnectTimeout(ULong ms) { settings().connectTimeout = ms; }
void IT_setMaxMessageSize(ULong bytes) { settings().maxMessageSize = bytes; }
void IT_setIdleConnectionTimeout(ULong ms) { settings().idleConnectionTimeout = ms; }

// A 0 is passed on as it is, with no default put in its place. Relaxed loads do, since no other
// data is published through a setting.
ULong IT_callTimeout() { return settings().callTimeout.load(std::memory_order_relaxed); }
ULong IT_connectTimeout() {
  ULong ms = settings().connectTimeout.load(std::memory_order_relaxed);
  // Setting 0 restores 5000, even if the environment gave 200.
  return ms ? ms : kDefaultConnectTimeoutMs;
}
ULong IT_maxMessageSize() {
  ULong n = settings().maxMessageSize.load(std::memory_order_relaxed);
  return n ? n : kDefaultMaxMessageSize;
}

ULong IT_idleConnectionTimeout() {
  return settings().idleConnectionTimeout.load(std::memory_order_relaxed);
}

}  // namespace CORBA
