// The uploader: takes the 1 MiB file back in packets and checks every byte.
#include <omniORB4/CORBA.h>

#include <mutex>

#include "QORUploaderFactoryIDL.hh"
#include "server.h"
#include "tests/interop/file_pattern.h"

namespace interop {
namespace {

class Uploader : public POA_QORUploaderFactoryIDL {
 public:
  UploaderError openFileOnServer(const char* file) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::string(file) != "/upload/big.bin") return AccessError;
    expect(!m_open, "openFileOnServer while a file is open");
    m_open = true;
    m_offset = 0;
    return CreateOK;
  }
  void writePacket(const PacketIDL& packet) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    expect(m_open, "writePacket without an open file");
    long n = static_cast<long>(packet.length());
    expect(m_offset + n <= kFileSize, "writePacket past the end");
    const CORBA::Octet* b = packet.get_buffer();
    for (long i = 0; i < n; ++i)
      if (b[i] != fileByte(m_offset + i)) wrong("writePacket: byte " + std::to_string(m_offset + i));
    m_offset += n;
  }
  void closeFileOnServer() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    expect(m_open && m_offset == kFileSize, "closeFileOnServer after " + std::to_string(m_offset) + " bytes");
    m_open = false;
  }
  void setAsciiMode(AsciiFormatIDL) override { throw CORBA::NO_IMPLEMENT(); }
  AsciiFormatIDL getAsciiMode() override { return ASCII_NONE; }

 private:
  std::mutex m_mutex;
  bool m_open = false;
  long m_offset = 0;
};

}  // namespace

void startUploader() { CORBA::release(activate("uploader", new Uploader)); }

}  // namespace interop
