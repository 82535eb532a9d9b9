// omniORB's side of the coding comparison: the same work through its
// cdrMemoryStream and the C++ omniidl generates for BenchRecords.idl. Every
// stream is reused the way omniORB reuses its own, so the figures are its best.
#include <vector>

#include "BenchRecords.hh"
#include "harness.h"

namespace {

using coding::Harness;

void requestReply(Harness& h) {
  cdrMemoryStream out(CORBA::ULong(0), CORBA::Boolean(1));  // zeroed padding, as on our side
  CORBA::Octet replyBytes[4] = {42, 0, 0, 0};
  cdrMemoryStream in(replyBytes, sizeof replyBytes);
  CORBA::Long v = 0;
  auto body = [&] {
    out.rewindPtrs();
    out.marshalString(coding::kOperation);
    ++v >>= out;
    in.rewindPtrs();
    CORBA::Long result = 0;
    result <<= in;
    coding::keep(result);
  };
  body();
  h.bytes("request-reply", out.bufPtr(), out.bufSize());
  h.run("request-reply", 20000, body);
}

void records(Harness& h) {
  BenchRecords seq;
  seq.length(coding::kRecords);
  for (int i = 0; i < coding::kRecords; ++i) {
    seq[i].name = coding::recordName(i).c_str();
    seq[i].label = coding::recordLabel(i).c_str();
    seq[i].count = i;
  }
  cdrMemoryStream enc(CORBA::ULong(0), CORBA::Boolean(1));
  seq >>= enc;
  h.bytes("records", enc.bufPtr(), enc.bufSize());

  h.run("records-encode", 5, [&] {
    enc.rewindPtrs();
    seq >>= enc;
    coding::keep(enc);
  });

  cdrMemoryStream dec(enc.bufPtr(), enc.bufSize());
  {
    BenchRecords back;
    back <<= dec;
    Harness::check(back.length() == CORBA::ULong(coding::kRecords) &&
                       coding::recordName(777) == static_cast<const char*>(back[777].name) &&
                       coding::recordLabel(778) == static_cast<const char*>(back[778].label) &&
                       back[779].count == 779,
                   "records decoded");
  }
  h.run("records-decode", 5, [&] {
    dec.rewindPtrs();
    BenchRecords back;
    back <<= dec;
    coding::keep(back);
  });
}

void octets(Harness& h) {
  std::vector<CORBA::Octet> src(coding::kOctets);
  for (size_t i = 0; i < src.size(); ++i) src[i] = coding::octetAt(i);
  const CORBA::OctetSeq seq(static_cast<CORBA::ULong>(src.size()),
                            static_cast<CORBA::ULong>(src.size()), src.data(), 0);
  cdrMemoryStream s(CORBA::ULong(0), CORBA::Boolean(1));
  auto body = [&] {
    s.rewindPtrs();
    seq >>= s;
    CORBA::OctetSeq back;
    back <<= s;
    coding::keep(back);
  };
  body();
  h.bytes("octets-1MiB", s.bufPtr(), s.bufSize());
  {
    s.rewindPtrs();
    seq >>= s;
    CORBA::OctetSeq back;
    back <<= s;
    Harness::check(back.length() == src.size() && back[12345] == coding::octetAt(12345),
                   "octets decoded");
  }
  h.run("octets-1MiB", 5, body);
}

}  // namespace

int main(int argc, char** argv) {
  // omniORB's string coding needs its code sets, which ORB_init sets up; no
  // object is served and nothing is opened.
  int orbArgc = 1;
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, argv);
  {
    Harness h(argc, argv);
    requestReply(h);
    records(h);
    octets(h);
  }
  orb->destroy();
  return 0;
}
