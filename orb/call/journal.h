// Journals for tests: the runtime calls a stub makes, and the load-time
// registrations. Both are off unless a test switches them on.
#pragma once

#include <string>
#include <vector>

namespace CORBA {

// ---------------------------------------------------------------- call journal (tests)
// Off by default. While a vector is set, the runtime calls that stubs make
// append their names ("EnvExcRaiser", "registerEnv", "invoke", ...). A stub
// looks at it once per call, when its EnvExcRaiser is built; the request and
// the stub's other steps follow that decision.
extern std::vector<std::string>* IT_callJournal;
void IT_journalEntry(const char* what);  // appends while a journal is set
inline void IT_journal(const char* what) {
  if (IT_callJournal) IT_journalEntry(what);
}

// ---------------------------------------------------------------- journals (tests)
// Registration journal: every load-time registration and its withdrawal, in
// order, as "+kind key" and "-kind key" (kinds: IT_InitOrbix, record, typeCode,
// AnySupportFnMgr, SeqDestructorFnMgr, SeqBufferAllocatorFnMgr, ProxyFactory).
// Kept only while switched on (off by default; off also empties it).
void IT_keepRegistrationJournal(bool on);
const std::vector<std::string>& IT_registrationJournal();
void IT_clearRegistrationJournal();

}  // namespace CORBA
