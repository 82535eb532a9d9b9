// What the omniORB servers of the tests, the benchmarks and the demo share:
// their command line (a loopback endpoint with an ephemeral port, a lifetime)
// and the port they print, read from their own IOR. omniORB side only.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace omniserver {

// argv for ORB_init: the arguments given, less "--lifetime N", plus
// "-ORBendPoint giop:tcp:127.0.0.1:" unless an endpoint is given. The process
// ends by itself after its lifetime, so a test or driver that died leaves no
// server behind.
inline std::vector<char*> serverArgs(int argc, char** argv, int lifetime, const char* name) {
  static char opt[] = "-ORBendPoint", loopback[] = "giop:tcp:127.0.0.1:";
  std::vector<char*> args;
  bool endpoint = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lifetime") == 0 && i + 1 < argc) {
      lifetime = std::atoi(argv[++i]);
      continue;
    }
    if (std::strcmp(argv[i], "-ORBendPoint") == 0) endpoint = true;
    args.push_back(argv[i]);
  }
  if (!endpoint) {
    args.push_back(opt);
    args.push_back(loopback);
  }
  std::thread([lifetime, name] {
    std::this_thread::sleep_for(std::chrono::seconds(lifetime));
    std::fprintf(stderr, "%s: lifetime of %d s is over\n", name, lifetime);
    std::_Exit(3);
  }).detach();
  return args;
}

// The host and port of the first IIOP profile of a stringified IOR; false if none.
inline bool endpointOf(const char* ior, std::string& host, int& port) {
  if (std::strncmp(ior, "IOR:", 4) != 0) return false;
  std::vector<unsigned char> b;
  for (const char* p = ior + 4; p[0] && p[1]; p += 2)
    b.push_back(static_cast<unsigned char>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
  // An aligned unsigned number of n octets, aligned from an encapsulation's start.
  auto get = [&b](size_t base, size_t& pos, size_t n, bool little) {
    pos = base + ((pos - base + n - 1) / n) * n;
    if (pos + n > b.size()) throw std::out_of_range("IOR");
    unsigned long v = 0;
    for (size_t i = 0; i < n; ++i)
      v |= static_cast<unsigned long>(b[pos + i]) << (8 * (little ? i : n - 1 - i));
    pos += n;
    return v;
  };
  try {
    const bool little = b.at(0) == 1;
    size_t pos = 1;
    pos += get(0, pos, 4, little);  // type id
    const unsigned long profiles = get(0, pos, 4, little);
    for (unsigned long i = 0; i < profiles; ++i) {
      const unsigned long tag = get(0, pos, 4, little), len = get(0, pos, 4, little);
      if (tag == 0) {
        const size_t base = pos;
        const bool el = b.at(base) == 1;
        size_t p = base + 3;  // byte order, version
        const unsigned long hostLength = get(base, p, 4, el);
        if (hostLength == 0 || p + hostLength > b.size()) return false;
        host.assign(reinterpret_cast<const char*>(&b[p]), hostLength - 1);  // less its NUL
        p += hostLength;
        port = static_cast<int>(get(base, p, 2, el));
        return true;
      }
      pos += len;
    }
  } catch (const std::exception&) {
  }
  return false;
}

// The port of the first IIOP profile of a stringified IOR, -1 if none.
inline int portOf(const char* ior) {
  std::string host;
  int port = -1;
  return endpointOf(ior, host, port) ? port : -1;
}

}  // namespace omniserver
