// Wire tests of the application's object model: a loopback peer scripted per
// operation under protocol 1 (result before outs, sequences as length +
// elements) and protocol 2 (outs before result, maximum before length), and
// tables of cases that run each operation through a normal and an exception
// reply.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "NlsString.hh"
#include "QORSafeArrayORB.hh"
#include "orb/transport/loopback.h"
#include "tests/support/wire.h"

namespace app {

using qortest::Bytes;
using Call = CORBA::LoopbackPeer::Call;
using Reply = CORBA::LoopbackPeer::Reply;
using W = CORBA::CdrWriter;
using P = CORBA::ULong;
// Writes values in the wire form of the given protocol.
using Writer = std::function<void(W&, P)>;

inline const char* const kHost = "app.server";
// Every status the peer answers; a failed call returns 0.
inline constexpr CORBA::Long kStatus = -41;

// GIOP type-code kinds of the anys the tests send.
inline constexpr CORBA::ULong tk_long = 3, tk_double = 7, tk_string = 18;

inline Bytes encode(const Writer& f, P protocol) {
  W w;
  if (f) f(w, protocol);
  return w.bytes();
}

using qortest::nls;
using qortest::seqHeader;
using qortest::text;

// An NlsString built by nls() travels as its octet sequence, maximum = length.
inline void putNls(W& w, const std::string& s, P protocol) { qortest::putOctetSeq(w, s, protocol); }

// The reference _bind(key, kHost) makes for an interface, in its wire form.
inline void putRef(W& w, const std::string& iface, const std::string& key) {
  if (iface.empty()) {
    CORBA::IT_writeObjRef(w, nullptr);
    return;
  }
  CORBA::ObjectReferenceImpl ref(("IDL:" + iface + ":1.0").c_str(), kHost, 0, key.c_str());
  CORBA::IT_writeObjRef(w, &ref);
}

// The same as a Writer; an empty key writes a nil reference.
inline Writer ref(std::string iface, std::string key) {
  return [iface, key](W& w, P) { putRef(w, key.empty() ? std::string() : iface, key); };
}

inline std::string keyOf(CORBA::Object* o) {
  return o && o->_pptr() ? o->_pptr()->_reference().key : std::string();
}

// A safe array of two values (a long and a string) laid out as one row of two.
inline QORSafeArrayORB safeArray() {
  QORSafeArrayORB sa;
  sa.valeur.length(2);
  sa.valeur[0] <<= CORBA::Long(7);
  sa.valeur[1] <<= "x";
  sa.dim.length(1);
  sa.dim[0] = 2;
  return sa;
}

// safeArray() as its encodeOp sends it: the values, then the dimensions.
inline void putSafeArray(W& w, P p) {
  seqHeader(w, 2, 2, p);
  w.putULong(tk_long);
  w.putLong(7);
  w.putULong(tk_string);
  w.putULong(0);
  w.putString("x");
  seqHeader(w, 1, 1, p);
  w.putULong(2);
}

// One operation: what the request must carry and what the peer answers. call
// makes the request; with failed set the reply was an exception and call
// checks that the failure result came back and the outs were left alone.
struct WireCase {
  const char* op;
  Writer sent;    // the in arguments, in order
  Writer result;  // none for void operations
  Writer outs;    // the out values, in declaration order
  std::function<void(CORBA::Environment&, bool failed)> call;
};

inline Writer none() { return {}; }
inline Writer status() {
  return [](W& w, P) { w.putLong(kStatus); };
}

// Builders of WireCase::call for the usual out shapes. invoke(out..., env)
// makes the call and returns the status.
template <class T, class F>
std::function<void(CORBA::Environment&, bool)> outVal(F invoke, T expected, T sentinel) {
  return [=](CORBA::Environment& env, bool failed) {
    T v = sentinel;
    const CORBA::Long st = invoke(v, env);
    EXPECT_EQ(st, failed ? 0 : kStatus);
    EXPECT_EQ(v, failed ? sentinel : expected);
  };
}

template <class F>
std::function<void(CORBA::Environment&, bool)> outStr(F invoke, std::string expected) {
  return [=](CORBA::Environment& env, bool failed) {
    char sentinel[] = "sentinel";
    char* s = sentinel;
    const CORBA::Long st = invoke(s, env);
    EXPECT_EQ(st, failed ? 0 : kStatus);
    if (failed) {
      EXPECT_EQ(s, sentinel);
    } else {
      ASSERT_NE(s, sentinel);
      EXPECT_EQ(std::string(s), expected);
      CORBA::string_free(s);
    }
  };
}

// An out reference: key "" expects a nil reference. The sentinel the caller
// held is neither released nor kept after a normal reply.
template <class X, class F>
std::function<void(CORBA::Environment&, bool)> outRef(F invoke, std::string key) {
  return [=](CORBA::Environment& env, bool failed) {
    X* sentinel = X::_bind("sentinel", kHost, env);
    ASSERT_NE(sentinel, nullptr);
    X* x = sentinel;
    const CORBA::Long st = invoke(x, env);
    EXPECT_EQ(st, failed ? 0 : kStatus);
    if (failed) {
      EXPECT_EQ(x, sentinel);
    } else if (key.empty()) {
      EXPECT_EQ(x, nullptr);
    } else {
      ASSERT_NE(x, nullptr);
      EXPECT_NE(x, sentinel);
      EXPECT_EQ(keyOf(x), key);
      CORBA::release(x);
    }
    CORBA::release(sentinel);
  };
}

template <class F>
std::function<void(CORBA::Environment&, bool)> outNls(F invoke, std::string expected) {
  return [=](CORBA::Environment& env, bool failed) {
    NlsString sentinel;
    NlsString* n = &sentinel;
    const CORBA::Long st = invoke(n, env);
    EXPECT_EQ(st, failed ? 0 : kStatus);
    if (failed) {
      EXPECT_EQ(n, &sentinel);
    } else {
      ASSERT_NE(n, &sentinel);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(text(*n), expected);
      delete n;
    }
  };
}

// Operations whose only reply value is the status.
template <class F>
std::function<void(CORBA::Environment&, bool)> statusOnly(F invoke) {
  return [=](CORBA::Environment& env, bool failed) { EXPECT_EQ(invoke(env), failed ? 0 : kStatus); };
}

// A reference result: key "" expects nil; a failed call also gives null.
template <class F>
std::function<void(CORBA::Environment&, bool)> refResult(F invoke, std::string key) {
  return [=](CORBA::Environment& env, bool failed) {
    auto* x = invoke(env);
    if (failed || key.empty()) {
      EXPECT_EQ(x, nullptr);
    } else {
      ASSERT_NE(x, nullptr);
      EXPECT_EQ(keyOf(x), key);
    }
    if (x) CORBA::release(x);
  };
}

class AppWire : public ::testing::TestWithParam<CORBA::ULong> {
 protected:
  AppWire() : peer(kHost, GetParam()) {}
  ~AppWire() override { env.exception_free(); }
  P protocol() const { return GetParam(); }
  bool p1() const { return GetParam() == 1; }

