// Whole calls through the TCP transport: the input scripts a server's answers
// to each request a call sends (call_script.h has the format), and one call,
// or two on one proxy, runs against it: connects, forwards, retries,
// fragments and the decoding of whatever comes back.
//
// The server is a thread of this process with three listeners on 127.0.0.1;
// forwards name them, a port that refuses, or none. It reads each answer the
// way the client will (with the runtime's own header readers), so it knows
// when an answer leaves the client waiting (it hangs up then: no input waits
// for a timeout), what the client would leave unread (not sent: a reused
// connection starts clean) and where a forward goes (nowhere but its own
// ports). Each input starts without pooled connections, so request ids, and
// with them every answer, are the same on every run.
//
// Beyond the sanitizers: a call ends within its timeout, and getBytes and
// getLabel return exactly what the last reply holds when it holds it whole,
// and fail when it does not.
//
// What an input does: QOR_CALL_FUZZ_TRACE=1 fuzz_replay_call <file>.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "call_script.h"
#include "fuzz.h"
#include "orb/transport/iiop/giop.h"
#include "orb/transport/iiop/iiop.h"
#include "reply_ops.h"
#include "tests/protocol/test_iface.h"

namespace {

using CORBA::Octet;
using CORBA::ULong;
using Bytes = std::vector<Octet>;
namespace iiop = CORBA::iiop;
namespace call = qorfuzz::call;

const ULong kCallTimeoutMs = 1000;  // a backstop: no script leaves the client waiting
const size_t kMaxAnswer = 256 * 1024;
const size_t kMaxFragments = 512;  // the client reads each with three system calls
const int kMaxConnections = 32;

// QOR_CALL_FUZZ_TRACE set: each answer and each call's ending on stderr.
const bool g_trace = std::getenv("QOR_CALL_FUZZ_TRACE") != nullptr;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "call_fuzz: %s\n", what);
  std::abort();
}

// ------------------------------------------------------------------ input
// The script's fields; past its end they read as zero.
class Script {
 public:
  void reset(const Octet* p, size_t n) {
    m_p = p;
    m_left = n;
  }
  bool more() const { return m_left > 0; }
  Octet u8() { return m_left ? (--m_left, *m_p++) : 0; }
  uint16_t u16() {
    const unsigned low = u8();  // one statement each: the order of reads is the format's
    return static_cast<uint16_t>(low | unsigned{u8()} << 8);
  }
  ULong u32() {
    const ULong low = u16();
    return low | ULong{u16()} << 16;
  }
  // Up to n octets, as many as are left.
  const Octet* take(size_t& n) {
    n = std::min(n, m_left);
    const Octet* p = m_p;
    m_p += n;
    m_left -= n;
    return p;
  }

 private:
  const Octet* m_p = nullptr;
  size_t m_left = 0;
};

// CDR into a byte vector, aligned from its start, in either byte order.
struct Out {
  Bytes& b;
  bool little;
  void align(size_t n) {
    while (b.size() % n) b.push_back(0);
  }
  void u16(uint16_t v) {
    align(2);
    put(v, 2);
  }
  void u32(ULong v) {
    align(4);
    put(v, 4);
  }
  void octets(const void* p, size_t n) {
    const auto* o = static_cast<const Octet*>(p);
    b.insert(b.end(), o, o + n);
  }
  void string(const char* s) {
    const size_t n = std::strlen(s) + 1;
    u32(static_cast<ULong>(n));
    octets(s, n);
  }
  void put(ULong v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<Octet>(v >> 8 * (little ? i : n - 1 - i)));
  }
};

void putHeader(Bytes& m, Octet type, bool little, bool old, bool more, ULong size) {
  const Octet head[8] = {'G', 'I', 'O', 'P', 1, Octet(old ? 1 : 2), Octet((little ? 1 : 0) | (more ? 2 : 0)),
                         type};
  m.insert(m.end(), head, head + 8);
  Out{m, little}.put(size, 4);
}

