// Cameras, viewpoints and the bounded double sequences on the wire.
#include "VELMOCamera2DORB.hh"
#include "VELMOCamera3DORB.hh"
#include "VELMOCameraORB.hh"
#include "VELMOCamerasORB.hh"
#include "VELMOViewpoint2DORB.hh"
#include "VELMOViewpoint3DORB.hh"
#include "app_fixture.h"

namespace {

using namespace app;

// Drives the camera and viewpoint stubs against the scripted peer once per protocol. Case tables
// go through run, which scripts a reply, makes the call, compares the request body and repeats the
// call against an exception reply. The proxies, anys and sequences in the tables are locals
// captured by reference, so they have to stay alive until run returns. A separate test follows a
// camera reference from item through _narrow to a call on the derived interface.
class Cameras : public AppWire {};
APP_PROTOCOLS(Cameras);

TEST_P(Cameras, EveryOperationOfTheCameras) {
  VELMOCamerasORB_var cameras = bind<VELMOCamerasORB>("cams");
  VELMOCameraORB_var camera = bind<VELMOCameraORB>("cam");
  VELMOCamera2DORB_var c2 = bind<VELMOCamera2DORB>("c2");
  VELMOCamera3DORB_var c3 = bind<VELMOCamera3DORB>("c3");
  VELMOViewpoint3DORB_var vp3 = bind<VELMOViewpoint3DORB>("vp3");
  CORBA::any index, name;
  index <<= CORBA::Long(0);
  name <<= "Front";

  run({
      {"item",
       [](W& w, P) {
         w.putULong(tk_long);
         w.putLong(0);
       },
       status(), ref("VELMOCameraORB", "cam0"),
       outRef<VELMOCameraORB>([&](VELMOCameraORB*& x, CORBA::Environment& e) { return cameras->item(index, x, e); },
                              "cam0")},
      {"remove",
       [](W& w, P) {
         // An any travels as its type-code kind, the kind's parameters, then the value. A string
         // kind has a bound as parameter, 0 for unbounded, so this body is 18, 0, "Front", while
         // the long index above is just 3, 0.
         w.putULong(tk_string);
         w.putULong(0);
         w.putString("Front");
       },
       status(), none(), statusOnly([&](CORBA::Environment& e) { return cameras->remove(name, e); })},
      // A camera asks only the base object's questions.
      {"getName", none(), status(), [](W& w, P) { w.putString("Iso"); },
       outStr([&](char*& s, CORBA::Environment& e) { return camera->getName(s, e); }, "Iso")},
      {"getViewpoint2D", none(), status(), ref("", ""),
       outRef<VELMOViewpoint2DORB>(
           [&](VELMOViewpoint2DORB*& x, CORBA::Environment& e) { return c2->getViewpoint2D(x, e); }, "")},
      {"setViewpoint2D", [](W& w, P) { putRef(w, "", ""); }, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return c2->setViewpoint2D(nullptr, e); })},
      {"getViewpoint3D", none(), status(), ref("VELMOViewpoint3DORB", "vp3"),
       outRef<VELMOViewpoint3DORB>(
           [&](VELMOViewpoint3DORB*& x, CORBA::Environment& e) { return c3->getViewpoint3D(x, e); }, "vp3")},
      {"setViewpoint3D", [](W& w, P) { putRef(w, "VELMOViewpoint3DORB", "vp3"); }, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return c3->setViewpoint3D(vp3, e); })},
  });
}

