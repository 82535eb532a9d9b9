// Viewers, the viewer, the 2D and 3D viewers and the rendering enumerations
// on the wire.
#include "QorClippingModeORB.hh"
#include "QorLightingModeORB.hh"
#include "QorProjectionModeORB.hh"
#include "QorRenderingModeORB.hh"
#include "VELMOCameraORB.hh"
#include "VELMOPathElementORB.hh"
#include "VELMOViewer2DORB.hh"
#include "VELMOViewer3DORB.hh"
#include "VELMOViewerORB.hh"
#include "VELMOViewersORB.hh"
#include "VELMOViewpoint2DORB.hh"
#include "VELMOViewpoint3DORB.hh"
#include "app_fixture.h"

namespace {

using namespace app;

// Checks the viewer collection, the viewer and its 2D and 3D variants against expected wire bytes,
// mostly through tables whose rows pair request and reply writers with the proxy call. Separate
// tests follow a picked reference into a second call and compare the bodies of a call and its
// retry. The last part needs no wire: it puts the enumerations into anys and asks for them back
// under each type. Out variables start at values the reply does not hold, so one that was never
// written is told from one that was decoded.
class Viewers : public AppWire {};
APP_PROTOCOLS(Viewers);

TEST_P(Viewers, EveryOperationOfTheViewersAndTheViewer) {
  VELMOViewersORB_var viewers = bind<VELMOViewersORB>("viewers");
  VELMOViewerORB_var viewer = bind<VELMOViewerORB>("viewer");
  // Builds the row for an operation without arguments from its wire name and a member pointer. The
  // pointer m is copied because the callback runs after plain has returned, while viewer outlives
  // run() and is taken by reference. in() is needed since ->* works on the raw pointer, not on the
  // _var.
  auto plain = [&](const char* op, CORBA::Long (VELMOViewerORB::*m)(CORBA::Environment&)) {
    return WireCase{op, none(), status(), none(),
                    statusOnly([&viewer, m](CORBA::Environment& e) { return (viewer.in()->*m)(e); })};
  };
  // As with a string tree, the second count is larger than the number of octets, here by four: six
  // octets give 6 and 10. The octets are held in a std::string, which keeps its length apart from
  // its content, so an image may contain zero bytes.
  auto image = [](std::string octets) {
    return Writer([octets](W& w, P p) {
      seqHeader(w, static_cast<CORBA::ULong>(octets.size()), static_cast<CORBA::ULong>(octets.size()) + 4, p);
      w.putOctets(octets.data(), octets.size());
    });
  };
  // A new sequence after every normal reply, however short; null otherwise.
  auto imageIs = [&](std::string expected) {
    return [&viewer, expected](CORBA::Environment& e, bool failed) {
      CompressedValue* img = viewer->getCompressedImage(e);
      if (failed) {
        EXPECT_EQ(img, nullptr);
        return;
      }
      ASSERT_NE(img, nullptr);
      // Built from pointer and length, so a zero octet does not end the comparison. The six-octet
      // image below has a zero in fifth place, and a comparison as a C string would never look at
      // the octet after it.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(img->buffer()), img->length()), expected);
      delete img;
    };
  };

  // Rows that return a single value give outVal a last argument that differs from the value sent,
  // such as 0xAA against 1 or -9 against 800. printViewer has neither result nor out argument, so
  // its callback ignores the failed flag and has nothing of its own to compare.
  run({
      // The index is a long, never an any.
      {"item", [](W& w, P) { w.putLong(3); }, status(), ref("VELMOViewerORB", "v3"),
       outRef<VELMOViewerORB>([&](VELMOViewerORB*& x, CORBA::Environment& e) { return viewers->item(3, x, e); }, "v3")},
      {"isFullScreen", none(), status(), [](W& w, P) { w.putOctet(1); },
       outVal<unsigned char>([&](unsigned char& b, CORBA::Environment& e) { return viewer->isFullScreen(b, e); }, 1,
                             0xAA)},
      {"setFullScreen", [](W& w, P) { w.putOctet(0); }, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return viewer->setFullScreen(0, e); })},
      {"getBackgroundColor", none(), status(),
       [](W& w, P) {
         w.putFloat(0.25f);
         w.putFloat(0.5f);
         w.putFloat(1.0f);
       },
       [&](CORBA::Environment& e, bool failed) {
         // All three start at -1, which is not among the values sent, and must still be -1 after a
         // failure. The values 0.25, 0.5 and 1.0 are exact in binary, so plain equality is enough,
         // and they differ, so swapped components are noticed.
         CORBA::Float r = -1, g = -1, b = -1;
         EXPECT_EQ(viewer->getBackgroundColor(r, g, b, e), failed ? 0 : kStatus);
         EXPECT_EQ(r, failed ? -1.0f : 0.25f);
         EXPECT_EQ(g, failed ? -1.0f : 0.5f);
         EXPECT_EQ(b, failed ? -1.0f : 1.0f);
       }},
      {"setBackgroundColor",
       [](W& w, P) {
         // 0.1f has no exact binary form, but the same literals are used in the call below, so the
         // bytes agree as long as neither side goes through another precision.
         w.putFloat(0.1f);
         w.putFloat(0.2f);
         w.putFloat(0.3f);
       },
       status(), none(),
       statusOnly([&](CORBA::Environment& e) { return viewer->setBackgroundColor(0.1f, 0.2f, 0.3f, e); })},
      {"setSize",
       [](W& w, P) {
         w.putLong(800);
         // The negative height is expected on the wire as given: the proxy neither rejects nor
         // clamps it.
         w.putLong(-600);
       },
       status(), none(), statusOnly([&](CORBA::Environment& e) { return viewer->setSize(800, -600, e); })},
      {"getWidth", none(), status(), [](W& w, P) { w.putLong(800); },
       outVal<CORBA::Long>([&](CORBA::Long& v, CORBA::Environment& e) { return viewer->getWidth(v, e); }, 800, -9)},
      {"getHeight", none(), status(), [](W& w, P) { w.putLong(600); },
       outVal<CORBA::Long>([&](CORBA::Long& v, CORBA::Environment& e) { return viewer->getHeight(v, e); }, 600, -9)},
      plain("update", &VELMOViewerORB::update),
      plain("reframe", &VELMOViewerORB::reframe),
      plain("zoomIn", &VELMOViewerORB::zoomIn),
      plain("zoomOut", &VELMOViewerORB::zoomOut),
      plain("activate", &VELMOViewerORB::activate),
      {"newCamera", none(), status(), ref("VELMOCameraORB", "cam"),
       outRef<VELMOCameraORB>([&](VELMOCameraORB*& x, CORBA::Environment& e) { return viewer->newCamera(x, e); },
                              "cam")},
      {"pick",
       [](W& w, P) {
         w.putLong(10);
         w.putLong(20);
       },
       status(), ref("VELMOPathElementORB", "picked"),
       outRef<VELMOPathElementORB>(
           [&](VELMOPathElementORB*& x, CORBA::Environment& e) { return viewer->pick(10, 20, x, e); }, "picked")},
      {"getCompressedImage", none(), image(std::string("\x89PNG\0\x01", 6)), none(), imageIs(std::string("\x89PNG\0\x01", 6))},
      {"getCompressedImage", none(), image(""), none(), imageIs("")},
      {"printViewer", [](W& w, P) { w.putLong(2); }, none(), none(),
       [&](CORBA::Environment& e, bool) { viewer->printViewer(2, e); }},
  });
}