void setSize(Bytes& m, size_t at, ULong size, bool little) {
  for (int i = 0; i < 4; ++i) m[at + static_cast<size_t>(i)] = static_cast<Octet>(size >> 8 * (little ? i : 3 - i));
}

// ------------------------------------------------------------------ the server
struct Ports {
  CORBA::UShort of[call::kPorts] = {};
  bool own(CORBA::UShort p) const {
    for (unsigned i = 0; i < call::kRefusing + 1u; ++i)
      if (of[i] == p) return true;
    return false;
  }
};

void putReference(Script& in, Out& w, const Ports& ports) {
  const char* repoId = call::kRepoIdList[in.u8() % call::kRepoIds];
  const CORBA::UShort port = ports.of[in.u8() % call::kPorts];
  size_t keyLength = in.u16();
  const Octet keyOctet = in.u8();
  const Octet shape = in.u8();
  if (shape & call::kNil) {
    w.string("");
    w.u32(0);
    return;
  }
  w.string(repoId);
  w.u32(shape & call::kForeignProfileFirst ? 2 : 1);
  if (shape & call::kForeignProfileFirst) {
    w.u32(1);  // TAG_MULTIPLE_COMPONENTS: passed over
    w.u32(8);
    w.octets("\1\0\0\0\0\0\0\0", 8);
  }
  Bytes profile;
  Out p{profile, !(shape & call::kProfileBigEndian)};
  profile.push_back(p.little ? 1 : 0);
  profile.push_back(shape & call::kIiop20 ? 2 : 1);
  profile.push_back(shape & call::kIiop10 ? 0 : 2);
  p.string("127.0.0.1");
  p.u16(port);
  p.u32(static_cast<ULong>(keyLength));
  profile.insert(profile.end(), keyLength, keyOctet);
  if (!(shape & call::kIiop10)) p.u32(0);  // no components
  w.u32(0);  // TAG_INTERNET_IOP
  w.u32(static_cast<ULong>(profile.size()));
  w.octets(profile.data(), profile.size());
}

