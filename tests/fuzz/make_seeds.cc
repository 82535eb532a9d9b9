// Writes the seed corpora of the fuzz targets: valid values encoded with the
// library itself. Run it after an operation or a type changed and commit what
// it writes:  qor-fuzz-seeds tests/fuzz/corpus
// corpus/call/found holds inputs of fuzzing runs that reach further than the
// seeds; this program leaves them alone.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AsciiFormatIDL.hh"
#include "NlsString.hh"
#include "QORAdminServerManagerIDL.hh"
#include "QORSafeArrayORB.hh"
#include "VELMOApplicationORB.hh"
#include "VELMOViewpoint3DORB.hh"
#include "call_script.h"
#include "orb/values/internal.h"
#include "orb/transport/loopback.h"
#include "reply_ops.h"

namespace fs = std::filesystem;
using Bytes = std::vector<CORBA::Octet>;

namespace {

fs::path g_root;

void save(const std::string& target, const std::string& name, const Bytes& prefix, const Bytes& body) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
  out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

// A target object on a peer of each protocol, so that requests code under it.
struct Targets {
  Targets() : p1(qorfuzz::hostFor(1), 1), p2(qorfuzz::hostFor(2), 2) {
    for (CORBA::ULong p : {1u, 2u}) {
      const CORBA::ObjectReferenceImpl ref("IDL:QORBaseUnknownORB:1.0", qorfuzz::hostFor(p), 0, "seed");
      objects[p - 1] = new CORBA::Object(0);
      objects[p - 1]->_set_pptr(new CORBA::PPTR(&ref, objects[p - 1], objects[p - 1], 0));
    }
  }
  ~Targets() {
    CORBA::release(objects[0]);
    CORBA::release(objects[1]);
  }
  CORBA::LoopbackPeer p1, p2;
  CORBA::Object* objects[2];
};

Bytes encoded(Targets& t, CORBA::ULong protocol, const std::function<void(CORBA::Request&)>& f) {
  CORBA::Environment env;
  CORBA::Request r(t.objects[protocol - 1], "seed", env);
  f(r);
  return r._outArgs().bytes();
}

NlsString nls(const char* s) {
  NlsString n;
  const auto len = static_cast<CORBA::ULong>(std::char_traits<char>::length(s));
  n.utf8String.length(len);
  for (CORBA::ULong i = 0; i < len; ++i) n.utf8String[i] = static_cast<CORBA::Octet>(s[i]);
  return n;
}

// The anys of the any target and of the reply target's any result.
std::vector<std::pair<std::string, std::function<void(CORBA::any&)>>> anys() {
  return {
      {"long", [](CORBA::any& a) { a <<= CORBA::Long(-5); }},
      {"string", [](CORBA::any& a) { a <<= "text"; }},
      {"nls", [](CORBA::any& a) { a <<= nls("nls"); }},
      {"clients",
       [](CORBA::any& a) {
         _IDL_SEQUENCE_ClientIDL s;
         s.length(1);
         s[0].id = "c";
         s[0].servers.length(1);
         s[0].servers[0].shell = "sh";
         a <<= s;
       }},
      {"safearray",
       [](CORBA::any& a) {
         QORSafeArrayORB sa;
         sa.valeur.length(2);
         sa.valeur[0] <<= 2.5;
         sa.valeur[1] <<= "v";
         sa.dim.length(1);
         sa.dim[0] = 2;
         a <<= sa;
       }},
      {"bounded16",
       [](CORBA::any& a) {
         _IDL_SEQUENCE_16_double s;
         s.length(3);
         s[2] = 7.25;
         a <<= s;
       }},
      {"printers",
       [](CORBA::any& a) {
         _IDL_SEQUENCE_PrinterIDL s;
         s.length(1);
         s[0].name = "lp";
         a <<= s;
       }},
      {"enum", [](CORBA::any& a) { a <<= ASCII_UNIX; }},
      {"anyInAny",
       [](CORBA::any& a) {
         CORBA::any inner;
         inner <<= CORBA::Double(1);
         _IDL_SEQUENCE_QORVariantORB s;
         s.length(1);
         s[0] = inner;
         a <<= s;
       }},
  };
}


// ---- call: scripts of a server's answers (call_script.h)
namespace c = qorfuzz::call;

void put16(Bytes& b, uint16_t v) {
  b.push_back(CORBA::Octet(v & 0xff));
  b.push_back(CORBA::Octet(v >> 8));
}
void put32(Bytes& b, CORBA::ULong v) {
  put16(b, uint16_t(v & 0xffff));
  put16(b, uint16_t(v >> 16));
}

// A kReply answer, piece by piece.
struct Reply {
  explicit Reply(CORBA::Octet status, CORBA::Octet flags = 0) : status(status), flags(flags) {}
  Reply& contexts(uint16_t n, CORBA::Octet size) {
    count = n;
    contextSize = size;
    return *this;
  }
  Reply& octets(const Bytes& b) {
    piece(c::kOctets);
    put16(pieces, uint16_t(b.size()));
    pieces.insert(pieces.end(), b.begin(), b.end());
    return *this;
  }
  Reply& fill(uint16_t n, CORBA::Octet v) {
    piece(c::kFill);
    put16(pieces, n);
    pieces.push_back(v);
    return *this;
  }
  Reply& ulong(CORBA::ULong v) {
    piece(c::kULong);
    put32(pieces, v);
    return *this;
  }
  Reply& string(uint16_t n, char ch) {
    piece(c::kString);
    put16(pieces, n);
    pieces.push_back(CORBA::Octet(ch));
    return *this;
  }
  // A string, its length aligned as any ulong.
  Reply& text(const char* s) {
    const size_t n = std::char_traits<char>::length(s) + 1;
    ulong(CORBA::ULong(n));
    return octets(Bytes(s, s + n));
  }
  Reply& system(CORBA::Octet name, CORBA::ULong minor, CORBA::ULong completed) {
    piece(c::kSystem);
    pieces.push_back(name);
    put32(pieces, minor);
    put32(pieces, completed);
    return *this;
  }
  Reply& reference(CORBA::Octet port, uint16_t keyLength = 3, CORBA::Octet shape = 0, CORBA::Octet repoId = 0) {
    piece(c::kReference);
    pieces.push_back(repoId);
    pieces.push_back(port);
    put16(pieces, keyLength);
    pieces.push_back('k');
    pieces.push_back(shape);
    return *this;
  }
  // The first message holds 12 + first octets, each fragment at most piece.
  Reply& fragments(uint16_t first, uint16_t each) {
    cuts = {0x80};
    put16(cuts, first);
    put16(cuts, each);
    return *this;
  }
  // The same, the first message ending short octets before the reply's end.
  Reply& fragmentsShort(uint16_t shortOf, uint16_t each) {
    cuts = {0xc0};
    put16(cuts, shortOf);
    put16(cuts, each);
    return *this;
  }
  Reply& cutsAt(const std::vector<uint16_t>& deltas) {
    cuts = {CORBA::Octet(deltas.size())};
    for (uint16_t d : deltas) put16(cuts, d);
    return *this;
  }
  operator Bytes() const {
    Bytes b = {c::kReply, flags, status};
    put16(b, count);
    b.push_back(contextSize);
    b.push_back(pieceCount);
    b.insert(b.end(), pieces.begin(), pieces.end());
    b.insert(b.end(), cuts.begin(), cuts.end());
    return b;
  }