// What pick delivers is a working path element aimed at the picked object.
TEST_P(Viewers, PickDeliversAPathElement) {
  VELMOViewerORB_var viewer = bind<VELMOViewerORB>("viewer");
  // Both replies are set before the first call. The key "picked" sent here is the one the last
  // check looks for, which tells a call on the delivered reference from one that went to "viewer"
  // again.
  answer("pick", status(), ref("VELMOPathElementORB", "picked"));
  answer("initToLeafObject", status(), none());
  VELMOPathElementORB_var path;
  // out() hands the _var's own pointer to the call, so path owns the delivered reference and
  // releases it at the end of the test.
  EXPECT_EQ(viewer->pick(1, 2, path.out(), env), kStatus);
  ASSERT_NE(path.in(), nullptr);
  EXPECT_EQ(path->initToLeafObject(env), kStatus);
  ASSERT_FALSE(env) << env.exception_id();
  // back() is the latest request. The pick request came before it and had the viewer as its
  // target.
  EXPECT_EQ(peer.calls().back().operation, "initToLeafObject");
  EXPECT_EQ(peer.calls().back().objectKey, "picked");
}

TEST_P(Viewers, EveryOperationOfThe2DAnd3DViewers) {
  VELMOViewer2DORB_var v2 = bind<VELMOViewer2DORB>("v2");
  VELMOViewer3DORB_var v3 = bind<VELMOViewer3DORB>("v3");
  VELMOViewpoint2DORB_var vp2 = bind<VELMOViewpoint2DORB>("vp2");
  // safeArray() is the value passed to the proxy and putSafeArray the writer for the same content,
  // so translate and rotate rely on the two staying in step.
  const QORSafeArrayORB sa = safeArray();
  const QORSafeArrayORB emptyArray;
  auto dbl = [](double d) { return Writer([d](W& w, P) { w.putDouble(d); }); };
  auto ulong = [](CORBA::ULong u) { return Writer([u](W& w, P) { w.putULong(u); }); };
  // Under protocol 1 only the length and the doubles are written; otherwise a long 3 goes first,
  // whatever the length. So {1.5, -2.0, 3.25} is 3, 3 and three doubles, and an empty vector is 3,
  // 0.
  auto vector = [](std::vector<double> v) {
    return Writer([v](W& w, P p) {
      if (p != 1) w.putLong(3);
      w.putULong(static_cast<CORBA::ULong>(v.size()));
      w.putDoubles(v.data(), static_cast<CORBA::ULong>(v.size()));
    });
  };
  auto vectorIs = [&](std::vector<double> expected) {
    return [&v3, expected](CORBA::Environment& e, bool failed) {
      _IDL_SEQUENCE_3_double sentinel;
      // The pointer starts at a local sentinel, so replacement shows by address. A failed call
      // must leave it there; a normal one must put a new sequence in its place, even for an empty
      // result. The check against the sentinel also has to come before the delete, since a local
      // object must not be deleted.
      _IDL_SEQUENCE_3_double* point = &sentinel;
      EXPECT_EQ(v3->intersect(5, -6, point, e), failed ? 0 : kStatus);
      if (failed) {
        EXPECT_EQ(point, &sentinel);
        return;
      }
      ASSERT_NE(point, &sentinel);
      // The maximum comes from the bounded type and not from the items received: it is 3 for the
      // empty result too.
      EXPECT_EQ(point->maximum(), 3u);
      ASSERT_EQ(point->length(), expected.size());
      for (CORBA::ULong i = 0; i < point->length(); ++i) EXPECT_EQ((*point)[i], expected[i]);
      delete point;
    };
  };
  // Shared by activeNormalView and intersect. The literals 5 and -6 are repeated in both calls,
  // and their different sizes and signs expose swapped or unsigned arguments.
  auto twoLongs = [](W& w, P) {
    w.putLong(5);
    w.putLong(-6);
  };

  // A null viewpoint goes out as a nil reference, without an error from the proxy.
  // activeNormalView returns the octet from the reply in place of a status, hence 1 on success and
  // 0 on failure. The final row calls through v3 to show that an operation declared by the viewer
  // sends the same request from a derived proxy.
  run({
      {"getViewpoint2D", none(), status(), ref("VELMOViewpoint2DORB", "vp2"),
       outRef<VELMOViewpoint2DORB>(
           [&](VELMOViewpoint2DORB*& x, CORBA::Environment& e) { return v2->getViewpoint2D(x, e); }, "vp2")},
      {"setViewpoint2D", [](W& w, P) { putRef(w, "VELMOViewpoint2DORB", "vp2"); }, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return v2->setViewpoint2D(vp2, e); })},
      {"getViewpoint3D", none(), status(), ref("VELMOViewpoint3DORB", "vp3"),
       outRef<VELMOViewpoint3DORB>(
           [&](VELMOViewpoint3DORB*& x, CORBA::Environment& e) { return v3->getViewpoint3D(x, e); }, "vp3")},
      {"setViewpoint3D", [](W& w, P) { putRef(w, "", ""); }, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return v3->setViewpoint3D(nullptr, e); })},
      {"translate", putSafeArray, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return v3->translate(sa, e); })},
      // A default safe array is two empty sequences.
      {"translate",
       [](W& w, P p) {
         seqHeader(w, 0, 0, p);
         seqHeader(w, 0, 0, p);
       },
       status(), none(), statusOnly([&](CORBA::Environment& e) { return v3->translate(emptyArray, e); })},
      {"rotate",
       [](W& w, P p) {
         putSafeArray(w, p);
         w.putDouble(0.5);
       },
       status(), none(), statusOnly([&](CORBA::Environment& e) { return v3->rotate(sa, 0.5, e); })},
      {"getLightingIntensity", none(), status(), dbl(0.75),
       outVal<CORBA::Double>(
           [&](CORBA::Double& d, CORBA::Environment& e) { return v3->getLightingIntensity(d, e); }, 0.75, -1)},
      {"setLightingIntensity", dbl(1.5), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return v3->setLightingIntensity(1.5, e); })},
      // Enumerations are unsigned longs; a value beyond the enumerators is
      // stored as sent.
      {"getLightingMode", none(), status(), ulong(7),
       outVal<QorLightingModeORB>([&](QorLightingModeORB& m, CORBA::Environment& e) { return v3->getLightingMode(m, e); },
                                  static_cast<QorLightingModeORB>(7), qorNeonLightSourceORB)},
      {"setLightingMode", ulong(1), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return v3->setLightingMode(qorNeonLightSourceORB, e); })},
      {"getRenderingMode", none(), status(), ulong(4),
       outVal<QorRenderingModeORB>(
           [&](QorRenderingModeORB& m, CORBA::Environment& e) { return v3->getRenderingMode(m, e); },
           qorRenderQuickHiddenLinesRemovalORB, qorRenderWireFrameORB)},
      {"setRenderingMode", ulong(4), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return v3->setRenderingMode(qorRenderQuickHiddenLinesRemovalORB, e); })},
      {"setRenderingMode", ulong(9), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return v3->setRenderingMode(static_cast<QorRenderingModeORB>(9), e); })},
      {"getNearLimit", none(), status(), dbl(0.01),
       outVal<CORBA::Double>([&](CORBA::Double& d, CORBA::Environment& e) { return v3->getNearLimit(d, e); }, 0.01, -1)},
      {"setNearLimit", dbl(0.02), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return v3->setNearLimit(0.02, e); })},
      {"getFarLimit", none(), status(), dbl(1e6),
       outVal<CORBA::Double>([&](CORBA::Double& d, CORBA::Environment& e) { return v3->getFarLimit(d, e); }, 1e6, -1)},
      {"setFarLimit", dbl(2e6), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return v3->setFarLimit(2e6, e); })},
      {"getClippingMode", none(), status(), ulong(9),
       outVal<QorClippingModeORB>([&](QorClippingModeORB& m, CORBA::Environment& e) { return v3->getClippingMode(m, e); },
                                  static_cast<QorClippingModeORB>(9), qorClippingModeFarORB)},
      {"setClippingMode", ulong(3), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return v3->setClippingMode(qorClippingModeNearAndFarORB, e); })},
      {"activeNormalView", twoLongs, [](W& w, P) { w.putOctet(1); }, none(),
       [&](CORBA::Environment& e, bool failed) { EXPECT_EQ(v3->activeNormalView(5, -6, e), failed ? 0 : 1); }},
      {"intersect", twoLongs, status(), vector({1.5, -2.0, 3.25}), vectorIs({1.5, -2.0, 3.25})},
      {"intersect", twoLongs, status(), vector({}), vectorIs({})},
      // Inherited from the viewer unchanged.
      {"getWidth", none(), status(), [](W& w, P) { w.putLong(640); },
       outVal<CORBA::Long>([&](CORBA::Long& v, CORBA::Environment& e) { return v3->getWidth(v, e); }, 640, -9)},
  });
}

