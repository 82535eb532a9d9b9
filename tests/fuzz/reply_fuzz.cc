// Fuzzed bytes as the reply to generated operations, under a protocol-1 and a
// protocol-2 loopback peer.
//
// Input: byte 0 chooses the protocol (bit 0), the kind of reply (bits 1-2:
// normal, user exception, system exception) and, for a user exception, its
// repository id (bit 3: Reject or a foreign one); byte 1 chooses the
// operation; the rest is the reply body (for a system exception: the name
// index, then the minor code).
#include <cstring>
#include <memory>

#include "fuzz.h"
#include "orb/transport/loopback.h"
#include "reply_ops.h"

namespace {

struct Input {
  const uint8_t* body = nullptr;
  size_t size = 0;
  unsigned kind = 0;
  bool reject = false;
};
Input g_input;

void answer(CORBA::LoopbackPeer::Reply& reply) {
  const Input& in = g_input;
  switch (in.kind) {
    case 1: {
      CORBA::CdrWriter& w = reply.userException(in.reject ? "IDL:QORAdminServerManagerIDL/Reject:1.0"
                                                          : "IDL:Elsewhere/Oops:1.0");
      w.putOctets(in.body, in.size);
      return;
    }
    case 2: {
      static const char* const names[] = {"MARSHAL", "TRANSIENT", "COMM_FAILURE", "IDL:odd/Thing:1.0"};
      const unsigned name = in.size ? in.body[0] % 4 : 0;
      CORBA::ULong minor = 0;
      if (in.size >= 5) std::memcpy(&minor, in.body + 1, 4);
      if (in.size >= 1 && (in.body[0] & 0x80)) minor = CORBA::MINOR_RETRY;
      reply.systemException(names[name], minor);
      return;
    }
    default:
      reply.raw(std::vector<CORBA::Octet>(in.body, in.body + in.size));
  }
}

struct Peers {
  Peers() {
    for (CORBA::ULong p : {1u, 2u}) {
      auto peer = std::make_unique<CORBA::LoopbackPeer>(qorfuzz::hostFor(p), p);
      peer->record(false);
      peer->onAny([](const CORBA::LoopbackPeer::Call&, CORBA::CdrReader&, CORBA::LoopbackPeer::Reply& r) {
        answer(r);
      });
      peers[p - 1] = std::move(peer);
    }
  }
  std::unique_ptr<CORBA::LoopbackPeer> peers[2];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Peers peers;  // for the whole process, like the proxies
  (void)peers;
  if (size < 2) return 0;
  const auto& ops = qorfuzz::replyOps();
  const CORBA::ULong protocol = (data[0] & 1) ? 2 : 1;
  g_input.kind = (data[0] >> 1) & 3;
  g_input.reject = (data[0] & 8) == 0;
  g_input.body = data + 2;
  g_input.size = size - 2;
  CORBA::Environment env;
  ops[data[1] % ops.size()].call(protocol, env);
  return 0;
}
