// The streamer factory and its streamers: the 1 MiB file in packets.
// (Its StreamError and the uploader's UploaderError share enumerator names,
// so the two live in separate files.)
#include <omniORB4/CORBA.h>

#include <atomic>
#include <mutex>

#include "QORStreamerFactoryIDL.hh"
#include "QORStreamerIDL.hh"
#include "server.h"
#include "tests/interop/file_pattern.h"

namespace interop {
namespace {

class Streamer : public POA_QORStreamerIDL {
 public:
  explicit Streamer(std::string name) : m_name(std::move(name)) {}
  char* getFileName() override { return CORBA::string_dup(m_name.c_str()); }
  CORBA::Long getTotalLength() override { return kFileSize; }
  CORBA::Long getNumberOfPackets() override { return kPackets; }
  CORBA::Long getSizeOfPackets() override { return kPacketSize; }
  // Past the end, an empty packet.
  PacketIDL* getNextPacket() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    long n = std::min(kPacketSize, kFileSize - m_offset);
    PacketIDL* p = new PacketIDL;
    p->length(static_cast<CORBA::ULong>(n));
    CORBA::Octet* b = p->get_buffer();
    for (long i = 0; i < n; ++i) b[i] = fileByte(m_offset + i);
    m_offset += n;
    return p;
  }
  void setAsciiMode(AsciiFormatIDL mode) override {
    expect(mode == ASCII_UNIX, "setAsciiMode(" + std::to_string(static_cast<int>(mode)) + ")");
    m_mode = mode;
  }
  AsciiFormatIDL getAsciiMode() override { return m_mode; }

 private:
  std::string m_name;
  std::mutex m_mutex;
  long m_offset = 0;
  AsciiFormatIDL m_mode = ASCII_NONE;
};

class StreamerFactory : public POA_QORStreamerFactoryIDL {
 public:
  QORStreamerIDL_ptr create(const char* file, CORBA::Boolean flag, StreamError& outcome) override {
    if (std::string(file) == "/data/missing") {
      outcome = FileInvalid;
      return QORStreamerIDL::_nil();
    }
    expect(std::string(file) == "/data/big.bin" && !flag, "create(" + str(file) + ")");
    std::string key = "streamer-" + std::to_string(++m_count);
    CORBA::Object_var o = activate(key.c_str(), new Streamer(file));
    outcome = CreateOK;
    return QORStreamerIDL::_unchecked_narrow(o);
  }

 private:
  std::atomic<int> m_count{0};
};

}  // namespace

void startStreamers() { CORBA::release(activate("streamers", new StreamerFactory)); }

}  // namespace interop
