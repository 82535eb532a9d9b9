// Our client of the benchmark server, and the raw TCP ping-pong it is held
// against. Modes: null (ns per getTotalLength), raw (ns per round trip of the
// very bytes of that call, written and read on a plain socket), packet (bytes
// per second of 1 MiB getNextPacket), threads (getTotalLength calls per
// second of THREADS threads sharing one proxy).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QORStreamerIDL.hh"
#include "bench/tcp/timing.h"

namespace {

const CORBA::ULong kPacket = 1u << 20;
const size_t kHeader = 12;

uint32_t sizeOf(const uint8_t* header) {
  uint32_t v;
  std::memcpy(&v, header + 8, 4);
  return (header[6] & 1) ? v : __builtin_bswap32(v);  // this host is little-endian
}

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) bench::fail("connect");
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Reads one GIOP message into buf (grown as needed), waiting at most 5 s for
// each part of it; its size, or 0 when the peer closed or went quiet.
size_t readMessage(int fd, std::vector<uint8_t>& buf) {
  if (buf.size() < 64 * 1024) buf.resize(64 * 1024);
  size_t got = 0, total = kHeader;
  while (got < total) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return 0;
    ssize_t n = recv(fd, buf.data() + got, buf.size() - got, 0);
    if (n <= 0) return 0;
    got += static_cast<size_t>(n);
    if (got >= kHeader) {
      total = kHeader + sizeOf(buf.data());
      if (buf.size() < total) buf.resize(total);
    }
  }
  if (got != total) bench::fail("the server sent more than one message");
  return total;
}

bool sendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The bytes our client writes for one getTotalLength and the bytes the server
// answers: our proxy calls a listener of this program, which passes the
// request on to the server and its reply back.
void capture(int serverPort, std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    bench::fail("listen");
  const std::string host = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  CORBA::Long answer = 0;
  bool failed = false;
  std::thread caller([&] {
    CORBA::Environment env;
    QORStreamerIDL_var s = QORStreamerIDL::_bind("streamer", host.c_str(), env);
    if (!env) answer = s->getTotalLength(env);
    failed = static_cast<bool>(env);
  });
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) bench::fail("our client did not connect");
  int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  int server = connectTo(serverPort);
  std::vector<uint8_t> buf;
  size_t n = client < 0 ? 0 : readMessage(client, buf);
  request.assign(buf.begin(), buf.begin() + static_cast<long>(n));
  if (n == 0 || !sendAll(server, request.data(), n) || (n = readMessage(server, buf)) == 0)
    bench::fail("no reply to the captured request");
  reply.assign(buf.begin(), buf.begin() + static_cast<long>(n));
  sendAll(client, reply.data(), reply.size());
  caller.join();
  if (failed || answer != static_cast<CORBA::Long>(kPacket)) bench::fail("the captured call failed");
  close(client);
  close(server);
  close(listener);
}

// Round trips of the captured bytes on one socket; each request carries a
// fresh request id, as our client's do.
double rawPingPong(int port, int ms) {
  std::vector<uint8_t> request, reply;
  capture(port, request, reply);
  if (request.size() < kHeader + 4 || !(request[6] & 1)) bench::fail("unexpected request bytes");
  int fd = connectTo(port);
  std::vector<uint8_t> buf(64 * 1024);
  uint32_t id = 1;
  const bool replyLittle = reply[6] & 1;
  auto roundTrip = [&] {
    ++id;
    std::memcpy(request.data() + 12, &id, 4);
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      return false;
    size_t got = 0;
    while (got < reply.size()) {
      ssize_t n = recv(fd, buf.data() + got, buf.size() - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    uint32_t back;
    std::memcpy(&back, buf.data() + 12, 4);
    if (!replyLittle) back = __builtin_bswap32(back);
    return got == reply.size() && back == id;
  };
  const double ns = bench::nsPerCall(roundTrip, ms);
  close(fd);
  return ns;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Args a = bench::parse(argc, argv);
  const std::string host = "127.0.0.1:" + std::to_string(a.port);
  double value = 0;
  if (std::strcmp(a.mode, "raw") == 0) {
    value = rawPingPong(a.port, a.ms);
  } else {
    CORBA::Environment env;
    QORStreamerIDL_var s = QORStreamerIDL::_bind("streamer", host.c_str(), env);
    if (env) bench::fail("bind failed");
    if (std::strcmp(a.mode, "null") == 0) {
      value = bench::nsPerCall([&] { return s->getTotalLength(env) == static_cast<CORBA::Long>(kPacket) && !env; },
                               a.ms);
    } else if (std::strcmp(a.mode, "packet") == 0) {
      auto packet = [&] {
        std::unique_ptr<CORBA::_IDL_SEQUENCE_octet> p(s->getNextPacket(env));
        return !env && p && p->length() == kPacket &&
               (*p)[kPacket - 1] == static_cast<CORBA::Octet>((kPacket - 1) * 31u);
      };
      value = static_cast<double>(kPacket) * 1e9 / bench::nsPerCall(packet, a.ms, 4, 10);
    } else if (std::strcmp(a.mode, "threads") == 0) {
      std::unique_ptr<CORBA::Environment[]> envs(new CORBA::Environment[static_cast<size_t>(a.threads)]);
      value = bench::callsPerSecond(a.threads, [&](int t) {
        CORBA::Environment& e = envs[static_cast<size_t>(t)];
        return s->getTotalLength(e) == static_cast<CORBA::Long>(kPacket) && !e;
      }, a.ms);
    } else {
      bench::fail("unknown mode");
    }
  }
  std::printf("%.6g\n", value);
  return 0;
}
