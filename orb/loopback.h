// The loopback transport: an in-process peer standing for a remote server.
// It is a test and demo peer: requests sent to its host name are handed to
// the handler scripted for the operation, in the caller's thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orb/CORBA.h"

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
    CdrWriter& normal();  // result and outs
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

  const std::vector<Call>& calls() const { return m_calls; }
  void clearCalls() { m_calls.clear(); }
  // Off: nothing is kept or allocated per call, and the Call a handler sees
  // has an empty body (the arguments come through its reader).
  void record(bool on) { m_record = on; }
  size_t deliveries() const { return m_deliveries; }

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
  std::string m_host;
  ULong m_protocol;
  std::map<std::string, Handler, std::less<>> m_handlers;
  Handler m_default;
  std::map<std::string, Failure, std::less<>> m_failures;
  std::vector<Call> m_calls;
  bool m_record = true;
  size_t m_deliveries = 0;
  Call m_scratch;  // reused when not recording
  // The handler found for m_scratch's operation, while no handler changed.
  const Handler* m_cachedHandler = nullptr;
  bool m_cacheValid = false;
};

// Writes and reads object references in their wire form (an IOR), for peers.
void IT_writeObjRef(CdrWriter& w, const ObjectReferenceImpl* ref);  // null: a nil reference
bool IT_readObjRef(CdrReader& r, ObjectReferenceImpl& ref, bool& isNil);

}  // namespace CORBA
