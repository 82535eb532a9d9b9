// Settings of the network transport, from the API or the environment.
#include <atomic>
#include <cstdlib>

#include "orb/transport/transport.h"

namespace CORBA {
namespace {
const ULong kDefaultConnectTimeoutMs = 5000;
const ULong kDefaultMaxMessageSize = 64u << 20;
const ULong kDefaultIdleConnectionTimeoutMs = 120000;

ULong fromEnvironment(const char* name, ULong fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (*end != '\0' || v > 0xffffffffull) return fallback;
  return static_cast<ULong>(v);
}

struct Settings {
  std::atomic<ULong> callTimeout{fromEnvironment("QOR_CALL_TIMEOUT_MS", 0)};
  std::atomic<ULong> connectTimeout{fromEnvironment("QOR_CONNECT_TIMEOUT_MS", 0)};
  std::atomic<ULong> maxMessageSize{0};
  std::atomic<ULong> idleConnectionTimeout{
      fromEnvironment("QOR_IDLE_CONNECTION_TIMEOUT_MS", kDefaultIdleConnectionTimeoutMs)};
};
Settings& settings() {
  static Settings s;
  return s;
}
}  // namespace

void IT_setCallTimeout(ULong ms) { settings().callTimeout = ms; }
void IT_setConnectTimeout(ULong ms) { settings().connectTimeout = ms; }
void IT_setMaxMessageSize(ULong bytes) { settings().maxMessageSize = bytes; }
void IT_setIdleConnectionTimeout(ULong ms) { settings().idleConnectionTimeout = ms; }

ULong IT_callTimeout() { return settings().callTimeout.load(std::memory_order_relaxed); }
ULong IT_connectTimeout() {
  ULong ms = settings().connectTimeout.load(std::memory_order_relaxed);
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
