// Exceptions: the base, system and user exceptions, and the factory of
// system exceptions by name.
#include <cstring>

#include "orb/call/environment.h"
#include "orb/call/journal.h"
#include "orb/wire/wire.h"

namespace CORBA {

Exception::Exception(const char* id) : m_id(string_dup(id ? id : "")), m_ownsId(true) {}

Exception::Exception(const Exception& o) : m_id(string_dup(o.m_id)), m_ownsId(true) {}

Exception::~Exception() {
  if (m_ownsId) string_free(const_cast<char*>(m_id));
}

void Exception::insertYourself(Environment* env) {
  if (env) *env = copy();
}

void Exception::_throwit() const {}

const char* Exception::_toString() const { return m_id; }

SystemException::SystemException(const char* id, ULong minor, CompletionStatus c)
    : Exception(id), m_minor(minor), m_completed(c) {}

Exception* SystemException::copy() const { return new SystemException(*this); }

void SystemException::_throwit() const { throw *this; }

SystemException* SystemException::_narrow(Exception* e) {
  IT_journal("SystemException::_narrow");
  return (e && e->_kind() == SYSTEM_EXCEPTION) ? static_cast<SystemException*>(e) : nullptr;
}

UserException::UserException(const char* id) : Exception(id) {}

Exception* UserException::copy() const { return new UserException(*this); }

UserException* UserException::_narrow(Exception* e) {
  IT_journal("UserException::_narrow");
  return (e && e->_kind() == USER_EXCEPTION) ? static_cast<UserException*>(e) : nullptr;
}

#define QOR_DEFINE_ID(NAME) const char* const NAME::_id = "CORBA::StExcep::" #NAME;
QOR_DEFINE_ID(UNKNOWN)
QOR_DEFINE_ID(BAD_PARAM)
QOR_DEFINE_ID(NO_MEMORY)
QOR_DEFINE_ID(IMP_LIMIT)
QOR_DEFINE_ID(COMM_FAILURE)
QOR_DEFINE_ID(INV_OBJREF)
QOR_DEFINE_ID(NO_PERMISSION)
QOR_DEFINE_ID(INTERNAL)
QOR_DEFINE_ID(MARSHAL)
QOR_DEFINE_ID(INITIALIZE)
QOR_DEFINE_ID(NO_IMPLEMENT)
QOR_DEFINE_ID(BAD_TYPECODE)
QOR_DEFINE_ID(BAD_OPERATION)
QOR_DEFINE_ID(NO_RESOURCES)
QOR_DEFINE_ID(NO_RESPONSE)
QOR_DEFINE_ID(BAD_INV_ORDER)
QOR_DEFINE_ID(TRANSIENT)
QOR_DEFINE_ID(OBJECT_NOT_EXIST)
QOR_DEFINE_ID(TIMEOUT)
#undef QOR_DEFINE_ID

namespace {
typedef SystemException* (*Maker)(ULong, CompletionStatus);
template <class E>
SystemException* make(ULong minor, CompletionStatus c) {
  return new E(minor, c);
}
struct Known {
  const char* name;
  Maker maker;
};
#define QOR_KNOWN(NAME) {#NAME, &make<NAME>},
const Known kKnown[] = {
    QOR_KNOWN(UNKNOWN) QOR_KNOWN(BAD_PARAM) QOR_KNOWN(NO_MEMORY) QOR_KNOWN(IMP_LIMIT)
    QOR_KNOWN(COMM_FAILURE) QOR_KNOWN(INV_OBJREF) QOR_KNOWN(NO_PERMISSION) QOR_KNOWN(INTERNAL)
    QOR_KNOWN(MARSHAL) QOR_KNOWN(INITIALIZE) QOR_KNOWN(NO_IMPLEMENT) QOR_KNOWN(BAD_TYPECODE)
    QOR_KNOWN(BAD_OPERATION) QOR_KNOWN(NO_RESOURCES) QOR_KNOWN(NO_RESPONSE)
    QOR_KNOWN(BAD_INV_ORDER) QOR_KNOWN(TRANSIENT) QOR_KNOWN(OBJECT_NOT_EXIST) QOR_KNOWN(TIMEOUT)};
#undef QOR_KNOWN

// The bare exception name of "IDL:omg.org/CORBA/NAME:1.0" or "CORBA::StExcep::NAME".
bool bareName(const char* text, const char*& begin, size_t& len) {
  static const char kWire[] = "IDL:omg.org/CORBA/";
  static const char kIdent[] = "CORBA::StExcep::";
  if (std::strncmp(text, kWire, sizeof kWire - 1) == 0) {
    begin = text + sizeof kWire - 1;
    const char* colon = std::strchr(begin, ':');
    if (!colon) return false;
    len = static_cast<size_t>(colon - begin);
    return true;
  }
  if (std::strncmp(text, kIdent, sizeof kIdent - 1) == 0) {
    begin = text + sizeof kIdent - 1;
    len = std::strlen(begin);
    return true;
  }
  return false;
}
}  // namespace

SystemException* IT_makeSystemException(const char* name, ULong minor, CompletionStatus c) {
  if (!name) name = "";
  const char* begin = nullptr;
  size_t len = 0;
  if (bareName(name, begin, len)) {
    for (const Known& k : kKnown) {
      if (std::strlen(k.name) == len && std::strncmp(k.name, begin, len) == 0)
        return k.maker(minor, c);
    }
  }
  return new SystemException(name, minor, c);
}

IT_RefusedRequest::IT_RefusedRequest(const char* interfaceName)
    : NO_IMPLEMENT(MINOR_REFUSED), m_interface(interfaceName ? interfaceName : "") {}

}  // namespace CORBA