// item decodes every camera under the common interface; the kind it really
// is shows only through _narrow.
TEST_P(Cameras, ItemDeliversTheCommonCameraOfA3DCamera) {
  VELMOCamerasORB_var cameras = bind<VELMOCamerasORB>("cams");
  // The reply names the derived interface although item declares VELMOCameraORB; the narrowing
  // below depends on that.
  answer("item", status(), ref("VELMOCamera3DORB", "c3"));
  answer("getViewpoint3D", status(), ref("VELMOViewpoint3DORB", "vp3"));
  CORBA::any index;
  index <<= CORBA::Long(1);
  VELMOCameraORB_var camera;
  EXPECT_EQ(cameras->item(index, camera.out(), env), kStatus);
  ASSERT_NE(camera.in(), nullptr);

  // Narrowing to the wrong kind gives null and leaves the environment clear, so a caller can try
  // one kind after another without cleaning up between attempts.
  VELMOCamera2DORB_var as2 = VELMOCamera2DORB::_narrow(camera, env);
  EXPECT_EQ(as2.in(), nullptr);
  EXPECT_FALSE(env) << env.exception_id();
  VELMOCamera3DORB_var as3 = VELMOCamera3DORB::_narrow(camera, env);
  ASSERT_NE(as3.in(), nullptr);
  VELMOViewpoint3DORB_var vp;
  EXPECT_EQ(as3->getViewpoint3D(vp.out(), env), kStatus);
  ASSERT_FALSE(env) << env.exception_id();
  // The key shows that the narrowed proxy still addresses the object item delivered, not the
  // collection "cams".
  EXPECT_EQ(peer.calls().back().objectKey, "c3");
  EXPECT_EQ(keyOf(vp), "vp3");
}

class Viewpoints : public AppWire {};
APP_PROTOCOLS(Viewpoints);

// A buffered viewpoint of n doubles as the 16-sequence sends it; bound is
// what precedes the length off protocol 1.
Writer buffered(std::vector<double> v, CORBA::Long bound = 16) {
  // v is copied into the closure because the writer runs long after buffered has returned. For
  // ramp(5) with bound 99, protocol 2 carries 99, 5 and five doubles; protocol 1 starts at the 5.
  return [v, bound](W& w, P p) {
    if (p != 1) w.putLong(bound);
    w.putULong(static_cast<CORBA::ULong>(v.size()));
    w.putDoubles(v.data(), static_cast<CORBA::ULong>(v.size()));
  };
}

std::vector<double> ramp(size_t n) {
  std::vector<double> v;
  // Steps of a half are exact in binary, so the tests can compare with EXPECT_EQ. ramp(5) is -3,
  // -2.5, -2, -1.5, -1; distinct values reveal a shifted or swapped slot.
  for (size_t i = 0; i < n; ++i) v.push_back(0.5 * static_cast<double>(i) - 3);
  return v;
}

