// Our side of the coding comparison: the runtime's Request coding, the
// generated record and sequence codecs of BenchRecords.idl, the ORB's octet
// sequence, and (ours alone) a whole stub call through the loopback peer.
#include <vector>

#include "BenchRecords.hh"
#include "harness.h"
#include "orb/transport/loopback.h"
#include "tests/protocol/test_iface.h"

namespace {

using coding::Harness;

void answerTwice(const CORBA::LoopbackPeer::Call&, CORBA::CdrReader& args,
                 CORBA::LoopbackPeer::Reply& reply) {
  CORBA::Long v = 0;
  args.getLong(v);
  reply.normal().putLong(2 * v);
}

void requestReply(Harness& h) {
  CORBA::Request req;
  CORBA::CdrWriter reply;
  reply.putLong(42);
  CORBA::Long v = 0;
  auto body = [&] {
    req._out().clear();
    req.encodeStringOp(coding::kOperation, 0);
    req << ++v;
    req._in().reset(reply.data(), reply.size(), true);
    CORBA::Long out = 0;
    req >> out;
    coding::keep(out);
  };
  body();
  Harness::check(!req._failed(), "reply decoded");
  h.bytes("request-reply", req._outArgs().data(), req._outArgs().size());
  h.run("request-reply", 20000, body);
}

void fill(BenchRecords& seq) {
  seq.length(coding::kRecords);
  for (int i = 0; i < coding::kRecords; ++i) {
    seq[i].name = coding::recordName(i).c_str();
    seq[i].label = coding::recordLabel(i).c_str();
    seq[i].count = i;
  }
}

void records(Harness& h) {
  BenchRecords seq;
  fill(seq);
  CORBA::Request enc;
  seq.encodeOp(enc);
  const CORBA::CdrWriter& wire = enc._outArgs();
  h.bytes("records", wire.data(), wire.size());

  h.run("records-encode", 5, [&] {
    enc._out().clear();
    seq.encodeOp(enc);
    coding::keep(enc);
  });

  CORBA::Request dec;
  auto decode = [&] {
    dec._in().reset(wire.data(), wire.size(), true);
    BenchRecords back;
    back.decodeOp(dec);
    coding::keep(back);
  };
  {
    dec._in().reset(wire.data(), wire.size(), true);
    BenchRecords back;
    back.decodeOp(dec);
    Harness::check(!dec._failed() && back.length() == CORBA::ULong(coding::kRecords) &&
                       coding::recordName(777) == static_cast<const char*>(back[777].name) &&
                       coding::recordLabel(778) == static_cast<const char*>(back[778].label) &&
                       back[779].count == 779,
                   "records decoded");
  }
  h.run("records-decode", 5, decode);
}

void octets(Harness& h) {
  std::vector<CORBA::Octet> src(coding::kOctets);
  for (size_t i = 0; i < src.size(); ++i) src[i] = coding::octetAt(i);
  const CORBA::_IDL_SEQUENCE_octet seq(static_cast<CORBA::ULong>(src.size()),
                                       static_cast<CORBA::ULong>(src.size()), src.data(), 0);
  CORBA::Request req;
  auto body = [&] {
    req._out().clear();
    seq.encodeOp(req);
    req._in().reset(req._outArgs().data(), req._outArgs().size(), true);
    CORBA::_IDL_SEQUENCE_octet back;
    back.decodeOp(req);
    coding::keep(back);
  };
  body();
  h.bytes("octets-1MiB", req._outArgs().data(), req._outArgs().size());
  {
    req._in().reset(req._outArgs().data(), req._outArgs().size(), true);
    CORBA::_IDL_SEQUENCE_octet back;
    back.decodeOp(req);
    Harness::check(!req._failed() && back.length() == src.size() &&
                       back[12345] == coding::octetAt(12345),
                   "octets decoded");
  }
  h.run("octets-1MiB", 5, body);
}

// A run of calls in a loop of its own, so that the figure is the call's and
// not the harness's.
[[gnu::noinline]] void callInARow(TBase& proxy, int n, CORBA::Long& out, CORBA::Environment& env) {
  for (int i = 0; i < n; ++i) proxy.twice(i, out, env);
}

void stubCall(Harness& h) {
  TestFactories factories;
  CORBA::LoopbackPeer peer{"coding-peer", 1};
  peer.record(false);
  peer.on("twice", answerTwice);
  CORBA::Environment env;
  TBase* proxy = TBase::_bind("coding", "coding-peer", env);
  Harness::check(proxy != nullptr, "bound");
  CORBA::Long out = 0;
  constexpr int kInARow = 100;
  callInARow(*proxy, kInARow, out, env);
  h.run("stub-call", 200, [&] {
    callInARow(*proxy, kInARow, out, env);
    coding::keep(out);
  }, kInARow);
  Harness::check(!env && out == 2 * (kInARow - 1), "stub call answered");
  CORBA::release(QOR::objectOf(proxy));
}

}  // namespace

int main(int argc, char** argv) {
  Harness h(argc, argv);
  requestReply(h);
  records(h);
  octets(h);
  stubCall(h);
  return 0;
}
