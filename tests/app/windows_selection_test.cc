// Windows, the specs-and-geometry window and the selection on the wire.
#include "VELMODocumentORB.hh"
#include "VELMOSelectionORB.hh"
#include "VELMOSpecsAndGeomWindowORB.hh"
#include "VELMOSpecsViewerORB.hh"
#include "VELMOViewerORB.hh"
#include "VELMOViewersORB.hh"
#include "VELMOWindowORB.hh"
#include "VELMOWindowsORB.hh"
#include "app_fixture.h"

namespace {

using namespace app;

class Windows : public AppWire {};
APP_PROTOCOLS(Windows);

TEST_P(Windows, EveryOperationOfTheWindows) {
  VELMOWindowsORB_var windows = bind<VELMOWindowsORB>("windows");
  VELMOWindowORB_var window = bind<VELMOWindowORB>("win");
  VELMOSpecsAndGeomWindowORB_var specs = bind<VELMOSpecsAndGeomWindowORB>("specs");
  CORBA::any key;
  key <<= "Window 2";
  auto anyKey = [](W& w, P) {
    w.putULong(tk_string);
    w.putULong(0);
    w.putString("Window 2");
  };
  auto width = [](W& w, P) { w.putLong(1280); };

  run({
      {"item", anyKey, status(), ref("VELMOWindowORB", "w2"),
       outRef<VELMOWindowORB>([&](VELMOWindowORB*& x, CORBA::Environment& e) { return windows->item(key, x, e); },
                              "w2")},
      {"getActiveViewer", none(), status(), ref("VELMOViewerORB", "v1"),
       outRef<VELMOViewerORB>([&](VELMOViewerORB*& x, CORBA::Environment& e) { return window->getActiveViewer(x, e); },
                              "v1")},
      // A nil viewer leaves the variable nil; the status still comes back.
      {"getActiveViewer", none(), status(), ref("", ""),
       outRef<VELMOViewerORB>([&](VELMOViewerORB*& x, CORBA::Environment& e) { return window->getActiveViewer(x, e); },
                              "")},
      {"getViewers", none(), status(), ref("VELMOViewersORB", "vs"),
       outRef<VELMOViewersORB>([&](VELMOViewersORB*& x, CORBA::Environment& e) { return window->getViewers(x, e); },
                               "vs")},
      {"getWidth", none(), status(), width,
       outVal<CORBA::Long>([&](CORBA::Long& v, CORBA::Environment& e) { return window->getWidth(v, e); }, 1280, -9)},
      {"setWidth", [](W& w, P) { w.putLong(-3); }, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return window->setWidth(-3, e); })},
      {"getHeight", none(), status(), [](W& w, P) { w.putLong(720); },
       outVal<CORBA::Long>([&](CORBA::Long& v, CORBA::Environment& e) { return window->getHeight(v, e); }, 720, -9)},
      {"setHeight", [](W& w, P) { w.putLong(480); }, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return window->setHeight(480, e); })},
      {"newWindow", none(), status(), ref("VELMOWindowORB", "w3"),
       outRef<VELMOWindowORB>([&](VELMOWindowORB*& x, CORBA::Environment& e) { return window->newWindow(x, e); },
                              "w3")},
      {"activate", none(), status(), none(), statusOnly([&](CORBA::Environment& e) { return window->activate(e); })},
      {"activateNext", none(), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return window->activateNext(e); })},
      {"activatePrevious", none(), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return window->activatePrevious(e); })},
      {"close", none(), status(), none(), statusOnly([&](CORBA::Environment& e) { return window->close(e); })},
      {"getSpecsViewer", none(), status(), ref("VELMOSpecsViewerORB", "sv"),
       outRef<VELMOSpecsViewerORB>(
           [&](VELMOSpecsViewerORB*& x, CORBA::Environment& e) { return specs->getSpecsViewer(x, e); }, "sv")},
      // The specs window asks the window's questions with the same requests;
      // its new window is still a plain window.
      {"getWidth", none(), status(), width,
       outVal<CORBA::Long>([&](CORBA::Long& v, CORBA::Environment& e) { return specs->getWidth(v, e); }, 1280, -9)},
      {"newWindow", none(), status(), ref("VELMOWindowORB", "w4"),
       outRef<VELMOWindowORB>([&](VELMOWindowORB*& x, CORBA::Environment& e) { return specs->newWindow(x, e); },
                              "w4")},
  });
}

