// Proxy factories, the factory table, the implementation table and the
// per-unit initialisation objects.
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orb/call/environment.h"
#include "orb/call/internal.h"
#include "orb/objects/internal.h"
#include "orb/objects/objects.h"
#include "orb/process/internal.h"
#include "orb/transport/transport.h"
#include "orb/values/values.h"
#include "orb/wire/wire.h"

namespace CORBA {
namespace {

struct FactoryRegistry {
  std::mutex mutex;
  std::map<std::string, std::vector<ProxyFactory*>, std::less<>> byName;  // stack per name
  std::vector<ProxyFactory*> order;
  std::map<const ProxyFactory*, std::vector<std::string>> bases;  // baseInterfaces() cache
};
// Never destroyed: factories of libraries unloaded at exit still withdraw.
FactoryRegistry& factories() {
  static auto* r = new FactoryRegistry;
  return *r;
}
const internal::HeldAcrossFork kFactoriesHeld(internal::ForkRank::ProxyFactories, factories().mutex);

// Guards the implementation table's records.
std::mutex g_implRecordsMutex;
const internal::HeldAcrossFork kImplRecordsHeld(internal::ForkRank::ImplementationRecords,
                                                g_implRecordsMutex);

}  // namespace

// ---------------------------------------------------------------- ProxyFactory
ProxyFactory::ProxyFactory() : m_name("CORBA::Object"), m_registered(false) {}

ProxyFactory::ProxyFactory(const char* interfaceName, unsigned char)
    : m_name(interfaceName ? interfaceName : ""), m_registered(true) {
  FactoryRegistry& r = factories();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.byName[m_name].push_back(this);
    r.order.push_back(this);
  }
  internal::journalRegistration('+', "ProxyFactory", m_name);
}

ProxyFactory::ProxyFactory(const ProxyFactory& o) : m_name(o.m_name), m_registered(false) {}