 private:
  void piece(CORBA::Octet kind) {
    pieces.push_back(kind);
    ++pieceCount;
  }
  CORBA::Octet status, flags;
  uint16_t count = 0;
  CORBA::Octet contextSize = 0, pieceCount = 0;
  Bytes pieces;
  Bytes cuts = {0};
};

Bytes raw(const Bytes& m) {
  Bytes b = {c::kRaw};
  put16(b, uint16_t(m.size()));
  b.insert(b.end(), m.begin(), m.end());
  return b;
}
const CORBA::Octet kUnknownStatus = 9;
const Bytes kCloseAnswer = {c::kClose}, kErrorAnswer = {c::kError}, kHangUpAnswer = {c::kHangUp};

// A body as the library encodes it (little-endian, aligned from the body's start).
Bytes cdr(const std::function<void(CORBA::CdrWriter&)>& f) {
  CORBA::CdrWriter w;
  f(w);
  return w.bytes();
}

// A whole little-endian Reply message to request 1, for raw answers.
Bytes rawReply(CORBA::ULong status, const Bytes& body) {
  Bytes m = {'G', 'I', 'O', 'P', 1, 2, 1, 1};
  put32(m, CORBA::ULong(12 + body.size()));
  put32(m, 1);
  put32(m, status);
  put32(m, 0);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// whole (a rawReply) as a first message of first octets and one fragment.
Bytes rawFragmented(const Bytes& whole, size_t first) {
  Bytes m(whole.begin(), whole.begin() + 8);
  m[6] |= 2;  // more fragments follow
  put32(m, CORBA::ULong(first - 12));
  m.insert(m.end(), whole.begin() + 12, whole.begin() + long(first));
  m.insert(m.end(), {'G', 'I', 'O', 'P', 1, 2, 1, 7});
  put32(m, CORBA::ULong(4 + whole.size() - first));
  put32(m, 1);
  m.insert(m.end(), whole.begin() + long(first), whole.end());
  return m;
}

void saveCall(const std::string& name, CORBA::Octet op, CORBA::Octet setup, const std::vector<Bytes>& answers) {
  Bytes script;
  for (const Bytes& a : answers) script.insert(script.end(), a.begin(), a.end());
  save("call", name, {op, setup}, script);
}

void callSeeds(Targets& t) {
  const Bytes label = cdr([](CORBA::CdrWriter& w) {
    w.putString("label");
    w.putString("alt");
  });
  // getLabel's reply to the retry or the forward: a 1,500-character string, its
  // first message (1,536 octets) holding more than the string's length.
  const Bytes longLabel = Reply(c::kNoException).string(1500, 'y').text("alt").fragments(1524, 64);
  const Bytes forward4000 = Reply(c::kLocationForward).reference(c::kHome, 4000);
  const Bytes refusal200 = Reply(c::kSystemException).contexts(200, 3).system(c::kTransient, CORBA::MINOR_RETRY, CORBA::COMPLETED_NO);
  saveCall("forward-long-key-then-fragments", c::kGetLabel, 0, {forward4000, longLabel});
  saveCall("refusal-200-contexts-then-fragments", c::kGetLabel, 0, {refusal200, longLabel});
  // The same for an octet sequence with octets after it in the first message.
  const Bytes longBytes = Reply(c::kNoException).ulong(1500).fill(1500, 0x5a).fill(16, 1).fragments(1520, 64);
  saveCall("forward-long-key-then-fragmented-octets", c::kGetBytes, 0, {forward4000, longBytes});
  saveCall("refusal-200-contexts-then-fragmented-octets", c::kGetBytes, 0, {refusal200, longBytes});

  // A normal reply for each of TBase's operations.
  const std::vector<std::pair<CORBA::Octet, Bytes>> own = {
      {c::kGetLabel, Reply(c::kNoException).octets(label)},
      {c::kGetBytes, Reply(c::kNoException).octets(cdr([](CORBA::CdrWriter& w) {
         w.putULong(5);
         w.putOctets("abcde", 5);
       }))},
      {c::kGetRec, Reply(c::kNoException).octets(cdr([](CORBA::CdrWriter& w) {
         w.putLong(7);
         w.putString("r");
         w.putLong(9);
         w.putString("tail");
       }))},
      {c::kScale, Reply(c::kNoException).octets(cdr([](CORBA::CdrWriter& w) {
         w.putShort(21);
         w.putLong(40);
         w.putOctet(1);
       }))},
      {c::kPick, Reply(c::kNoException).ulong(2).ulong(1)},
      {c::kGetItem, Reply(c::kNoException).ulong(3).reference(c::kSecond)},
      {c::kEchoObj, Reply(c::kNoException).reference(c::kHome, 3, 0, 1)},
      {c::kGetPair, Reply(c::kNoException).ulong(4).text("alt")},
      {c::kTwice, Reply(c::kNoException).ulong(6)},
      {c::kStart, Reply(c::kNoException).octets(cdr([](CORBA::CdrWriter& w) { w.putString("job-1"); }))},
      {c::kInterrupt, Reply(c::kNoException)},
      {c::kPing, Reply(c::kNoException)},
      {c::kNotify, Reply(c::kNoException)},
      {c::kPutAny, Reply(c::kNoException)},
  };
  for (const auto& [op, answer] : own) saveCall("own-" + std::to_string(op), op, 0, {answer});
  // And for each generated operation.
  const auto& ops = qorfuzz::replyOps();
  for (size_t i = 0; i < ops.size(); ++i)
    saveCall(std::string("generated-") + ops[i].name, CORBA::Octet(c::kOwnOps + i), 0,
             {Reply(c::kNoException).octets(encoded(t, 1, ops[i].encodeReply))});

  // Octet sequences long enough to be received in place, whole and in fragments.
  const Bytes octets2000 = cdr([](CORBA::CdrWriter& w) {
    w.putULong(2000);
    for (int i = 0; i < 2000; ++i) w.putOctet(CORBA::Octet(i * 7));
  });
  saveCall("long-octets", c::kGetBytes, 0, {Reply(c::kNoException).octets(octets2000)});
  saveCall("long-octets-fragments", c::kGetBytes, 0, {Reply(c::kNoException).octets(octets2000).fragments(36, 256)});
  saveCall("long-octets-cut-anywhere", c::kGetBytes, 0, {Reply(c::kNoException).octets(octets2000).cutsAt({13, 0, 5, 999, 1})});
  saveCall("long-octets-nearly-whole-first", c::kGetBytes, 0, {Reply(c::kNoException).octets(octets2000).fragmentsShort(20, 8)});
  saveCall("long-octets-too-short", c::kGetBytes, 0, {Reply(c::kNoException).ulong(2000).fill(1990, 3).fragments(500, 400)});
  saveCall("long-label-fragments", c::kGetLabel, c::kTwoCalls,
           {Reply(c::kNoException).string(3000, 'q').text("alt").fragments(100, 8), Reply(c::kNoException).string(1200, 'r').text("alt")});
  saveCall("fragments-endless", c::kGetLabel, 0, {Reply(c::kNoException, c::kEndless).octets(label).fragments(20, 8)});
  saveCall("fragments-other-id", c::kGetLabel, 0, {Reply(c::kNoException, c::kFragmentsOtherId).octets(label).fragments(20, 8)});
  saveCall("fragments-last-flipped", c::kGetLabel, 0, {Reply(c::kNoException, c::kLastFlipped).octets(label).fragments(20, 8)});
  saveCall("fragments-too-large", c::kGetBytes, c::kSmallMessages, {Reply(c::kNoException).octets(octets2000).fill(3000, 1).fragments(40, 2000)});

  // Forwards: to each port, for good, in a chain past the limit.
  saveCall("forward-second", c::kGetLabel, 0, {Reply(c::kLocationForward).reference(c::kSecond), Reply(c::kNoException).octets(label)});
  saveCall("forward-refused", c::kGetLabel, 0, {Reply(c::kLocationForward).reference(c::kRefusing)});
  saveCall("forward-no-port", c::kGetLabel, 0, {Reply(c::kLocationForward).reference(c::kNoPort)});
  saveCall("forward-nil", c::kGetLabel, 0, {Reply(c::kLocationForward).reference(c::kHome, 3, c::kNil)});
  saveCall("forward-shapes", c::kGetLabel, 0,
           {Reply(c::kLocationForward).reference(c::kThird, 9, c::kForeignProfileFirst | c::kProfileBigEndian),
            Reply(c::kLocationForward).reference(c::kSecond, 0, c::kIiop10), Reply(c::kNoException).octets(label)});
  saveCall("forward-unreadable-profile", c::kGetLabel, 0, {Reply(c::kLocationForward).reference(c::kHome, 3, c::kIiop20)});
  saveCall("forward-perm-then-calls", c::kGetLabel, c::kTwoCalls,
           {Reply(c::kLocationForwardPerm).reference(c::kThird, 5), Reply(c::kNoException).octets(label), Reply(c::kNoException).octets(label)});
  saveCall("forward-perm-generated", CORBA::Octet(c::kOwnOps), c::kTwoCalls,
           {Reply(c::kLocationForwardPerm).reference(c::kSecond, 5), Reply(c::kNoException).octets(encoded(t, 1, ops[0].encodeReply)),
            Reply(c::kLocationForward).reference(c::kHome)});
  std::vector<Bytes> chain;
  for (int i = 0; i < 10; ++i) chain.push_back(Reply(c::kLocationForward).reference(CORBA::Octet(i % 3), uint16_t(i * 100)));
  saveCall("forward-chain", c::kGetBytes, 0, chain);

  // Exceptions, refusals and the other messages.
  saveCall("retry-then-reply", c::kGetLabel, 0,
           {Reply(c::kSystemException).system(c::kTransient, CORBA::MINOR_RETRY, CORBA::COMPLETED_NO), Reply(c::kNoException).octets(label)});
  saveCall("retry-twice", c::kGetLabel, 0,
           {Reply(c::kSystemException).system(c::kTransient, CORBA::MINOR_RETRY, CORBA::COMPLETED_NO),
            Reply(c::kSystemException).system(c::kTransient, CORBA::MINOR_RETRY, CORBA::COMPLETED_NO)});
  for (CORBA::ULong completed : {0u, 2u, 7u})
    saveCall("retry-completed-" + std::to_string(completed), c::kGetLabel, 0,
             {Reply(c::kSystemException).system(c::kTransient, CORBA::MINOR_RETRY, completed), Reply(c::kNoException).octets(label)});
  saveCall("system-marshal", c::kGetRec, 0, {Reply(c::kSystemException).system(c::kMarshal, 1, CORBA::COMPLETED_YES)});
  saveCall("system-odd", c::kScale, 0, {Reply(c::kSystemException).contexts(3, 40).system(6, 77, CORBA::COMPLETED_MAYBE)});
  saveCall("user-oops", c::kStart, 0, {Reply(c::kUserException).octets(cdr([](CORBA::CdrWriter& w) {
                                         w.putString("IDL:TBase/Oops:1.0");
                                         w.putString("no");
                                       }))});
  saveCall("user-foreign", c::kInterrupt, 0, {Reply(c::kUserException).octets(cdr([](CORBA::CdrWriter& w) { w.putString("IDL:Else/Oops:1.0"); }))});
  saveCall("needs-addressing", c::kGetLabel, 0, {Reply(c::kNeedsAddressingMode)});
  saveCall("unknown-status", c::kGetLabel, 0, {Reply(kUnknownStatus).octets(label)});
  saveCall("close-then-reply", c::kGetLabel, 0, {kCloseAnswer, Reply(c::kNoException).octets(label)});
  saveCall("close-twice", c::kGetBytes, 0, {kCloseAnswer, kCloseAnswer});
  saveCall("message-error", c::kGetLabel, 0, {kErrorAnswer});
  saveCall("hang-up", c::kGetLabel, 0, {kHangUpAnswer});
  saveCall("no-answer", c::kGetLabel, 0, {});
  saveCall("other-request", c::kGetLabel, 0, {Reply(c::kNoException, c::kOtherRequest).octets(label)});
  saveCall("big-endian", c::kGetRec, 0,
           {Reply(c::kNoException, c::kBigEndian).ulong(7).string(2, 'r').ulong(9).string(4, 't').fragments(28, 8)});
  saveCall("old-version", c::kGetLabel, 0, {Reply(c::kNoException, c::kOldVersion).octets(label)});
  saveCall("size-overstated", c::kGetLabel, 0, {Reply(c::kNoException, c::kSizeOverstated).octets(label)});
  saveCall("unpadded-body", c::kGetLabel, 0, {Reply(c::kNoException, c::kUnpaddedBody).contexts(1, 1).octets(label)});
  saveCall("raw-reply", c::kGetLabel, 0, {raw(rawReply(c::kNoException, label))});
  // Octets after the reply are not sent: the second call reuses the connection.
  Bytes tailed = rawReply(c::kNoException, label);
  tailed.insert(tailed.end(), {'G', 'I', 'O', 'P', 1, 2, 1, 5, 0, 0, 0, 0});
  saveCall("raw-reply-with-tail", c::kGetLabel, c::kTwoCalls, {raw(tailed), kCloseAnswer, raw(rawReply(c::kNoException, label))});
  saveCall("raw-fragments", c::kGetLabel, 0, {raw(rawFragmented(rawReply(c::kNoException, label), 32))});
  saveCall("raw-forward-elsewhere", c::kGetLabel, 0, {raw(rawReply(c::kLocationForward, cdr([](CORBA::CdrWriter& w) {
                                                        const CORBA::ObjectReferenceImpl ref("IDL:TBase:1.0", "10.0.0.1", 2809, "k");
                                                        CORBA::IT_writeObjRef(w, &ref);
                                                      })))});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  Targets t;

  // reply: every operation under both protocols, plus exception replies.
  const auto& ops = qorfuzz::replyOps();
  for (size_t i = 0; i < ops.size(); ++i) {
    for (CORBA::ULong p : {1u, 2u}) {
      const Bytes body = encoded(t, p, ops[i].encodeReply);
      save("reply", std::string(ops[i].name) + "-p" + std::to_string(p),
           {CORBA::Octet(p == 1 ? 0 : 1), CORBA::Octet(i)}, body);
    }
    if (std::string(ops[i].name) == "startServer" || std::string(ops[i].name) == "interruptServer") {
      const Bytes reason = encoded(t, 1, [](CORBA::Request& r) { r.encodeStringOp("no licence", 0); });
      save("reply", std::string(ops[i].name) + "-reject", {CORBA::Octet(2), CORBA::Octet(i)}, reason);
      save("reply", std::string(ops[i].name) + "-foreign", {CORBA::Octet(2 | 8), CORBA::Octet(i)}, reason);
      save("reply", std::string(ops[i].name) + "-retry", {CORBA::Octet(4 | 1), CORBA::Octet(i)}, {0x80});
    }
  }

  // any and typecode: registered types and their values.
  for (const auto& [name, make] : anys()) {
    CORBA::any a;
    make(a);
    for (CORBA::ULong p : {1u, 2u})
      save("any", name + "-p" + std::to_string(p), {CORBA::Octet((p == 1 ? 0 : 1) | 2)},
           encoded(t, p, [&a](CORBA::Request& r) {
             CORBA::typeCode::putAny(r, CORBA::Flags(CORBA::ARG_IN), a);
           }));
    const CORBA::internal::TcNode* n = CORBA::internal::nodeOf(a.type());
    CORBA::CdrWriter w;
    CORBA::internal::writeTypeCode(w, *n);
    save("typecode", name + "-cdr", {1}, w.bytes());
    save("typecode", name + "-text", {3}, Bytes(n->text.begin(), n->text.end()));
  }

  // ior: references of a few interfaces, and a nil one.
  for (const char* iface : {"VELMODocumentORB", "QORAdminServerManagerIDL", "QORBaseUnknownORB"}) {
    const CORBA::ObjectReferenceImpl ref(("IDL:" + std::string(iface) + ":1.0").c_str(), "host.example", 2809,
                                         "key/1");
    CORBA::CdrWriter w;
    CORBA::IT_writeObjRef(w, &ref);
    for (CORBA::Octet want : {0, 1, 2, 3})
      save("ior", std::string(iface) + "-" + std::to_string(want), {CORBA::Octet(1 | (want << 1))}, w.bytes());
  }
  {
    CORBA::CdrWriter w;
    CORBA::IT_writeObjRef(w, nullptr);
    save("ior", "nil", {1}, w.bytes());
  }

  // cdr: a program of every read over data the writer made.
  {
    CORBA::CdrWriter w;
    w.putOctet(7);
    w.putShort(-2);
    w.putULong(3);
    w.putDouble(1.5);
    w.putFloat(2.5f);
    w.putString("hello");
    w.putString("view");
    w.putULong(4);
    w.putOctets("abcd", 4);
    w.putULong(2);
    w.putLong(1);
    w.putLong(2);
    const Bytes program = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 8, 11};
    Bytes prefix = {CORBA::Octet(1 | (program.size() << 1))};
    prefix.insert(prefix.end(), program.begin(), program.end());
    save("cdr", "every-read", prefix, w.bytes());
  }
  callSeeds(t);
  std::printf("seeds written to %s\n", argv[1]);
  return 0;
}
