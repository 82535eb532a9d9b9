// Test journals: load-time registrations and the calls stubs make.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orb/call/internal.h"
#include "orb/call/journal.h"
#include "orb/process/internal.h"

namespace CORBA {

std::vector<std::string>* IT_callJournal = nullptr;

void IT_journalEntry(const char* what) {
  if (IT_callJournal) IT_callJournal->push_back(what);
}

namespace {
struct RegistrationJournal {
  std::mutex mutex;
  std::vector<std::string> entries;
  // Off unless a test asks: a process that loads and unloads the library
  // again and again must not keep an entry per registration.
  bool keeping = false;
};
// Never destroyed: libraries unloaded at exit still withdraw into it.
RegistrationJournal& journal() {
  static auto* j = new RegistrationJournal;
  return *j;
}
const internal::HeldAcrossFork kHeldAcrossFork(internal::ForkRank::RegistrationJournal,
                                               journal().mutex);
}  // namespace

namespace internal {
void journalRegistration(char sign, const char* kind, const std::string& key) {
  RegistrationJournal& j = journal();
  std::lock_guard<std::mutex> lock(j.mutex);
  if (!j.keeping) return;
  std::string entry(1, sign);
  entry += kind;
  entry += ' ';
  entry += key;
  j.entries.push_back(std::move(entry));
}
}  // namespace internal

const std::vector<std::string>& IT_registrationJournal() { return journal().entries; }

void IT_clearRegistrationJournal() {
  RegistrationJournal& j = journal();
  std::lock_guard<std::mutex> lock(j.mutex);
  j.entries.clear();
}

void IT_keepRegistrationJournal(bool on) {
  RegistrationJournal& j = journal();
  std::lock_guard<std::mutex> lock(j.mutex);
  j.keeping = on;
  if (!on) j.entries.clear();
}

}  // namespace CORBA