  template <class X>
  X* bind(const char* key) {
    return X::_bind(key, kHost, env);
  }

  // Scripts op to answer result and outs in the order of the protocol.
  void answer(const std::string& op, Writer result, Writer outs) {
    peer.on(op, [this, result, outs](const Call&, CORBA::CdrReader&, Reply& r) {
      W& w = r.normal();
      if (p1() && result) result(w, protocol());
      if (outs) outs(w, protocol());
      if (!p1() && result) result(w, protocol());
    });
  }
  void answerRaw(const std::string& op, Writer all) {
    peer.on(op, [this, all](const Call&, CORBA::CdrReader&, Reply& r) { all(r.normal(), protocol()); });
  }

  Bytes sent(const Writer& f) const { return encode(f, protocol()); }
  const Bytes& lastBody() const { return peer.calls().back().body; }

  // Each case once with a normal reply (request body and decoded values
  // checked) and once with a system exception reply.
  void run(const std::vector<WireCase>& cases) {
    for (const WireCase& c : cases) {
      SCOPED_TRACE(c.op);
      peer.clearCalls();
      answer(c.op, c.result, c.outs);
      c.call(env, false);
      EXPECT_FALSE(env) << env.exception_id();
      env.exception_free();
      ASSERT_EQ(peer.calls().size(), 1u);
      EXPECT_EQ(peer.calls()[0].operation, c.op);
      EXPECT_FALSE(peer.calls()[0].oneway);
      EXPECT_EQ(peer.calls()[0].body, sent(c.sent));

      peer.failWith(c.op, "COMM_FAILURE", 3, 1);
      c.call(env, true);
      ASSERT_TRUE(env);
      EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::COMM_FAILURE");
      env.exception_free();
    }
  }

  CORBA::LoopbackPeer peer;
  CORBA::Environment env;
};

// The runtime calls a stub makes after its request is built, as the call
// journal records them, limited to those that show the ending.
class Journal {
 public:
  Journal() { CORBA::IT_callJournal = &m_entries; }
  ~Journal() { CORBA::IT_callJournal = nullptr; }
  // Everything after the last invocation up to the request's end, without the
  // retry test's look at the exception.
  std::vector<std::string> endingAfterInvoke() const {
    size_t from = 0;
    for (size_t i = 0; i < m_entries.size(); ++i)
      if (m_entries[i] == "invoke") from = i + 1;
    std::vector<std::string> out;
    for (size_t i = from; i < m_entries.size() && m_entries[i] != "~Request"; ++i) {
      const std::string& e = m_entries[i];
      if (e == "Environment::exception" || e == "SystemException::_narrow" ||
          e == "Environment::operator int")
        continue;
      out.push_back(e);
    }
    return out;
  }

 private:
  std::vector<std::string> m_entries;
};

}  // namespace app

#define APP_PROTOCOLS(Suite)                                               \
  INSTANTIATE_TEST_SUITE_P(Protocols, Suite, ::testing::Values(1u, 2u), \
                           [](const auto& info) { return "protocol" + std::to_string(info.param); })