// The safe array and the double go out again, in the same order, on the retry.
TEST_P(Viewers, RotateEncodesEverythingAgainOnTheRetry) {
  VELMOViewer3DORB_var v3 = bind<VELMOViewer3DORB>("v3");
  answer("rotate", status(), none());
  // The peer fails the first attempt only, so the call as a whole succeeds and two requests are
  // recorded.
  peer.failWith("rotate", "TRANSIENT", CORBA::MINOR_RETRY, 1);
  // The temporary array lives until the end of the full expression, so it still exists when the
  // arguments are encoded a second time.
  EXPECT_EQ(v3->rotate(safeArray(), -0.5, env), kStatus);
  ASSERT_FALSE(env) << env.exception_id();
  const Bytes expected = sent([](W& w, P p) {
    putSafeArray(w, p);
    w.putDouble(-0.5);
  });
  ASSERT_EQ(peer.calls().size(), 2u);
  // Each body is compared with the expected bytes and not with the other body, as two requests
  // that were wrong in the same way would otherwise pass.
  EXPECT_EQ(peer.calls()[0].body, expected);
  EXPECT_EQ(peer.calls()[1].body, expected);
}

// ---------------------------------------------------------------- enumerations

struct EnumCase {
  const char* name;
  // The test inserts the values 0 to enumerators - 1, so a count that is too low leaves the last
  // ones untried.
  CORBA::ULong enumerators;
  // std::function hides the enumeration's type, which lets cases for different enumerations stand
  // in one vector and be paired at run time.
  std::function<void(CORBA::any&, CORBA::ULong)> insert;
  // Extracts as this enumeration into a variable that holds value before.
  std::function<bool(const CORBA::any&, CORBA::ULong& value)> extract;
};

