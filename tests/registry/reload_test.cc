// A process that loads and unloads the library again and again keeps no heap
// per cycle: the registration journal holds entries only while a test asks,
// and the implementation-table records, never withdrawn, serve every load.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "orb/CORBA.h"
#include "tests/support/alloc_counter.h"

namespace {

void loadAndUnload() {
  void* handle = dlopen(QORBIND_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  ASSERT_EQ(dlclose(handle), 0) << dlerror();
}

TEST(Reload, KeepsNoJournalUnlessAskedAndGrowsNothing) {
  // One cycle with the journal kept: what a load registers, records included.
  CORBA::IT_keepRegistrationJournal(true);
  loadAndUnload();
  const auto& journal = CORBA::IT_registrationJournal();
  const size_t entries = journal.size();
  const long records = std::count_if(journal.begin(), journal.end(),
                                     [](const std::string& e) { return e.rfind("+record ", 0) == 0; });
  ASSERT_GT(entries, 100u);
  CORBA::IT_keepRegistrationJournal(false);
  EXPECT_TRUE(CORBA::IT_registrationJournal().empty());

  loadAndUnload();  // first-use caches of the runtime
  const int cycles = 4;
  const long before = qortest::AllocCounter::live();
  for (int i = 0; i < cycles; ++i) loadAndUnload();
  const long perCycle = (qortest::AllocCounter::live() - before) / cycles;

  EXPECT_TRUE(CORBA::IT_registrationJournal().empty());
  EXPECT_EQ(perCycle, 0) << entries << " registrations, " << records << " records per load";
}

}  // namespace
