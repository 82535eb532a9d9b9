#include "reply_ops.h"

#include "QORAdminServerManagerIDL.hh"
#include "QORBaseUnknownORB.hh"
#include "QORDeclarativeManager.hh"
#include "QORDeclarativeManagerNls.hh"
#include "QORGlobalFactoryIDL.hh"
#include "QORSettingRepositoryORB.hh"
#include "QORStreamerNlsIDL.hh"
#include "QORTreeModelIDL.hh"
#include "QORTreeModelNlsIDL.hh"
#include "VELMOApplicationORB.hh"
#include "VELMODocumentORB.hh"
#include "VELMODocumentsORB.hh"
#include "VELMONavigableDocumentORB.hh"
#include "VELMOViewer3DORB.hh"
#include "VELMOViewpoint2DORB.hh"
#include "VELMOViewpoint3DORB.hh"

namespace qorfuzz {
namespace {

using CORBA::Environment;
using CORBA::Request;
using CORBA::ULong;

// A string the call delivered, freed at the end of the call.
struct Str {
  char* p = nullptr;
  ~Str() { CORBA::string_free(p); }
};

// On a loopback peer, one proxy of X per protocol, bound once and kept for
// the whole process; on a TCP endpoint, the target's own.
template <class X>
X& proxy(const Target& at) {
  if (at.endpoint().empty()) {
    static X* bound[2] = {nullptr, nullptr};
    X*& x = bound[at.protocol() == 1 ? 0 : 1];
    if (!x) {
      Environment env;
      x = X::_bind("fuzz", hostFor(at.protocol()), env);
    }
    return *x;
  }
  static const char tag = 0;
  if (CORBA::Object* o = at.find(&tag)) return *dynamic_cast<X*>(o);
  Environment env;
  X* x = X::_bind("fuzz", at.endpoint().c_str(), env);
  at.keep(&tag, x);
  return *x;
}

bool p1(const Request& r) { return r.targetProtocol() == 1; }

// Result and outs in the order of the request's protocol.
void inOrder(Request& r, const std::function<void()>& result, const std::function<void()>& outs) {
  if (p1(r)) {
    result();
    outs();
  } else {
    outs();
    result();
  }
}

void putRef(Request& r, const char* interfaceName, const char* key) {
  const CORBA::ObjectReferenceImpl ref(("IDL:" + std::string(interfaceName) + ":1.0").c_str(),
                                       hostFor(r.targetProtocol()), 0, key);
  CORBA::IT_writeObjRef(r._out(), &ref);
}

NlsString nls(const char* s) {
  NlsString n;
  const auto len = static_cast<ULong>(std::char_traits<char>::length(s));
  n.utf8String.length(len);
  for (ULong i = 0; i < len; ++i) n.utf8String[i] = static_cast<CORBA::Octet>(s[i]);
  return n;
}

const CORBA::Long kStatus = 0;

}  // namespace

const char* hostFor(ULong protocol) { return protocol == 1 ? "fuzz.p1" : "fuzz.p2"; }

Target::~Target() {
  for (auto& b : m_bound) CORBA::release(b.second);
}

CORBA::Object* Target::find(const void* tag) const {
  for (auto& b : m_bound)
    if (b.first == tag) return b.second;
  return nullptr;
}

void Target::keep(const void* tag, CORBA::Object* proxy) const { m_bound.emplace_back(tag, proxy); }

const std::vector<ReplyOp>& replyOps() {
  static const std::vector<ReplyOp> ops = {
      // Nested record sequences: the server manager's client list.
      {"clients",
       [](const Target& p, Environment& env) {
         _IDL_SEQUENCE_ClientIDL_var v = proxy<QORAdminServerManagerIDL>(p).getListOfServersPerClient(env);
       },
       [](Request& r) {
         _IDL_SEQUENCE_ClientIDL s;
         s.length(2);
         s[0].id = "c1";
         s[0].name = "alice";
         s[0].servers.length(2);
         s[0].servers[0].id = "s1";
         s[0].servers[0].shell = "/bin/sh";
         s[0].servers[0].pid = 42;
         s[0].servers[1].id = "s2";
         s[1].id = "c2";
         s[1].name = "bob";
         s.encodeOp(r);
       }},
      {"systemInfo",
       [](const Target& p, Environment& env) { SystemInfoIDL_var v = proxy<QORAdminServerManagerIDL>(p).getSystemInfo(env); },
       [](Request& r) {
         SystemInfoIDL info;
         info.userNumber = 3;
         info.availableMemory = 1024;
         info.cpuPowerList.length(3);
         for (ULong i = 0; i < 3; ++i) info.cpuPowerList[i] = CORBA::Long(100 * i);
         info.encodeOp(r);
       }},
      // User exceptions: Reject on a string, a boolean and a void operation.
      {"startServer",
       [](const Target& p, Environment& env) { Str s{proxy<QORAdminServerManagerIDL>(p).startServer("u", "srv", env)}; },
       [](Request& r) { r.encodeStringOp("srv-1", 0); }},
      {"isServerRunnable",
       [](const Target& p, Environment& env) { proxy<QORAdminServerManagerIDL>(p).isServerRunnable("u", "srv", env); },
       [](Request& r) {
         const unsigned char yes = 1;
         r << yes;
       }},
      {"interruptServer",
       [](const Target& p, Environment& env) { proxy<QORAdminServerManagerIDL>(p).interruptServer("u", "srv", env); },
       [](Request&) {}},
      {"credential",
       [](const Target& p, Environment& env) {
         Str out;
         proxy<QORAdminServerManagerIDL>(p).getCredential("u", out.p, env);
       },
       [](Request& r) {
         const CORBA::Short ok = 0;
         inOrder(r, [&] { r << ok; }, [&] { r.encodeStringOp("token", 0); });
       }},
      // Strings and NlsStrings.
      {"printers",
       [](const Target& p, Environment& env) { _IDL_SEQUENCE_PrinterIDL_var v = proxy<VELMOApplicationORB>(p).getListOfPrinters(env); },
       [](Request& r) {
         _IDL_SEQUENCE_PrinterIDL s;
         s.length(1);
         s[0].name = "lp0";
         s[0].description = "hall";
         s[0].type = "ps";
         s.encodeOp(r);
       }},
      {"printersNls",
       [](const Target& p, Environment& env) {
         _IDL_SEQUENCE_PrinterIDLNls_var v = proxy<VELMOApplicationORB>(p).getListOfPrintersNls(env);
       },
       [](Request& r) {
         _IDL_SEQUENCE_PrinterIDLNls s;
         s.length(1);
         s[0].name = nls("lp\xc3\xa9");
         s[0].description = nls("hall");
         s[0].type = "pcl";
         s.encodeOp(r);
       }},
      {"fileName",
       [](const Target& p, Environment& env) { NlsString_var v = proxy<QORStreamerNlsIDL>(p).getFileName(env); },
       [](Request& r) { nls("/tmp/f.txt").encodeOp(r); }},
      {"packet",
       [](const Target& p, Environment& env) {
         std::unique_ptr<CORBA::_IDL_SEQUENCE_octet> v(proxy<QORStreamerNlsIDL>(p).getNextPacket(env));
       },
       [](Request& r) { nls("packet bytes").utf8String.encodeOp(r); }},
      {"nodeList",
       [](const Target& p, Environment& env) {
         CORBA::Short status = 0;
         std::unique_ptr<CORBA::_IDL_SEQUENCE_string> v(proxy<QORTreeModelIDL>(p).getNodeList("/", status, env));
       },
       [](Request& r) {
         CORBA::_IDL_SEQUENCE_string s;
         s.length(2);
         s[0] = CORBA::string_dup("a");
         s[1] = CORBA::string_dup("b/c");
         const CORBA::Short st = 0;
         inOrder(r, [&] { s.encodeOp(r); }, [&] { r << st; });
       }},
      {"nodeListNls",
       [](const Target& p, Environment& env) {
         CORBA::Short status = 0;
         _IDL_SEQUENCE_NlsString_var v = proxy<QORTreeModelNlsIDL>(p).getNodeList(nls("/"), status, env);
       },
       [](Request& r) {
         _IDL_SEQUENCE_NlsString s;
         s.length(2);
         s[0] = nls("x");
         s[1] = nls("");
         const CORBA::Short st = 1;
         inOrder(r, [&] { s.encodeOp(r); }, [&] { r << st; });
       }},
      {"paths",
       [](const Target& p, Environment& env) {
         _IDL_SEQUENCE_declarativePath* out = nullptr;
         proxy<QORDeclarativeManagerNls>(p).getPaths(out, env);
         _IDL_SEQUENCE_declarativePath_var v(out);
       },
       [](Request& r) {
         _IDL_SEQUENCE_declarativePath s;
         s.length(1);
         s[0].realName = nls("/real");
         s[0].logicalName = nls("$LOG");
         s.encodeOp(r);
       }},
      {"readSetting",
       [](const Target& p, Environment& env) {
         CORBA::_IDL_SEQUENCE_octet* out = nullptr;
         proxy<QORSettingRepositoryORB>(p).readSetting("k", out, env);
         delete out;
       },
       [](Request& r) {
         const CORBA::Short ok = 0;
         inOrder(r, [&] { r << ok; }, [&] { nls("v=1").utf8String.encodeOp(r); });
       }},
      // Anys and safe arrays.
      {"origin",
       [](const Target& p, Environment& env) {
         QORSafeArrayORB* out = nullptr;
         proxy<VELMOViewpoint2DORB>(p).getOrigin(out, env);
         QORSafeArrayORB_var v(out);
       },
       [](Request& r) {
         QORSafeArrayORB sa;
         sa.valeur.length(4);
         sa.valeur[0] <<= CORBA::Double(1.5);
         sa.valeur[1] <<= "text";
         sa.valeur[2] <<= CORBA::Long(-7);
         sa.valeur[3] <<= nls("in an any");
         sa.dim.length(1);
         sa.dim[0] = 4;
         inOrder(r, [&] { r << kStatus; }, [&] { sa.encodeOp(r); });
       }},
      // The bounded double sequences.
      {"viewpoint16",
       [](const Target& p, Environment& env) {
         _IDL_SEQUENCE_16_double* out = nullptr;
         proxy<VELMOViewpoint3DORB>(p).getBufferedViewpoint3D(out, env);
         _IDL_SEQUENCE_16_double_var v(out);
       },
       [](Request& r) {
         _IDL_SEQUENCE_16_double s;
         s.length(16);
         for (ULong i = 0; i < 16; ++i) s[i] = i * 0.5;
         inOrder(r, [&] { r << kStatus; }, [&] { s.encodeOp(r); });
       }},
      {"intersect3",
       [](const Target& p, Environment& env) {
         _IDL_SEQUENCE_3_double* out = nullptr;
         proxy<VELMOViewer3DORB>(p).intersect(1, 2, out, env);
         _IDL_SEQUENCE_3_double_var v(out);
       },
       [](Request& r) {
         _IDL_SEQUENCE_3_double s;
         s.length(3);
         s[0] = 1;
         s[1] = 2;
         s[2] = 3;
         inOrder(r, [&] { r << kStatus; }, [&] { s.encodeOp(r); });
       }},
      // Object references: out, result, typed and plain.
      {"queryInterface",
       [](const Target& p, Environment& env) {
         QORBaseUnknownORB* out = nullptr;
         proxy<QORBaseUnknownORB>(p).QueryInterfaceORB("VELMODocumentORB", out, env);
         QORBaseUnknownORB_var v(out);
       },
       [](Request& r) { inOrder(r, [&] { r << kStatus; }, [&] { putRef(r, "VELMODocumentORB", "doc"); }); }},
      {"documents",
       [](const Target& p, Environment& env) {
         VELMODocumentsORB* out = nullptr;
         proxy<VELMOApplicationORB>(p).getDocuments(out, env);
         VELMODocumentsORB_var v(out);
       },
       [](Request& r) { inOrder(r, [&] { r << kStatus; }, [&] { putRef(r, "VELMODocumentsORB", "docs"); }); }},
      {"navigable",
       [](const Target& p, Environment& env) {
         VELMONavigableDocumentORB_var v = proxy<VELMODocumentORB>(p).getNavigableDocument(env);
       },
       [](Request& r) { putRef(r, "VELMOProductDocumentORB", "pd"); }},
      {"createObject",
       [](const Target& p, Environment& env) {
         CORBA::Object* o = proxy<QORGlobalFactoryIDL>(p).createObject("a", "b", env);
         CORBA::release(o);
       },
       [](Request& r) { putRef(r, "VELMOWindowORB", "w"); }},
      // An any as the whole reply, read as a stub would read an any result.
      {"anyResult",
       [](const Target& p, Environment& env) {
         CORBA::Object& self = proxy<QORBaseUnknownORB>(p);
         CORBA::Request req(&self, "anyResult", env);
         req.invoke(CORBA::Flags(0), env);
         if (req.isException(env)) return;
         CORBA::any a;
         CORBA::typeCode::getAny(req, CORBA::Flags(CORBA::ARG_OUT), a);
         req.checkEnv(env);
         CORBA::any copy(a);
       },
       [](Request& r) {
         CORBA::any a;
         _IDL_SEQUENCE_ClientIDL s;
         s.length(1);
         s[0].id = "c";
         s[0].servers.length(1);
         s[0].servers[0].pid = 9;
         a <<= s;
         CORBA::typeCode::putAny(r, CORBA::Flags(CORBA::ARG_IN), a);
       }},
  };
  return ops;
}

}  // namespace qorfuzz
