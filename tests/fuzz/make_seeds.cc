// Writes the seed corpora of the fuzz targets: valid values encoded with the
// library itself. Run it after an operation or a type changed and commit what
// it writes:  qor-fuzz-seeds tests/fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AsciiFormatIDL.hh"
#include "NlsString.hh"
#include "QORAdminServerManagerIDL.hh"
#include "QORSafeArrayORB.hh"
#include "VELMOApplicationORB.hh"
#include "VELMOViewpoint3DORB.hh"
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
  std::printf("seeds written to %s\n", argv[1]);
  return 0;
}
