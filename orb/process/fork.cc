// fork(): the runtime's one pthread_atfork registration. It takes the locks of
// every registered rank in rank order before the fork and lets them go in the
// reverse order after it, in the parent and in the child.
#include <pthread.h>

#include <atomic>
#include <cstdlib>

#include "orb/process/internal.h"

namespace CORBA {
namespace internal {
namespace {

constexpr unsigned kRanks = static_cast<unsigned>(ForkRank::Count);
static_assert(kRanks <= 32, "the ranks taken are one bit each of an unsigned");

struct Slot {
  std::mutex* mutex = nullptr;  // else hold
  ForkHold hold{nullptr, nullptr, nullptr};
  std::atomic<bool> set{false};
};
// Constant-initialized: the library's files register while it is being
// initialized, in no fixed order.
Slot g_slots[kRanks];
// The ranks prepare took, so that exactly those are let go. Written only under
// the first lock taken: a second fork's prepare waits there for this one's
// parent or child, which reads and clears it before letting anything go.
unsigned g_taken = 0;

void beforeFork() {
  for (unsigned i = 0; i < kRanks; ++i) {
    Slot& s = g_slots[i];
    if (!s.set.load(std::memory_order_acquire)) continue;
    if (s.mutex)
      s.mutex->lock();
    else
      s.hold.prepare();
    g_taken |= 1u << i;
  }
}

template <bool kChild>
void afterFork() {
  const unsigned taken = g_taken;
  g_taken = 0;
  for (unsigned i = kRanks; i-- > 0;) {
    if (!(taken & (1u << i))) continue;
    Slot& s = g_slots[i];
    if (s.mutex)
      s.mutex->unlock();  // in the child too: its thread is the one that took it
    else if (kChild)
      s.hold.child();
    else
      s.hold.parent();
  }
}

void install(ForkRank rank, std::mutex* m, const ForkHold& hold) {
  // One registration with the ranks in order: pthread_atfork runs separate
  // registrations' prepare handlers last registered first, and the files
  // register in no fixed order.
  static const int registered = pthread_atfork(beforeFork, afterFork<false>, afterFork<true>);
  (void)registered;  // fails only out of memory, at load
  Slot& s = g_slots[static_cast<unsigned>(rank)];
  if (s.set.load(std::memory_order_relaxed)) std::abort();  // two locks claim one rank
  s.mutex = m;
  s.hold = hold;
  s.set.store(true, std::memory_order_release);
}

}  // namespace

HeldAcrossFork::HeldAcrossFork(ForkRank rank, std::mutex& m) { install(rank, &m, ForkHold{}); }

HeldAcrossFork::HeldAcrossFork(ForkRank rank, const ForkHold& hold) {
  if (!hold.prepare || !hold.parent || !hold.child) std::abort();
  install(rank, nullptr, hold);
}

}  // namespace internal
}  // namespace CORBA