// A kReply answer to request id into m (emptied first).
void buildReply(Script& in, ULong id, const Ports& ports, Bytes& whole, Bytes& m) {
  const Octet flags = in.u8();
  const Octet status = in.u8();
  const unsigned contexts = in.u16() & 0x3ff;
  const size_t contextSize = in.u8();
  const unsigned pieces = in.u8();
  const bool little = !(flags & call::kBigEndian);
  const bool old = flags & call::kOldVersion;
  whole.clear();
  Out w{whole, little};
  putHeader(whole, iiop::kReply, little, old, false, 0);
  w.u32(id + (flags & call::kOtherRequest ? 1 : 0));
  w.u32(status);
  w.u32(contexts);
  for (unsigned i = 0; i < contexts; ++i) {  // made-up contexts a client passes over
    w.u32(0x51000000u + i);
    w.u32(static_cast<ULong>(contextSize));
    whole.insert(whole.end(), contextSize, static_cast<Octet>('a' + i % 26));
  }
  if (pieces && !(flags & call::kUnpaddedBody)) w.align(8);
  for (unsigned i = 0; i < pieces; ++i) {
    const bool room = whole.size() < kMaxAnswer;  // a piece past it is read, not written
    switch (in.u8() % call::kPieceKinds) {
      case call::kOctets: {
        size_t n = in.u16();
        const Octet* p = in.take(n);
        if (room) w.octets(p, n);
        break;
      }
      case call::kFill: {
        const size_t n = in.u16();
        const Octet v = in.u8();
        if (room) whole.insert(whole.end(), n, v);
        break;
      }
      case call::kULong: {
        const ULong v = in.u32();
        if (room) w.u32(v);
        break;
      }
      case call::kString: {
        const size_t n = in.u16();
        const Octet c = in.u8();
        if (!room) break;
        w.u32(static_cast<ULong>(n + 1));
        whole.insert(whole.end(), n, c);
        whole.push_back(0);
        break;
      }
      case call::kSystem: {
        const char* name = call::kSystemNameList[in.u8() % call::kSystemNames];
        const ULong minor = in.u32(), completed = in.u32();
        if (!room) break;
        w.string(name);
        w.u32(minor);
        w.u32(completed);
        break;
      }
      default: {
        Bytes ref;
        Out r{ref, little};
        while (ref.size() < whole.size() % 8) ref.push_back(0);  // the same alignment as in the body
        const size_t from = ref.size();
        putReference(in, r, ports);
        if (room) whole.insert(whole.end(), ref.begin() + static_cast<long>(from), ref.end());
        break;
      }
    }
  }

  // Where the first message ends and each fragment begins.
  std::vector<size_t> cuts;
  const Octet count = in.u8();
  if (count < 0x80) {
    size_t at = iiop::kHeaderSize;
    for (unsigned i = 0; i < count; ++i) {
      at += in.u16();
      if (at < whole.size() && cuts.size() < kMaxFragments) cuts.push_back(at);
      else at = whole.size();
    }
  } else {
    const size_t first = in.u16();
    const size_t piece = std::max<size_t>(in.u16(), 1);
    size_t at = iiop::kHeaderSize + first;
    if (count >= 0xc0) at = whole.size() > first + iiop::kHeaderSize ? whole.size() - first : whole.size();
    for (; at < whole.size() && cuts.size() < kMaxFragments; at += piece) cuts.push_back(at);
  }
  const ULong overstated = flags & call::kSizeOverstated ? 8 : 0;
  m.clear();
  if (cuts.empty()) {
    m.swap(whole);
    setSize(m, 8, static_cast<ULong>(m.size() - 12) + overstated, little);
    return;
  }
  m.assign(whole.begin(), whole.begin() + static_cast<long>(cuts[0]));
  m[6] |= 2;
  setSize(m, 8, static_cast<ULong>(cuts[0] - 12) + overstated, little);
  for (size_t k = 0; k < cuts.size(); ++k) {
    const bool last = k + 1 == cuts.size();
    const size_t end = last ? whole.size() : cuts[k + 1];
    const bool fl = last && (flags & call::kLastFlipped) ? !little : little;
    const ULong size = static_cast<ULong>(4 + end - cuts[k]);
    putHeader(m, iiop::kFragment, fl, old, !last || (flags & call::kEndless), size);
    Out{m, fl}.put(id + (flags & call::kFragmentsOtherId ? 1 : 0), 4);
    m.insert(m.end(), whole.begin() + static_cast<long>(cuts[k]), whole.begin() + static_cast<long>(end));
  }
}

// How the client reads an answer, step by step as readReply does.
struct Reading {
  enum End { kWaits, kDrops, kReply, kForward };
  End end = kDrops;
  size_t used = 0;  // of the answer, by a reply or a forward
  ULong status = 0;
  bool little = true;
  size_t offset = 0;  // of the body in the message
};

