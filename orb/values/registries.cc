// The any-support registries: record support by repository id, sequence
// buffer functions by type-code text. The latest live registration wins.
#include "orb/call/internal.h"
#include "orb/process/internal.h"
#include "orb/values/internal.h"
#include "orb/values/values.h"

namespace CORBA {
namespace {
// Never destroyed: managers of libraries unloaded at exit still withdraw.
internal::KeyedStack<AnySupportFn>& anySupport() {
  static auto* s = new internal::KeyedStack<AnySupportFn>;
  return *s;
}
internal::KeyedStack<SeqDestructorFn>& seqDestructors() {
  static auto* s = new internal::KeyedStack<SeqDestructorFn>;
  return *s;
}
internal::KeyedStack<SeqBufferAllocatorFn>& seqAllocators() {
  static auto* s = new internal::KeyedStack<SeqBufferAllocatorFn>;
  return *s;
}
const internal::HeldAcrossFork kAnySupportHeld(internal::ForkRank::AnySupport,
                                               anySupport().lockForFork());
const internal::HeldAcrossFork kSeqDestructorsHeld(internal::ForkRank::SeqDestructors,
                                                   seqDestructors().lockForFork());
const internal::HeldAcrossFork kSeqAllocatorsHeld(internal::ForkRank::SeqAllocators,
                                                  seqAllocators().lockForFork());
}  // namespace

namespace internal {
AnySupportFn findAnySupport(const char* repoId) { return anySupport().find(repoId); }
SeqDestructorFn findSeqDestructor(const char* text) { return seqDestructors().find(text); }
SeqBufferAllocatorFn findSeqAllocator(const char* text) { return seqAllocators().find(text); }
}  // namespace internal

namespace anyTableClass {

AnySupportFnMgr::AnySupportFnMgr(const char* repoId, AnySupportFn fn) : m_key(repoId ? repoId : "") {
  anySupport().push(this, m_key, fn);
  internal::journalRegistration('+', "AnySupportFnMgr", m_key);
}
AnySupportFnMgr::~AnySupportFnMgr() {
  anySupport().withdraw(this);
  internal::journalRegistration('-', "AnySupportFnMgr", m_key);
}

SeqDestructorFnMgr::SeqDestructorFnMgr(const char* text, SeqDestructorFn fn) : m_key(text ? text : "") {
  seqDestructors().push(this, m_key, fn);
  internal::journalRegistration('+', "SeqDestructorFnMgr", m_key);
}
SeqDestructorFnMgr::~SeqDestructorFnMgr() {
  seqDestructors().withdraw(this);
  internal::journalRegistration('-', "SeqDestructorFnMgr", m_key);
}

SeqBufferAllocatorFnMgr::SeqBufferAllocatorFnMgr(const char* text, SeqBufferAllocatorFn fn)
    : m_key(text ? text : "") {
  seqAllocators().push(this, m_key, fn);
  internal::journalRegistration('+', "SeqBufferAllocatorFnMgr", m_key);
}
SeqBufferAllocatorFnMgr::~SeqBufferAllocatorFnMgr() {
  seqAllocators().withdraw(this);
  internal::journalRegistration('-', "SeqBufferAllocatorFnMgr", m_key);
}

}  // namespace anyTableClass
}  // namespace CORBA
