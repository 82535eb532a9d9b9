// Private to the runtime: fork(). A child has only the thread that forked, so
// a lock another thread held at that moment would stay held in the child for
// ever. Before fork() the runtime takes every process-wide lock it has, so
// that no other thread is inside one, and lets them go on both sides after.
#pragma once

#include <mutex>

namespace CORBA {
namespace internal {

// Every process-wide lock of the runtime, in the one order fork() takes them
// (and lets them go in the reverse one). Where the runtime takes one lock
// while it holds another, the held one comes first:
//   BuiltinTypeCodes -> LiveTypeCodes        (a builtin type code is made)
//   LiveTypeCodes -> RegistrationJournal     (a type code is withdrawn)
//   Endpoints: the table -> each endpoint's pool
//   LoopbackPeers: the list -> each peer's own lock
// No other lock is taken under one of these, and none is held while the
// runtime calls user code (handlers, factories) or does I/O, so taking them
// all waits only for short work of other threads. A new lock gets its place
// here, after every lock it may be taken under.
enum class ForkRank : unsigned {
  Settings,  // no lock: a first read of the settings under way ends before the fork
  ImplementationRecords,
  ProxyFactories,
  BuiltinTypeCodes,
  LiveTypeCodes,
  AnySupport,
  SeqDestructors,
  SeqAllocators,
  Transports,
  LoopbackPeers,
  Endpoints,
  Lookups,
  MovedReferences,
  RegistrationJournal,
  Count
};

// What fork() does for the locks of one rank: take them before it, let them
// go in the parent and in the child after it.
struct ForkHold {
  void (*prepare)();
  void (*parent)();
  void (*child)();
};

// A file's registration of its rank, made once while the library loads, so
// that it is in place before any thread of the program can fork:
//   const internal::HeldAcrossFork kHeldAcrossFork(internal::ForkRank::X, table().mutex);
// A plain mutex is let go on both sides; a ForkHold does what it says.
class HeldAcrossFork {
 public:
  HeldAcrossFork(ForkRank rank, std::mutex& m);
  HeldAcrossFork(ForkRank rank, const ForkHold& hold);
};

}  // namespace internal
}  // namespace CORBA