ProxyFactory::~ProxyFactory() {
  if (!m_registered) return;
  FactoryRegistry& r = factories();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.byName.find(m_name);
    if (it != r.byName.end()) {
      auto& stack = it->second;
      for (size_t i = stack.size(); i-- > 0;) {
        if (stack[i] == this) {
          stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      if (stack.empty()) r.byName.erase(it);
    }
    for (size_t i = r.order.size(); i-- > 0;) {
      if (r.order[i] == this) {
        r.order.erase(r.order.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    r.bases.erase(this);
  }
  internal::journalRegistration('-', "ProxyFactory", m_name);
}

void* ProxyFactory::New(const ObjectReferenceImpl*, Environment&) { return nullptr; }
void* ProxyFactory::New(const char*, Environment&) { return nullptr; }
void* ProxyFactory::New2() { return nullptr; }
Object* ProxyFactory::NewObject(const ObjectReferenceImpl*, Environment&) { return nullptr; }
Object* ProxyFactory::NewObject(const char*, Environment&) { return nullptr; }
Object* ProxyFactory::New2Object() { return nullptr; }
void* ProxyFactory::IT_castUp(void*, const char*, Environment&) { return nullptr; }
PPTR* ProxyFactory::pptr(void*) { return nullptr; }
void ProxyFactory::baseInterfaces(_IDL_SEQUENCE_string& list) { add(list, m_name.c_str()); }

void* ProxyFactory::bind(const char* marker, const char* host, Environment& env) {
  Context ctx;
  return Factory::New(marker, env, ctx, host, m_name.c_str(), m_name.c_str());
}

void ProxyFactory::add(_IDL_SEQUENCE_string& list, const char* name) {
  ULong n = list.length();
  list.length(n + 1);
  list[n] = string_dup(name ? name : "");
}

ProxyFactory* ProxyFactory::find(const char* name) {
  if (!name) return nullptr;
  FactoryRegistry& r = factories();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.byName.find(name);
  return (it == r.byName.end() || it->second.empty()) ? nullptr : it->second.back();
}

std::vector<ProxyFactory*> ProxyFactory::registered() {
  FactoryRegistry& r = factories();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.order;
}

bool internal::factoryHasBase(ProxyFactory* factory, const char* name) {
  FactoryRegistry& r = factories();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.bases.find(factory);
    if (it != r.bases.end()) {
      for (const std::string& b : it->second)
        if (b == name) return true;
      return false;
    }
  }
  _IDL_SEQUENCE_string list;
  factory->baseInterfaces(list);
  std::vector<std::string> names;
  bool found = false;
  for (ULong i = 0; i < list.length(); ++i) {
    const char* b = list[i] ? list[i] : "";
    names.emplace_back(b);
    if (std::strcmp(b, name) == 0) found = true;
  }
  std::lock_guard<std::mutex> lock(r.mutex);
  r.bases[factory] = std::move(names);
  return found;
}

// ---------------------------------------------------------------- ObjectFactoryClass
ObjectFactoryClass::ObjectFactoryClass(unsigned char) {}

ObjectFactoryClass::ObjectFactoryClass(const ObjectFactoryClass& o) : ProxyFactory(o) {}

void* ObjectFactoryClass::IT_castUp(void* obj, const char* name, Environment& env) {
  if (_interfaceCmp(name, "CORBA::Object", env) == 0) return obj;
  env = new BAD_PARAM(MINOR_BAD_CAST);
  return nullptr;
}

void ObjectFactoryClass::baseInterfaces(_IDL_SEQUENCE_string& list) { add(list, "CORBA::Object"); }

void ObjectFactoryClass::Delete(void* obj) { delete static_cast<Object*>(obj); }

// ---------------------------------------------------------------- Factory
void* Factory::New(const char* marker, Environment& env, const Context&, const char* host,
                   const char* name, const char*) {
  ProxyFactory* f = ProxyFactory::find(name);
  if (!f) {
    env = new INV_OBJREF(MINOR_NO_FACTORY);
    return nullptr;
  }
  std::string id = "IDL:";
  for (const char* p = name; *p; ++p) {
    if (p[0] == ':' && p[1] == ':') {
      id += '/';
      ++p;
    } else {
      id += *p;
    }
  }
  id += ":1.0";
  // host is a loopback peer's name, or an endpoint "name:port" / "[v6]:port",
  // often pasted or read from a file with its line end.
  ObjectReferenceImpl ref(id.c_str(), "", 0, marker);
  ref.host = internal::trimmed(host ? host : "");
  std::string endpointHost;
  UShort port = 0;
  if (!IT_findTransport(ref.host) && internal::splitHostPort(ref.host, endpointHost, port, false)) {
    ref.host = endpointHost;
    ref.port = port;
  }
  return f->New(&ref, env);
}

// ---------------------------------------------------------------- implementation table
ImplHandle IT_implTable::record(const char* name, const char* repoId) {
  struct Record {
    std::string name, repoId;
  };
  const Record* rec = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_implRecordsMutex);
    // Stable addresses. Made under the lock, so that fork(), which takes it,
    // never finds it half made.
    static auto* records = new std::deque<Record>;
    const std::string n = name ? name : "", id = repoId ? repoId : "";
    // Records are never withdrawn; a library loaded again records the same
    // interfaces again, and the one record of each serves every load.
    for (const Record& r : *records)
      if (r.name == n && r.repoId == id) rec = &r;
    if (!rec) {
      records->push_back(Record{n, id});
      rec = &records->back();
    }
  }
  internal::journalRegistration('+', "record", rec->name);
  return rec;
}

IT_InitOrbix::IT_InitOrbix(const char* unitName) : m_unit(unitName ? unitName : "") {
  internal::journalRegistration('+', "IT_InitOrbix", m_unit);
}

IT_InitOrbix::~IT_InitOrbix() { internal::journalRegistration('-', "IT_InitOrbix", m_unit); }

namespace internal {
void* proxyFor(const ObjectReferenceImpl& ref, const char* name, SystemException*& failure) {
  failure = nullptr;
  if (!name) name = "CORBA::Object";
  const bool wantObject = std::strcmp(name, "CORBA::Object") == 0;
  const std::string typeName = ref.interfaceName();
  ProxyFactory* mostDerived = typeName.empty() ? nullptr : ProxyFactory::find(typeName.c_str());
  Environment local;
  void* result = nullptr;
  bool handled = false;
  if (mostDerived &&
      (wantObject || typeName == name || internal::factoryHasBase(mostDerived, name))) {
    handled = true;
    void* proxy = mostDerived->New(&ref, local);
    if (proxy) {
      result = mostDerived->IT_castUp(proxy, name, local);
      if (!result) {
        if (auto* of = dynamic_cast<ObjectFactoryClass*>(mostDerived)) of->Delete(proxy);
      }
    }
  } else if (ProxyFactory* named = ProxyFactory::find(name)) {
    handled = true;
    result = named->New(&ref, local);
  } else if (wantObject) {
    handled = true;
    Object* obj = new Object(0);
    obj->_set_pptr(new PPTR(&ref, obj, obj, 1));
    result = obj;
  }
  if (!handled) {
    failure = new INV_OBJREF(MINOR_NO_FACTORY);
    return nullptr;
  }
  if (!result) {
    if (Exception* e = EnvAccess::peek(local))
      if (e->_kind() == SYSTEM_EXCEPTION) failure = static_cast<SystemException*>(e->copy());
    if (!failure) failure = new INV_OBJREF(MINOR_NO_FACTORY);
  }
  return result;
}
}  // namespace internal

}  // namespace CORBA