// message: the reply as the client puts it together, fragments joined.
Reading readAsClient(const Bytes& a, ULong id, ULong maxSize, Bytes& message) {
  Reading r;
  message.clear();
  const auto ends = [&r](Reading::End e) {
    r.end = e;
    return r;
  };
  if (a.size() < iiop::kHeaderSize) return ends(Reading::kWaits);
  iiop::MessageHeader h;
  if (iiop::readHeader(a.data(), maxSize, h)) return ends(Reading::kDrops);
  const size_t total = iiop::kHeaderSize + size_t{h.size};
  if (a.size() < total) return ends(Reading::kWaits);
  iiop::ReplyHeader rh;
  if (h.type != iiop::kReply || !iiop::readReplyHeader(a.data(), total, h.littleEndian(), rh) ||
      rh.requestId != id)
    return ends(Reading::kDrops);
  message.assign(a.begin(), a.begin() + static_cast<long>(total));
  size_t at = total;
  for (Octet flags = h.flags; flags & 2;) {
    if (a.size() - at < iiop::kHeaderSize) return ends(Reading::kWaits);
    iiop::MessageHeader f;
    if (iiop::readHeader(a.data() + at, maxSize, f) || f.type != iiop::kFragment || f.size < 4 ||
        f.littleEndian() != h.littleEndian())
      return ends(Reading::kDrops);
    if (a.size() - at < iiop::kHeaderSize + 4) return ends(Reading::kWaits);
    ULong fragmentId = 0;
    CORBA::CdrReader(a.data() + at + iiop::kHeaderSize, 4, f.littleEndian()).getULong(fragmentId);
    const size_t payload = f.size - 4;
    if (fragmentId != id || message.size() - iiop::kHeaderSize + payload > maxSize)
      return ends(Reading::kDrops);
    if (a.size() - at - iiop::kHeaderSize - 4 < payload) return ends(Reading::kWaits);
    const auto from = a.begin() + static_cast<long>(at + iiop::kHeaderSize + 4);
    message.insert(message.end(), from, from + static_cast<long>(payload));
    at += iiop::kHeaderSize + 4 + payload;
    flags = f.flags;
  }
  r.used = at;
  r.status = rh.status;
  r.little = h.littleEndian();
  r.offset = rh.bodyOffset;
  switch (rh.status) {
    case iiop::kNoException:
    case iiop::kUserException:
    case iiop::kSystemException:
      return ends(Reading::kReply);
    case iiop::kLocationForward:
    case iiop::kLocationForwardPerm:
      return ends(Reading::kForward);
    default:
      return ends(Reading::kDrops);
  }
}

// What the server last did for the call, for the result checks.
struct Last {
  enum What { kNothing, kReply, kOther };
  What what = kNothing;
  Reading reading;
  Bytes message;
};

