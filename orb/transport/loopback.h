// The loopback transport: an in-process peer standing for a remote server.
// It is a test and demo peer: requests sent to its host name are handed to
// the handler scripted for the operation, in the caller's thread. Any number of
// threads may call through one peer, and script it while they do; handlers run
// concurrently, so a handler that keeps state guards it itself.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orb/objects/objects.h"
#include "orb/transport/transport.h"
#include "orb/wire/wire.h"

namespace CORBA {

class LoopbackPeer : public Transport {
 public:
  // What the peer received, one entry per delivery (a retried request counts twice).
  struct Call {
    std::string operation;
    std::string objectKey;
    bool oneway = false;
    std::vector<Octet> body;  // the in arguments exactly as encoded
  };

  // The answer a handler writes. Untouched, it is a normal reply with an empty body.
  class Reply {
   public:
    CdrWriter& normal() {  // result and outs
      m_msg->status = ReplyMessage::Status::NO_EXCEPTION;
      return m_msg->body;
    }
    void systemException(const char* name, ULong minor,
                         CompletionStatus c = COMPLETED_NO);  // "MARSHAL" or a full repo id
    CdrWriter& userException(const char* repoId);  // body after the repository id
    // Raw reply bytes, for malformed-reply tests: sent as a normal reply body.
    void raw(const std::vector<Octet>& bytes);

   private:
    friend class LoopbackPeer;
    ReplyMessage* m_msg = nullptr;
  };

  typedef std::function<void(const Call& call, CdrReader& args, Reply& reply)> Handler;

  LoopbackPeer(const std::string& host, ULong protocol);  // registers under host
  ~LoopbackPeer() override;  // withdraws

  void on(const std::string& operation, Handler h);
  void onAny(Handler h);  // for operations without a handler of their own
  // Answers the first `times` deliveries of operation with a system exception
  // (times 0: every delivery) before its handler is used. Such a failure stands
  // for the transport's own report, so a oneway caller sees it too.
  void failWith(const std::string& operation, const char* name, ULong minor, unsigned times);

  // The recorded calls; read them while no thread calls through the peer.
  const std::vector<Call>& calls() const { return m_calls; }
  void clearCalls();
  // Off: nothing is kept or allocated per call, and the Call a handler sees
  // has an empty body (the arguments come through its reader).
  void record(bool on) {
    if (on)
      m_slow.fetch_or(kRecording, std::memory_order_relaxed);
    else
      m_slow.fetch_and(static_cast<unsigned char>(~kRecording), std::memory_order_relaxed);
  }
  size_t deliveries() const { return m_deliveries.load(std::memory_order_relaxed); }

  ULong protocol() const override { return m_protocol; }
  bool send(const RequestMessage& req, ReplyMessage& reply) override;

  // A stringified reference to an object of this peer, for _bind or replies.
  ObjectReferenceImpl reference(const std::string& interfaceName, const std::string& key) const;

 private:
  struct Failure {
    std::string name;
    ULong minor;
    unsigned remaining;
    bool forever;
  };
  // A handler as stored; one that is a plain function is called as such.
  struct Slot {
    explicit Slot(Handler h);
    void operator()(const Call& call, CdrReader& args, Reply& reply) const {
      if (plain)
        plain(call, args, reply);
      else
        fn(call, args, reply);
    }
    Handler fn;
    void (*plain)(const Call&, CdrReader&, Reply&) = nullptr;
  };
  struct ThreadScratch;
  static ThreadScratch& threadScratch();

  // The handler for op: its own, else the default one, else null. Under m_mutex.
  const Slot* resolve(std::string_view op) const;
  void changed();  // a handler was set: under m_mutex
  // Brings a thread's Call and cached handler up to date with a request.
  [[gnu::noinline]] void rewrite(Call& call, const Slot*& handler, uint64_t& generation,
                                 std::string_view op, std::string_view key) const;
  // Recording, scripted failures and calls from inside a handler.
  void deliverSlowly(const RequestMessage& req, std::string_view op, std::string_view key,
                     Reply& answer, bool recording);

  std::string m_host;
  ULong m_protocol;
  mutable std::mutex m_mutex;  // handlers, failures and recorded calls
  // Handlers stay where they are until the peer goes: a thread may still run
  // one that on() has just replaced.
  std::map<std::string, std::unique_ptr<Slot>, std::less<>> m_handlers;
  std::unique_ptr<Slot> m_default;
  std::vector<std::unique_ptr<Slot>> m_retired;
  std::map<std::string, Failure, std::less<>> m_failures;
  std::vector<Call> m_calls;
  // Why a delivery takes the slow road, if it does: one load per call.
  enum : unsigned char { kRecording = 1, kFailures = 2 };
  std::atomic<unsigned char> m_slow{kRecording};
  std::atomic<size_t> m_deliveries{0};
  // Names the peer's current handlers; unique across all peers, so that a
  // thread's cached handler is never taken for another peer's.
  std::atomic<uint64_t> m_generation{0};
};

}  // namespace CORBA
