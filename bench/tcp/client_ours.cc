// Our client of the benchmark server. Modes: capture (prints the bytes our
// client writes for one getTotalLength, in hex), null (ns per getTotalLength,
// then ns per raw round trip of the given request bytes, measured in
// alternating batches), packet (bytes per second of 1 MiB getNextPacket),
// threads (getTotalLength calls per second of THREADS threads sharing one
// proxy).
#include <netinet/in.h>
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
#include "bench/tcp/raw.h"
#include "bench/tcp/timing.h"

namespace {

const CORBA::ULong kPacket = 1u << 20;

// The bytes our client writes for one getTotalLength: our proxy calls a
// listener of this program, which passes the request on to the server and
// the reply back.
std::vector<uint8_t> capture(int serverPort) {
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
  int server = bench::connectLoopback(serverPort);
  std::vector<uint8_t> buf;
  size_t n = client < 0 ? 0 : bench::readMessage(client, buf, 5000);
  std::vector<uint8_t> request(buf.begin(), buf.begin() + static_cast<long>(n));
  if (n == 0 || !bench::sendAll(server, request.data(), n) || (n = bench::readMessage(server, buf, 5000)) == 0)
    bench::fail("no reply to the captured request");
  bench::sendAll(client, buf.data(), n);
  caller.join();
  if (failed || answer != static_cast<CORBA::Long>(kPacket)) bench::fail("the captured call failed");
  close(client);
  close(server);
  close(listener);
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Args a = bench::parse(argc, argv);
  const std::string host = "127.0.0.1:" + std::to_string(a.port);
  double value = 0;
  if (std::strcmp(a.mode, "capture") == 0) {
    std::printf("%s\n", bench::toHex(capture(a.port)).c_str());
    return 0;
  }
  {
    CORBA::Environment env;
    QORStreamerIDL_var s = QORStreamerIDL::_bind("streamer", host.c_str(), env);
    if (env) bench::fail("bind failed");
    if (std::strcmp(a.mode, "null") == 0) {
      bench::RawPingPong raw(a.port, bench::fromHex(a.request));
      auto [ours, plain] = bench::nsPerCallInterleaved(
          [&] { return s->getTotalLength(env) == static_cast<CORBA::Long>(kPacket) && !env; },
          [&] { return raw.roundTrip(); }, a.ms);
      std::printf("%.6g %.6g\n", ours, plain);
      return 0;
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