class Server {
 public:
  Server() {
    for (unsigned i = 0; i <= call::kRefusing; ++i) {
      // The refusing port is bound and never listens: connects to it are refused.
      m_listen[i] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (m_listen[i] < 0 || bind(m_listen[i], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          (i < call::kListeners && listen(m_listen[i], 16) != 0) ||
          getsockname(m_listen[i], reinterpret_cast<sockaddr*>(&a), &len) != 0)
        fault("cannot listen on 127.0.0.1");
      m_ports.of[i] = ntohs(a.sin_port);
    }
    m_ports.of[call::kNoPort] = 0;
    for (int& c : m_connections) c = -1;
    if (pipe2(m_wake, O_CLOEXEC) != 0) fault("no pipe");
    m_thread = std::thread([this] { loop(); });
  }
  ~Server() {
    if (write(m_wake[1], "x", 1) != 1) fault("cannot stop the server");
    m_thread.join();
    for (int c : m_connections)
      if (c >= 0) close(c);
    for (int l : m_listen) close(l);
    close(m_wake[0]);
    close(m_wake[1]);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(m_ports.of[call::kHome]); }

  void begin(const Octet* script, size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.reset(script, size);
    m_last.what = Last::kNothing;
  }
  // Once the client has closed its connections: waits until the server has
  // closed its own, so that nothing of this input reaches the next.
  void end() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_idle.wait_for(lock, std::chrono::seconds(2), [this] { return m_open == 0; }))
      fault("the server's connections stay open after the client closed its own");
    m_script.reset(nullptr, 0);
  }
  // f(last), the server holding still meanwhile; then last is forgotten.
  template <class F>
  void withLast(F f) {
    std::lock_guard<std::mutex> lock(m_mutex);
    f(static_cast<const Last&>(m_last));
    m_last.what = Last::kNothing;
  }

 private:
  void loop() {
    pollfd fds[1 + call::kListeners + kMaxConnections];
    int slot[kMaxConnections];
    for (;;) {
      nfds_t n = 0;
      fds[n++] = pollfd{m_wake[0], POLLIN, 0};
      for (unsigned i = 0; i < call::kListeners; ++i) fds[n++] = pollfd{m_listen[i], POLLIN, 0};
      int open = 0;
      for (int i = 0; i < kMaxConnections; ++i)
        if (m_connections[i] >= 0) {
          slot[open++] = i;
          fds[n++] = pollfd{m_connections[i], POLLIN, 0};
        }
      if (poll(fds, n, 1000) <= 0) continue;
      if (fds[0].revents) return;
      for (unsigned i = 0; i < call::kListeners; ++i)
        if (fds[1 + i].revents & POLLIN) accept(m_listen[i]);
      for (int k = 0; k < open; ++k) {
        if (!fds[1 + call::kListeners + static_cast<unsigned>(k)].revents) continue;
        const Served s = serve(m_connections[slot[k]]);
        if (s != Served::kGoOn) hangUp(slot[k], s == Served::kClientClosed);
      }
    }
  }

  void accept(int listener) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const timeval bound{2, 0};  // every read and write of the server ends
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int& c : m_connections)
      if (c < 0) {
        c = fd;
        ++m_open;
        return;
      }
    close(fd);
  }

  // After the client closed, a reset ends the connection on both sides at
  // once; a connection the server ends itself ends in order, so that the
  // client reads all that was sent before it.
  void hangUp(int i, bool reset) {
    if (reset) {
      const linger now{1, 0};
      setsockopt(m_connections[i], SOL_SOCKET, SO_LINGER, &now, sizeof now);
    } else {
      shutdown(m_connections[i], SHUT_RDWR);
    }
    close(m_connections[i]);
    m_connections[i] = -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_open;
    m_idle.notify_all();
  }

  static bool readAll(int fd, Octet* p, size_t n) {
    while (n > 0) {
      const ssize_t got = recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  static void writeAll(int fd, const Octet* p, size_t n) {
    while (n > 0) {
      const ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
      if (sent <= 0) return;
      p += sent;
      n -= static_cast<size_t>(sent);
    }
  }

  enum class Served { kGoOn, kHangUp, kClientClosed };

  // One request and the script's answer to it.
  Served serve(int fd) {
    Octet head[iiop::kHeaderSize];
    if (!readAll(fd, head, sizeof head)) return Served::kClientClosed;
    if (std::memcmp(head, "GIOP\1\2", 6) != 0 || head[7] != iiop::kRequest) return Served::kHangUp;
    ULong size = 0;
    CORBA::CdrReader(head + 8, 4, head[6] & 1).getULong(size);
    if (size < 8 || size > (1u << 20)) return Served::kHangUp;
    m_request.resize(size);
    if (!readAll(fd, m_request.data(), size)) return Served::kClientClosed;
    ULong id = 0;
    CORBA::CdrReader(m_request.data(), 4, head[6] & 1).getULong(id);
    if ((m_request[4] & 1) == 0) return Served::kGoOn;  // a oneway: no answer

    std::lock_guard<std::mutex> lock(m_mutex);  // the record of the answer is made before it goes
    m_last.what = Last::kOther;
    if (!m_script.more()) return hangsUp(id, "the script has no answer left");
    m_answer.clear();
    switch (m_script.u8() % call::kAnswerKinds) {
      case call::kReply:
        buildReply(m_script, id, m_ports, m_whole, m_answer);
        break;
      case call::kClose:
        putHeader(m_answer, iiop::kCloseConnection, true, false, false, 0);
        break;
      case call::kError:
        putHeader(m_answer, iiop::kMessageError, true, false, false, 0);
        break;
      case call::kRaw: {
        size_t n = m_script.u16();
        const Octet* p = m_script.take(n);
        m_answer.assign(p, p + n);
        break;
      }
      default:
        return hangsUp(id, "the script hangs up");
    }
    Reading r = readAsClient(m_answer, id, CORBA::IT_maxMessageSize(), m_last.message);
    if (r.end == Reading::kForward && !staysHome(r, m_last.message)) {
      m_answer.clear();
      putHeader(m_answer, iiop::kMessageError, true, false, false, 0);
      r.end = Reading::kDrops;
    }
    if (r.end == Reading::kReply) {
      m_last.what = Last::kReply;
      m_last.reading = r;
    }
    const bool whole = r.end == Reading::kReply || r.end == Reading::kForward;
    if (g_trace) {
      static const char* const ends[] = {"leaves the client waiting", "is refused", "a reply", "a forward"};
      std::fprintf(stderr, "  request %u: %zu octets, %s (status %u), %zu sent\n", id, m_answer.size(),
                   ends[r.end], r.status, whole ? r.used : m_answer.size());
    }
    writeAll(fd, m_answer.data(), whole ? r.used : m_answer.size());
    return r.end == Reading::kWaits ? Served::kHangUp : Served::kGoOn;
  }

  static Served hangsUp(ULong id, const char* why) {
    if (g_trace) std::fprintf(stderr, "  request %u: %s\n", id, why);
    return Served::kHangUp;
  }

  // A forward the client can follow goes to one of the server's ports, or
  // to no port at all. One it cannot read it refuses by itself.
  bool staysHome(const Reading& r, const Bytes& message) const {
    const size_t at = std::min(r.offset, message.size());
    CORBA::CdrReader in(message.data() + at, message.size() - at, r.little);
    CORBA::ObjectReferenceImpl to;
    bool nil = false;
    if (!CORBA::IT_readObjRef(in, to, nil) || nil) return true;
    return to.port == 0 || (to.host == "127.0.0.1" && m_ports.own(to.port));
  }

  Ports m_ports;
  int m_listen[call::kRefusing + 1];
  int m_wake[2];
  int m_connections[kMaxConnections];
  Bytes m_request, m_whole, m_answer;  // kept, so that a request allocates nothing once warm
  std::mutex m_mutex;
  std::condition_variable m_idle;
  int m_open = 0;
  Script m_script;
  Last m_last;
  std::thread m_thread;
};

// ------------------------------------------------------------------ the calls
bool timedOut(CORBA::Environment& env) {
  const char* id = env.exception_id();
  return id && std::strstr(id, "TIMEOUT") && CORBA::SystemException::_narrow(env.exception()) &&
         CORBA::SystemException::_narrow(env.exception())->minor() == CORBA::MINOR_CALL_TIMEOUT;
}

// The body of the last answer, when it was a normal reply.
bool normalBody(const Last& last, CORBA::CdrReader& r) {
  if (last.what != Last::kReply || last.reading.status != iiop::kNoException) return false;
  r.reset(last.message.data(), last.message.size(), last.reading.little);
  return r.skip(last.reading.offset);
}

void checkBytes(Server& s, CORBA::Environment& env, const CORBA::_IDL_SEQUENCE_octet* got) {
  if (timedOut(env)) return;
  s.withLast([&](const Last& last) {
    CORBA::CdrReader r;
    ULong n = 0;
    const bool whole = normalBody(last, r) && r.getULong(n) && r.remaining() >= n;
    if (env) {
      if (whole) fault("getBytes: a whole octet sequence did not read");
      return;
    }
    if (!whole) fault("getBytes: a result without a whole octet sequence");
    if (!got || got->length() != n || (n && std::memcmp(got->buffer(), r._cursor(), n) != 0))
      fault("getBytes: the octets differ from those sent");
  });
}

void checkLabel(Server& s, CORBA::Environment& env, const char* got, const char* alt) {
  if (timedOut(env)) return;
  s.withLast([&](const Last& last) {
    CORBA::CdrReader r;
    const char* text[2] = {};
    ULong len[2] = {};
    const bool whole = normalBody(last, r) && r.getStringView(text[0], len[0]) && r.getStringView(text[1], len[1]);
    if (env) {
      if (whole) fault("getLabel: two whole strings did not read");
      return;
    }
    if (!whole) fault("getLabel: a result without two whole strings");
    if (!got || !alt || std::memcmp(got, text[0], len[0] + 1) != 0 || std::memcmp(alt, text[1], len[1] + 1) != 0)
      fault("getLabel: the strings differ from those sent");
  });
}

void traceEnd(const CORBA::Environment& env) {
  if (g_trace) std::fprintf(stderr, "  call: %s\n", env ? CORBA::IT_describe(env).c_str() : "returned");
}

// One call of one of TBase's operations.
void callOwn(TBase& p, Octet op, Server& s) {
  CORBA::Environment env;
  struct Traced {
    CORBA::Environment& env;
    ~Traced() { traceEnd(env); }
  } traced{env};
  switch (op) {
    case call::kGetLabel: {
      char* alt = nullptr;
      char* got = p.getLabel(alt, env);
      checkLabel(s, env, got, alt);
      CORBA::string_free(got);
      CORBA::string_free(alt);
      break;
    }
    case call::kGetBytes: {
      CORBA::_IDL_SEQUENCE_octet* got = p.getBytes(1, env);
      checkBytes(s, env, got);
      delete got;
      break;
    }
    case call::kGetRec: {
      Rec in;
      in.s = "in";
      Rec* out = nullptr;
      Rec* got = p.getRec(in, out, env);
      delete got;
      delete out;
      break;
    }
    case call::kScale: {
      CORBA::Long out = 0;
      CORBA::Boolean flag = 0;
      p.scale(20, 1.5, out, flag, env);
      break;
    }
    case call::kPick: {
      Color out = RED;
      p.pick(GREEN, out, env);
      break;
    }
    case call::kGetItem: {
      TBase* item = nullptr;
      p.getItem("item", item, env);
      CORBA::release(item);
      break;
    }
    case call::kEchoObj:
      CORBA::release(p.echoObj(&p, &p, env));
      break;
    case call::kGetPair: {
      CORBA::Long a = 0;
      char* b = nullptr;
      p.getPair(a, b, env);
      CORBA::string_free(b);
      break;
    }
    case call::kTwice: {
      CORBA::Long out = 0;
      p.twice(3, out, env);
      break;
    }
    case call::kStart:
      CORBA::string_free(p.start("job", env));
      break;
    case call::kInterrupt:
      p.interrupt(7, env);
      break;
    case call::kPing:
      p.ping(env);
      break;
    case call::kNotify:
      p.notify(5, env);
      break;
    default: {
      CORBA::any a;
      a <<= CORBA::Long(5);
      p.putAny(a, env);
      break;
    }
  }
}

struct Process {
  Process() {
    CORBA::IT_setCallTimeout(kCallTimeoutMs);
    CORBA::IT_setConnectTimeout(kCallTimeoutMs);
  }
  TestFactories factories;
  Server server;
  const std::string endpoint = server.endpoint();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Process process;  // for the whole process: listeners, thread, proxy factories
  if (size < 2) return 0;
  Server& s = process.server;
  const auto& generated = qorfuzz::replyOps();
  const size_t op = data[0] % (call::kOwnOps + generated.size());
  const int calls = data[1] & call::kTwoCalls ? 2 : 1;
  CORBA::IT_setMaxMessageSize(data[1] & call::kSmallMessages ? 4096 : 1u << 20);
  s.begin(data + 2, size - 2);
  const auto started = std::chrono::steady_clock::now();
  if (op < call::kOwnOps) {
    CORBA::Environment env;
    TBase* p = TBase::_bind("obj", process.endpoint.c_str(), env);
    if (!p) fault("cannot bind a TBase proxy");
    for (int i = 0; i < calls; ++i) callOwn(*p, static_cast<Octet>(op), s);
    CORBA::release(p);
  } else {
    const qorfuzz::Target at(process.endpoint);
    for (int i = 0; i < calls; ++i) {
      CORBA::Environment env;
      generated[op - call::kOwnOps].call(at, env);
      traceEnd(env);
    }
  }
  // Each call has its own deadline; beyond both something waited unbounded.
  if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(calls * kCallTimeoutMs + 1000))
    fault("a call outlived its timeout");
  iiop::dropIdleConnections();
  s.end();
  return 0;
}