TEST_P(Viewpoints, EveryOperationOfTheViewpoints) {
  VELMOViewpoint2DORB_var vp2 = bind<VELMOViewpoint2DORB>("vp2");
  VELMOViewpoint3DORB_var vp3 = bind<VELMOViewpoint3DORB>("vp3");
  const QORSafeArrayORB sa = safeArray();
  const QORSafeArrayORB emptyArray;
  // none0 keeps its initial length of 0, yet off protocol 1 it must still go out with the bound 16
  // ahead of that length.
  _IDL_SEQUENCE_16_double full, none0;
  full.length(16);
  for (CORBA::ULong i = 0; i < 16; ++i) full[i] = ramp(16)[i];

  // The origin as a server sends it, maxima above the lengths.
  auto origin = [](W& w, P p) {
    seqHeader(w, 2, 5, p);
    w.putULong(tk_double);
    w.putDouble(1.25);
    w.putULong(tk_long);
    w.putLong(-4);
    seqHeader(w, 2, 3, p);
    w.putULong(1);
    w.putULong(2);
  };
  auto originIs = [&](CORBA::Environment& e, bool failed) {
    QORSafeArrayORB sentinel;
    QORSafeArrayORB* o = &sentinel;
    EXPECT_EQ(vp2->getOrigin(o, e), failed ? 0 : kStatus);
    if (failed) {
      EXPECT_EQ(o, &sentinel);
      return;
    }
    // This must hold before owned takes the pointer: the sentinel is on the stack, and the _var
    // would delete it at scope end.
    ASSERT_NE(o, &sentinel);
    QORSafeArrayORB_var owned = o;
    ASSERT_EQ(o->valeur.length(), 2u);
    // The peer announced a maximum of 5 here and 3 for dim; both decoded sequences are sized by
    // the length 2 instead.
    EXPECT_EQ(o->valeur.maximum(), 2u);
    CORBA::Double d = 0;
    CORBA::Long l = 0;
    // Extraction succeeds only for the type the any holds, so the double and the long also prove
    // that each element kept its own type code.
    EXPECT_TRUE(o->valeur[0] >>= d);
    EXPECT_EQ(d, 1.25);
    EXPECT_TRUE(o->valeur[1] >>= l);
    EXPECT_EQ(l, -4);
    ASSERT_EQ(o->dim.length(), 2u);
    EXPECT_EQ(o->dim.maximum(), 2u);
    EXPECT_EQ(o->dim[0], 1u);
    EXPECT_EQ(o->dim[1], 2u);
  };
  // Always the full 16 slots of its own, whatever length arrived.
  auto bufferedIs = [&](std::vector<double> expected) {
    // expected is copied because bufferedIs's parameter is gone when run calls this closure; vp3
    // can be a reference since the test owns it.
    return [&vp3, expected](CORBA::Environment& e, bool failed) {
      _IDL_SEQUENCE_16_double sentinel;
      _IDL_SEQUENCE_16_double* v = &sentinel;
      EXPECT_EQ(vp3->getBufferedViewpoint3D(v, e), failed ? 0 : kStatus);
      if (failed) {
        EXPECT_EQ(v, &sentinel);
        return;
      }
      ASSERT_NE(v, &sentinel);
      _IDL_SEQUENCE_16_double_var owned = v;
      // The capacity, the non-null buffer and the release flag hold for 16, 5 and 0 received
      // values alike.
      EXPECT_EQ(v->maximum(), 16u);
      EXPECT_NE(v->buffer(), nullptr);
      EXPECT_EQ(v->release(), 1);
      ASSERT_EQ(v->length(), expected.size());
      for (CORBA::ULong i = 0; i < v->length(); ++i) EXPECT_EQ((*v)[i], expected[i]);
    };
  };

  run({
      {"getOrigin", none(), status(), origin, originIs},
      {"setOrigin", putSafeArray, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return vp2->setOrigin(sa, e); })},
      {"setOrigin",
       [](W& w, P p) {
         // The first header is for the values and the second for the dimensions. Protocol 1 sends
         // two zero lengths; protocol 2 puts a zero maximum before each.
         seqHeader(w, 0, 0, p);
         seqHeader(w, 0, 0, p);
       },
       status(), none(), statusOnly([&](CORBA::Environment& e) { return vp2->setOrigin(emptyArray, e); })},
      {"getZoom", none(), status(), [](W& w, P) { w.putDouble(2.5); },
       outVal<CORBA::Double>([&](CORBA::Double& z, CORBA::Environment& e) { return vp2->getZoom(z, e); }, 2.5, -1)},
      {"setZoom", [](W& w, P) { w.putDouble(0.125); }, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return vp2->setZoom(0.125, e); })},
      {"getBufferedViewpoint3D", none(), status(), buffered(ramp(16)), bufferedIs(ramp(16))},
      // The sender's bound is read and dropped, never held against 16.
      {"getBufferedViewpoint3D", none(), status(), buffered(ramp(5), 99), bufferedIs(ramp(5))},
      {"getBufferedViewpoint3D", none(), status(), buffered({}, 0), bufferedIs({})},
      {"setBufferedViewpoint3D", buffered(ramp(16)), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return vp3->setBufferedViewpoint3D(full, e); })},
      {"setBufferedViewpoint3D", buffered({}), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return vp3->setBufferedViewpoint3D(none0, e); })},
  });
}

}  // namespace
