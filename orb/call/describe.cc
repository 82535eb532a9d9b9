// One readable line for the exception an environment holds.
#include <cstdio>
#include <string>

#include "orb/call/environment.h"

namespace CORBA {

namespace {

// The runtime's own minor codes, one line each; a code not listed, or one a
// server sent, is shown as its number only.
struct MinorName {
  ULong code;
  const char* name;
};
const MinorName kMinorNames[] = {
    {MINOR_RETRY, "retry"},
    {MINOR_BAD_CAST, "bad cast"},
    {MINOR_TRUNCATED, "read past the end"},
    {MINOR_LENGTH, "length beyond the data"},
    {MINOR_OVERFLOW, "size overflow"},
    {MINOR_NO_NUL, "string without NUL"},
    {MINOR_BAD_TYPECODE, "bad type code"},
    {MINOR_BOUND, "bound exceeded"},
    {MINOR_NO_MEMORY, "out of memory"},
    {MINOR_BAD_IOR, "bad IOR"},
    {MINOR_NULL_PROXY, "null proxy"},
    {MINOR_NO_PEER, "no host:port, and no peer for the host"},
    {MINOR_NO_FACTORY, "no proxy factory"},
    {MINOR_REFUSED, "refused by the dispatcher"},
    {MINOR_CONNECT, "endpoint refused or unreachable"},
    {MINOR_RESOLVE, "host name does not resolve"},
    {MINOR_CONNECT_TIMEOUT, "connect timed out"},
    {MINOR_CONNECTION_LOST, "connection lost"},
    {MINOR_CALL_TIMEOUT, "call timed out"},
    {MINOR_BAD_MESSAGE, "bad GIOP message"},
    {MINOR_GIOP_VERSION, "unsupported GIOP version"},
    {MINOR_MESSAGE_SIZE, "message too large"},
    {MINOR_MESSAGE_ERROR, "server reported MessageError"},
    {MINOR_REPLY_ID, "reply to another request"},
    {MINOR_FORWARD_LIMIT, "too many location forwards"},
    {MINOR_SEND, "request could not be written"},
    {MINOR_BAD_ENDPOINT, "bad endpoint"},
};

const char* minorName(ULong code) {
  for (const MinorName& m : kMinorNames)
    if (m.code == code) return m.name;
  return nullptr;
}

// A minor code by its code set: the top 20 bits name the set. Sets are handed
// out to makers in blocks of the top 16 bits, so a code below 0x10000 is in
// none and reads best in decimal (10601, say); another maker's reads in hex.
void appendMinor(std::string& out, ULong minor) {
  char buf[32];
  if ((minor & 0xfffff000u) == 0x4f4d0000u)
    std::snprintf(buf, sizeof buf, ", OMG minor %u", static_cast<unsigned>(minor & 0xfffu));
  else if (minor >= 0x10000u)
    std::snprintf(buf, sizeof buf, ", minor 0x%08x", static_cast<unsigned>(minor));
  else
    std::snprintf(buf, sizeof buf, ", minor %u", static_cast<unsigned>(minor));
  out += buf;
}

const char* completionName(CompletionStatus c) {
  switch (c) {
    case COMPLETED_YES: return "COMPLETED_YES";
    case COMPLETED_NO: return "COMPLETED_NO";
    case COMPLETED_MAYBE: return "COMPLETED_MAYBE";
  }
  return nullptr;
}

}  // namespace

std::string IT_describe(const Exception* e) {
  if (!e) return "no exception";
  std::string out = e->id();
  if (e->_kind() == USER_EXCEPTION) return out + " (user exception)";
  if (e->_kind() != SYSTEM_EXCEPTION) return out;
  const SystemException* s = static_cast<const SystemException*>(e);
  appendMinor(out, s->minor());
  // A server's code means what its maker says, whatever the number.
  if (!s->_fromServer())
    if (const char* name = minorName(s->minor())) out += std::string(" (") + name + ")";
  if (const auto* refused = dynamic_cast<const IT_RefusedRequest*>(s))
    out += std::string(", interface ") + refused->interfaceName();
  out += ", ";
  if (const char* c = completionName(s->completed())) {
    out += c;
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "completion %d", static_cast<int>(s->completed()));
    out += buf;
  }
  return out;
}

std::string IT_describe(const Environment& env) { return IT_describe(env.exception()); }

}  // namespace CORBA
