// The transport's reply reader: the input arrives on a socket as everything a
// server sends after request 1. Whatever it is, the reader ends with a reply,
// a forward or a failure; it never reads outside what arrived, never waits
// past the end of the stream and never allocates more than the input calls for.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "fuzz.h"
#include "orb/transport/iiop/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;  // what one socket buffer holds without a reader
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  size_t off = 0;
  while (off < size) {
    ssize_t n = write(fds[1], data + off, size - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);
  CORBA::IT_setMaxMessageSize(1 << 20);
  {
    auto c = CORBA::iiop::Connection::adopt(fds[0]);
    CORBA::ReplyMessage reply;
    std::unique_ptr<CORBA::ObjectReferenceImpl> forward;
    bool permanent = false;
    const CORBA::iiop::End end = CORBA::iiop::readReply(
        *c, 1, CORBA::iiop::Deadline::after(0), reply, forward, permanent);
    if (end == CORBA::iiop::End::Reply && reply.offset > reply.body.size()) std::abort();
    if (end == CORBA::iiop::End::Forward && !forward) std::abort();
    if (end == CORBA::iiop::End::Failed &&
        reply.status != CORBA::ReplyMessage::Status::SYSTEM_EXCEPTION)
      std::abort();
    if (reply.body.size() > size + 512) std::abort();  // no more than what arrived
  }
  close(fds[1]);
  return 0;
}
