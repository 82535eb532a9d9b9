// The omniORB interop server: objects live in omniORB's INS POA, so each
// object key is exactly the object id a client binds to. Every servant checks
// each value it receives; a wrong one is reported on stderr and answered with
// BAD_PARAM (minor kWrongValue), so the client's test fails on the spot.
#pragma once

#include <omniORB4/CORBA.h>

#include <string>

namespace interop {

constexpr CORBA::ULong kWrongValue = 0x51510001;

extern CORBA::ORB_ptr orb;
extern PortableServer::POA_ptr insPoa;

// Activates servant (the POA takes a reference to it) under key; answers the
// object's reference.
CORBA::Object_ptr activate(const char* key, PortableServer::ServantBase* servant);
CORBA::Object_ptr reference(const char* key);

[[noreturn]] void wrong(const std::string& what);
inline void expect(bool ok, const std::string& what) {
  if (!ok) wrong(what);
}
inline std::string str(const char* s) { return s ? s : "(null)"; }

// One line to stdout, flushed at once: the test waits for some of them.
void say(const std::string& line);

// How many requests reached the forwarding object of key.
int hits(const std::string& key);

// Activate the objects of each area.
void startApplication();
void startAdmin();
void startStreamers();
void startUploader();

}  // namespace interop
