// The application, its documents (an any in), a 2D viewpoint (a safe array of
// anys both ways), the object manager (references coming back in), and the
// objects that answer LOCATION_FORWARD.
#include <omniORB4/CORBA.h>

#include <atomic>
#include <map>
#include <mutex>

#include "QORObjectManagerORB.hh"
#include "VELMOApplicationORB.hh"
#include "VELMODocumentsORB.hh"
#include "VELMODocumentORB.hh"
#include "VELMOViewpoint2DORB.hh"
#include "nls.h"
#include "server.h"

namespace interop {
namespace {

VELMOApplicationORB_ptr application() {
  CORBA::Object_var o = reference("application");
  return VELMOApplicationORB::_unchecked_narrow(o);
}

class Application : public POA_VELMOApplicationORB {
 public:
  CORBA::Long QueryInterfaceORB(const char* name, QORBaseUnknownORB_out result) override {
    if (std::string(name) == "VELMOApplicationORB") {
      result = application();
      return 0;
    }
    expect(std::string(name) == "VELMOViewer3DORB", "QueryInterfaceORB(" + str(name) + ")");
    result = QORBaseUnknownORB::_nil();
    return 1;
  }
  CORBA::Long getApplication(VELMOApplicationORB_out app) override {
    app = application();
    return 0;
  }
  CORBA::Long getParent(QORBaseDispatchORB_out parent) override {
    parent = QORBaseDispatchORB::_nil();
    return 1;
  }
  CORBA::Long getName(CORBA::String_out name) override {
    name = CORBA::string_dup("Interop application");
    return 0;
  }
  CORBA::Long setName(const char* name) override {
    expect(std::string(name) == "renamed", "setName(" + str(name) + ")");
    return 0;
  }
  CORBA::Long getItem(const char* name, QORBaseDispatchORB_out item) override {
    expect(std::string(name) == "documents", "getItem(" + str(name) + ")");
    CORBA::Object_var o = reference("documents");
    item = QORBaseDispatchORB::_unchecked_narrow(o);
    return 0;
  }
  CORBA::Long getDocuments(VELMODocumentsORB_out documents) override {
    CORBA::Object_var o = reference("documents");
    documents = VELMODocumentsORB::_unchecked_narrow(o);
    return 7;
  }
  CORBA::Long getActiveDocument(VELMODocumentORB_out document) override {
    document = VELMODocumentORB::_nil();
    return 1;
  }
  CORBA::Long getWindows(VELMOWindowsORB_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long getActiveWindow(VELMOWindowORB_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long getWidth(CORBA::Long& width) override {
    width = 1920;
    return 0;
  }
  CORBA::Long setWidth(CORBA::Long width) override {
    expect(width == 1280, "setWidth(" + std::to_string(width) + ")");
    return 0;
  }
  CORBA::Long getHeight(CORBA::Long& height) override {
    height = 1080;
    return 0;
  }
  CORBA::Long setHeight(CORBA::Long height) override {
    expect(height == -2, "setHeight(" + std::to_string(height) + ")");
    return 0;
  }
  CORBA::Long quit() override { throw CORBA::NO_IMPLEMENT(); }
  ListOfPrintersIDL* getListOfPrinters() override {
    static const char* const rows[][3] = {{"plotter-a0", "Large plotter, hall 2", "postscript"},
                                          {"laser-3", "", "pcl"},
                                          {"inkjet-7", "Colour proofs", "escp"}};
    ListOfPrintersIDL* list = new ListOfPrintersIDL;
    list->length(3);
    for (CORBA::ULong i = 0; i < 3; ++i) {
      (*list)[i].name = rows[i][0];
      (*list)[i].description = rows[i][1];
      (*list)[i].type = rows[i][2];
    }
    return list;
  }
  ListOfPrintersNlsIDL* getListOfPrintersNls() override {
    ListOfPrintersNlsIDL* list = new ListOfPrintersNlsIDL;
    list->length(2);
    (*list)[0].name = nls("Tr\xc3\xa4gerdrucker");
    (*list)[0].description = nls("B\xc3\xbcro, 1. Stock");
    (*list)[0].type = "pcl";
    (*list)[1].name = nls("");
    (*list)[1].description = nls("\xe6\x97\xa5\xe6\x9c\xac");
    (*list)[1].type = "";
    return list;
  }
};

class Documents : public POA_VELMODocumentsORB {
 public:
  CORBA::Long QueryInterfaceORB(const char*, QORBaseUnknownORB_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long getApplication(VELMOApplicationORB_out app) override {
    app = application();
    return 0;
  }
  CORBA::Long getParent(QORBaseDispatchORB_out parent) override {
    CORBA::Object_var o = reference("application");
    parent = QORBaseDispatchORB::_unchecked_narrow(o);
    return 0;
  }
  CORBA::Long getItem(const char*, QORBaseDispatchORB_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long getName(CORBA::String_out name) override {
    name = CORBA::string_dup("Documents");
    return 0;
  }
  CORBA::Long setName(const char*) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long getCount(CORBA::Long& count) override {
    count = 3;
    return 0;
  }
  CORBA::Long add(const char*, VELMODocumentORB_out) override { throw CORBA::NO_IMPLEMENT(); }
  // The answer tells which key arrived: 100 + a long, 200 + a string's length, 300 for a double.
  CORBA::Long item(const CORBA::Any& key, VELMODocumentORB_out document) override {
    document = VELMODocumentORB::_nil();
    CORBA::Long l;
    CORBA::Double d;
    const char* s;
    if (key >>= l) {
      expect(l == 2, "item(long " + std::to_string(l) + ")");
      return 102;
    }
    if (key >>= s) {
      expect(std::string(s) == "Part1", "item(string " + str(s) + ")");
      return 205;
    }
    if (key >>= d) {
      expect(d == 2.5, "item(double " + std::to_string(d) + ")");
      return 300;
    }
    CORBA::TypeCode_var tc = key.type();
    wrong("item(any of kind " + std::to_string(static_cast<int>(tc->kind())) + ")");
  }
  CORBA::Long open(const char*, VELMODocumentORB_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long openNls(const NlsString&, VELMODocumentORB_out) override { throw CORBA::NO_IMPLEMENT(); }
};

class Viewpoint2D : public POA_VELMOViewpoint2DORB {
 public:
  CORBA::Long QueryInterfaceORB(const char*, QORBaseUnknownORB_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long getApplication(VELMOApplicationORB_out app) override {
    app = application();
    return 0;
  }
  CORBA::Long getParent(QORBaseDispatchORB_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long getName(CORBA::String_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long setName(const char*) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long getItem(const char*, QORBaseDispatchORB_out) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Long getOrigin(QORSafeArrayORB_out origin) override {
    QORSafeArrayORB* o = new QORSafeArrayORB;
    o->valeur.length(3);
    o->valeur[0] <<= CORBA::Double(0.5);
    o->valeur[1] <<= CORBA::Long(7);
    o->valeur[2] <<= "top-left";
    o->dim.length(1);
    o->dim[0] = 3;
    origin = o;
    return 0;
  }
  CORBA::Long setOrigin(const QORSafeArrayORB& origin) override {
    expect(origin.valeur.length() == 3, "setOrigin: " + std::to_string(origin.valeur.length()) + " values");
    CORBA::Double d = 0;
    CORBA::Long l = 0;
    const char* s = nullptr;
    expect((origin.valeur[0] >>= d) && d == 1.25, "setOrigin: value 0");
    expect((origin.valeur[1] >>= l) && l == -4, "setOrigin: value 1");
    expect((origin.valeur[2] >>= s) && std::string(s) == "origin", "setOrigin: value 2");
    expect(origin.dim.length() == 2 && origin.dim[0] == 1 && origin.dim[1] == 3, "setOrigin: dimensions");
    return 0;
  }
  CORBA::Long getZoom(CORBA::Double& zoom) override {
    zoom = 1.5;
    return 0;
  }
  CORBA::Long setZoom(CORBA::Double zoom) override {
    expect(zoom == 2.0, "setZoom(" + std::to_string(zoom) + ")");
    return 0;
  }
};

// Answers which object a reference sent by the client designates.
class ObjectManager : public POA_QORObjectManagerORB {
 public:
  CORBA::Long remoteRefCount(CORBA::Object_ptr target) override {
    if (CORBA::is_nil(target)) return -1;
    for (auto& [key, answer] : std::map<const char*, CORBA::Long>{{"application", 1}, {"documents", 2}}) {
      CORBA::Object_var known = reference(key);
      if (target->_is_equivalent(known)) return answer;
    }
    CORBA::String_var ior = orb->object_to_string(target);
    wrong("remoteRefCount of an unknown reference " + str(ior));
  }
  void remoteDuplicate(CORBA::Object_ptr target) override {
    expect(!CORBA::is_nil(target), "remoteDuplicate(nil)");
  }
  void remoteRelease(CORBA::Object_ptr target) override {
    expect(!CORBA::is_nil(target), "remoteRelease(nil)");
  }
};

std::mutex hitsMutex;
std::map<std::string, int> hitCounts;

// Sends every request on to target, whatever it asks.
class Forward : public Application {
 public:
  Forward(const char* self, const char* target, bool permanent)
      : m_self(self), m_target(target), m_permanent(permanent) {}
  CORBA::Boolean _dispatch(omniCallHandle&) override {
    {
      std::lock_guard<std::mutex> lock(hitsMutex);
      ++hitCounts[m_self];
    }
    throw omniORB::LOCATION_FORWARD(reference(m_target), m_permanent);
  }

 private:
  const char* m_self;
  const char* m_target;
  bool m_permanent;
};

}  // namespace

int hits(const std::string& key) {
  std::lock_guard<std::mutex> lock(hitsMutex);
  return hitCounts[key];
}

void startApplication() {
  CORBA::release(activate("application", new Application));
  CORBA::release(activate("documents", new Documents));
  CORBA::release(activate("viewpoint", new Viewpoint2D));
  CORBA::release(activate("object-manager", new ObjectManager));
  CORBA::release(activate("forward", new Forward("forward", "application", false)));
  CORBA::release(activate("forward-perm", new Forward("forward-perm", "application", true)));
  CORBA::release(activate("forward-loop", new Forward("forward-loop", "forward-loop", false)));
}

}  // namespace interop