template <class E>
EnumCase enumCase(const char* name, CORBA::ULong n) {
  return {name, n, [](CORBA::any& a, CORBA::ULong v) { a <<= static_cast<E>(v); },
          [](const CORBA::any& a, CORBA::ULong& v) {
            // The variable starts at the caller's value and is copied back whether or not the
            // extraction succeeds. An extraction that returns false but still alters its target is
            // therefore visible to the caller.
            E e = static_cast<E>(v);
            const bool found = a >>= e;
            v = static_cast<CORBA::ULong>(e);
            return found;
          }};
}

// Each value of each enumeration is inserted once and asked for as all four types: 4 + 2 + 3 + 5 =
// 14 values and 56 extractions, of which exactly 14 may succeed.
TEST(RenderingEnumerations, TravelInAnysUnderTheirOwnTypeCodesOnly) {
  const std::vector<EnumCase> cases = {
      enumCase<QorClippingModeORB>("QorClippingModeORB", 4),
      enumCase<QorLightingModeORB>("QorLightingModeORB", 2),
      enumCase<QorProjectionModeORB>("QorProjectionModeORB", 3),
      enumCase<QorRenderingModeORB>("QorRenderingModeORB", 5),
  };
  static_assert(sizeof(QorRenderingModeORB) == 4, "32-bit enumerations");
  // Each pinned number is one below the count given above, such as 4 for the five rendering modes.
  // An enumerator added in the middle would shift these and so change the number sent for an
  // existing name.
  EXPECT_EQ(static_cast<CORBA::ULong>(qorRenderQuickHiddenLinesRemovalORB), 4u);
  EXPECT_EQ(static_cast<CORBA::ULong>(qorClippingModeNearAndFarORB), 3u);
  EXPECT_EQ(static_cast<CORBA::ULong>(qorProjectionUndefinedORB), 2u);
  EXPECT_EQ(static_cast<CORBA::ULong>(qorNeonLightSourceORB), 1u);

  for (const EnumCase& held : cases) {
    for (CORBA::ULong v = 0; v < held.enumerators; ++v) {
      SCOPED_TRACE(std::string(held.name) + " " + std::to_string(v));
      CORBA::any a;
      held.insert(a, v);
      for (const EnumCase& asked : cases) {
        // 99 lies outside all four ranges, so an untouched variable cannot be mistaken for an
        // extracted value.
        CORBA::ULong out = 99;
        const bool found = asked.extract(a, out);
        // Compares addresses, so both loops must take their cases by reference; with copies no
        // pair would ever match. For example, lighting mode 1 asked for as a clipping mode has to
        // return false and leave 99, although 1 is a valid clipping mode as well.
        const bool same = &asked == &held;
        EXPECT_EQ(found, same) << "asked as " << asked.name;
        EXPECT_EQ(out, same ? v : 99u) << "asked as " << asked.name;
      }
    }
  }
}

}  // namespace
