// Where an operation's reply handling departs from status-then-outs: outs
// allocated and handed over before they are decoded, and the endings of the
// void operations, read from the runtime's call journal.
#include "VELMODocumentORB.hh"
#include "VELMONavigableDocumentORB.hh"
#include "VELMOProductDocumentORB.hh"
#include "VELMOProductORB.hh"
#include "VELMOViewer3DORB.hh"
#include "VELMOViewerORB.hh"
#include "VELMOViewpoint2DORB.hh"
#include "VELMOViewpoint3DORB.hh"
#include "app_fixture.h"

namespace {

using namespace app;

class Endings : public AppWire {};
APP_PROTOCOLS(Endings);

CORBA::ULong minorOf(const CORBA::Environment& env) {
  const CORBA::SystemException* se = CORBA::SystemException::_narrow(env.exception());
  return se ? se->minor() : 0;
}

// A normal reply whose out value fails to decode: the caller still receives
// the value the stub made (and owns it); the failure is in the environment.
// Under protocol 1 the status was read before; otherwise its read fails too.
TEST_P(Endings, OutValuesAreHandedOverBeforeDecoding) {
  struct Case {
    const char* op;
    Writer broken;  // the out value as the reply cuts or overfills it
    CORBA::ULong minor;  // 0: any MARSHAL
    // Calls with the out variable at the sentinel and checks what it received.
    std::function<CORBA::Long(CORBA::Environment&)> call;
  };
  VELMODocumentORB_var doc = bind<VELMODocumentORB>("doc");
  VELMOViewpoint2DORB_var vp2 = bind<VELMOViewpoint2DORB>("vp2");
  VELMOViewpoint3DORB_var vp3 = bind<VELMOViewpoint3DORB>("vp3");
  VELMOViewer3DORB_var v3 = bind<VELMOViewer3DORB>("v3");
  auto cutNls = [](W& w, P p) {
    seqHeader(w, 10, 10, p);
    w.putOctets("ab", 2);
  };
  auto nlsCall = [](auto invoke) {
    return [invoke](CORBA::Environment& e) {
      NlsString sentinel;
      NlsString* n = &sentinel;
      const CORBA::Long st = invoke(n, e);
      EXPECT_NE(n, &sentinel);
      EXPECT_NE(n, nullptr);
      if (n != &sentinel) delete n;
      return st;
    };
  };
  const std::vector<Case> cases = {
      {"getFullNameNls", cutNls, 0,
       nlsCall([&](NlsString*& n, CORBA::Environment& e) { return doc->getFullNameNls(n, e); })},
      {"getPathNls", cutNls, 0, nlsCall([&](NlsString*& n, CORBA::Environment& e) { return doc->getPathNls(n, e); })},
      {"getOrigin",
       [](W& w, P p) {
         seqHeader(w, 3, 3, p);
         w.putULong(tk_long);
         w.putLong(1);
       },
       0,
       [&](CORBA::Environment& e) {
         QORSafeArrayORB sentinel;
         QORSafeArrayORB* o = &sentinel;
         const CORBA::Long st = vp2->getOrigin(o, e);
         EXPECT_NE(o, &sentinel);
         if (o != &sentinel) delete o;
         return st;
       }},
      // 17 doubles announced: refused before any is read.
      {"getBufferedViewpoint3D",
       [](W& w, P p) {
         if (p != 1) w.putLong(16);
         w.putULong(17);
         for (int i = 0; i < 17; ++i) w.putDouble(i);
       },
       CORBA::MINOR_BOUND,
       [&](CORBA::Environment& e) {
         _IDL_SEQUENCE_16_double sentinel;
         _IDL_SEQUENCE_16_double* v = &sentinel;
         const CORBA::Long st = vp3->getBufferedViewpoint3D(v, e);
         EXPECT_NE(v, &sentinel);
         if (v != &sentinel) {
           EXPECT_EQ(v->length(), 0u);
           EXPECT_EQ(v->maximum(), 16u);
           delete v;
         }
         return st;
       }},
      {"intersect",
       [](W& w, P p) {
         if (p != 1) w.putLong(3);
         w.putULong(4);
         for (int i = 0; i < 4; ++i) w.putDouble(i);
       },
       CORBA::MINOR_BOUND,
       [&](CORBA::Environment& e) {
         _IDL_SEQUENCE_3_double sentinel;
         _IDL_SEQUENCE_3_double* v = &sentinel;
         const CORBA::Long st = v3->intersect(1, 2, v, e);
         EXPECT_NE(v, &sentinel);
         if (v != &sentinel) {
           EXPECT_EQ(v->length(), 0u);
           EXPECT_EQ(v->maximum(), 3u);
           delete v;
         }
         return st;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    Writer broken = c.broken;
    // Protocol 1: status, then the broken value; otherwise the broken value
    // is all there is, the status never reached.
    answerRaw(c.op, [broken](W& w, P p) {
      if (p == 1) w.putLong(kStatus);
      broken(w, p);
    });
    EXPECT_EQ(c.call(env), p1() ? kStatus : 0);
    ASSERT_TRUE(env);
    EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::MARSHAL");
    if (c.minor) {
      EXPECT_EQ(minorOf(env), c.minor);
    }
    env.exception_free();
  }
}

// The void operations: without outs only the exception-kind check follows the
// invocation; with an out the status is read, the environment checked, and
// the exception-kind check made as on the exception path.
TEST_P(Endings, VoidOperationsEndByTheirShape) {
  enum class Answer { Normal, SystemException, CutShort };
  struct Case {
    const char* op;
    Answer answer;
    std::vector<std::string> ending;
    std::function<void(CORBA::Environment&)> call;
  };
  VELMONavigableDocumentORB_var nav = bind<VELMONavigableDocumentORB>("nav");
  VELMOViewerORB_var viewer = bind<VELMOViewerORB>("viewer");
  VELMOProductDocumentORB_var pdoc = bind<VELMOProductDocumentORB>("pdoc");
  VELMOProductORB_var product = bind<VELMOProductORB>("prod");
  const NlsString name = nls("Bolt.1");
  CORBA::Long st = 0;
  auto updateTree = [&](CORBA::Environment& e) { nav->updateTree(e); };
  auto printViewer = [&](CORBA::Environment& e) { viewer->printViewer(1, e); };
  auto remove = [&](CORBA::Environment& e) { pdoc->removeProduct(product, "Bolt.1", st, e); };
  auto removeNls = [&](CORBA::Environment& e) { pdoc->removeProductNls(product, name, st, e); };
  const std::vector<std::string> kindOnly = {"exceptionKind"};
  const std::vector<std::string> kindThenCheck = {"exceptionKind", "checkEnv"};
  const std::vector<std::string> withOut = {"isException", "targetProtocol", "operator>>", "checkEnv",
                                            "exceptionKind"};
  const std::vector<std::string> withOutFailed = {"isException", "targetProtocol", "operator>>", "checkEnv",
                                                  "exceptionKind", "checkEnv"};
  const std::vector<std::string> withOutException = {"isException", "exceptionKind", "checkEnv"};
  const std::vector<Case> cases = {
      // Whatever a normal reply carries stays unread.
      {"updateTree", Answer::Normal, kindOnly, updateTree},
      {"updateTree", Answer::SystemException, kindThenCheck, updateTree},
      {"printViewer", Answer::Normal, kindOnly, printViewer},
      {"printViewer", Answer::SystemException, kindThenCheck, printViewer},
      {"removeProduct", Answer::Normal, withOut, remove},
      {"removeProduct", Answer::SystemException, withOutException, remove},
      {"removeProduct", Answer::CutShort, withOutFailed, remove},
      {"removeProductNls", Answer::Normal, withOut, removeNls},
      {"removeProductNls", Answer::SystemException, withOutException, removeNls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " answer " + std::to_string(static_cast<int>(c.answer)));
    st = 77;
    switch (c.answer) {
      case Answer::Normal:
        answerRaw(c.op, [](W& w, P) { w.putLong(9); });
        break;
      case Answer::CutShort:
        answerRaw(c.op, [](W& w, P) { w.putShort(9); });
        break;
      case Answer::SystemException:
        peer.failWith(c.op, "NO_RESOURCES", 4, 1);
        break;
    }
    {
      Journal journal;
      c.call(env);
      EXPECT_EQ(journal.endingAfterInvoke(), c.ending);
    }
    const bool hasOut = c.ending.front() == "isException";
    switch (c.answer) {
      case Answer::Normal:
        EXPECT_FALSE(env) << env.exception_id();
        EXPECT_EQ(st, hasOut ? 9 : 77);
        break;
      case Answer::CutShort:
        EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::MARSHAL");
        EXPECT_EQ(st, 77);
        break;
      case Answer::SystemException:
        EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::NO_RESOURCES");
        EXPECT_EQ(st, 77);
        break;
    }
    env.exception_free();
  }
}

}  // namespace