// The specs viewer arrives as its own most derived proxy: its 2D operations
// and the viewer's answer through it.
TEST_P(Windows, SpecsViewerIsATwoDimensionalViewer) {
  VELMOSpecsAndGeomWindowORB_var specs = bind<VELMOSpecsAndGeomWindowORB>("specs");
  answer("getSpecsViewer", status(), ref("VELMOSpecsViewerORB", "sv"));
  answer("reframe", status(), none());
  VELMOSpecsViewerORB_var viewer;
  EXPECT_EQ(specs->getSpecsViewer(viewer.out(), env), kStatus);
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_NE(viewer.in(), nullptr);
  EXPECT_EQ(viewer->reframe(env), kStatus);
  EXPECT_EQ(peer.calls().back().objectKey, "sv");
  EXPECT_EQ(peer.calls().back().operation, "reframe");
}

class Selection : public AppWire {};
APP_PROTOCOLS(Selection);

TEST_P(Selection, EveryOperation) {
  VELMOSelectionORB_var sel = bind<VELMOSelectionORB>("sel");
  VELMOBaseORB_var element = bind<VELMOBaseORB>("elem");
  VELMODocumentORB_var doc = bind<VELMODocumentORB>("doc");
  auto elementRef = [](W& w, P) { putRef(w, "VELMOBaseORB", "elem"); };
  auto nilRef = [](W& w, P) { putRef(w, "", ""); };
  auto plain = [&](const char* op, CORBA::Long (VELMOSelectionORB::*m)(CORBA::Environment&)) {
    return WireCase{op, none(), status(), none(),
                    statusOnly([&sel, m](CORBA::Environment& e) { return (sel.in()->*m)(e); })};
  };

  run({
      {"add", elementRef, status(), none(), statusOnly([&](CORBA::Environment& e) { return sel->add(element, e); })},
      // Any object of the model travels as its own reference.
      {"add", [](W& w, P) { putRef(w, "VELMODocumentORB", "doc"); }, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return sel->add(doc, e); })},
      {"add", nilRef, status(), none(), statusOnly([&](CORBA::Environment& e) { return sel->add(nullptr, e); })},
      {"addWithoutNotifying", elementRef, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return sel->addWithoutNotifying(element, e); })},
      {"remove", elementRef, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return sel->remove(element, e); })},
      {"removeWithoutNotifying", nilRef, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return sel->removeWithoutNotifying(nullptr, e); })},
      plain("clear", &VELMOSelectionORB::clear),
      plain("cut", &VELMOSelectionORB::cut),
      plain("copy", &VELMOSelectionORB::copy),
      plain("paste", &VELMOSelectionORB::paste),
      plain("pasteSpecial", &VELMOSelectionORB::pasteSpecial),
      plain("pasteLink", &VELMOSelectionORB::pasteLink),
      plain("Delete", &VELMOSelectionORB::Delete),
      {"findObject", [](W& w, P) { w.putString("Pad.1"); }, status(), ref("VELMOBaseORB", "pad"),
       outRef<VELMOBaseORB>([&](VELMOBaseORB*& x, CORBA::Environment& e) { return sel->findObject("Pad.1", x, e); },
                            "pad")},
      {"findObject", [](W& w, P) { w.putString(""); }, status(), ref("", ""),
       outRef<VELMOBaseORB>([&](VELMOBaseORB*& x, CORBA::Environment& e) { return sel->findObject("", x, e); }, "")},
  });
}

}  // namespace
