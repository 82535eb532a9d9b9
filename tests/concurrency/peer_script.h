// A loopback peer answering the calls of the concurrency and balance tests
// with references, record sequences, strings and anys, under protocol 1 or 2.
#pragma once

#include <string>

#include "QORAdminServerManagerIDL.hh"
#include "QORSafeArrayORB.hh"
#include "VELMOApplicationORB.hh"
#include "VELMODocumentsORB.hh"
#include "VELMOViewpoint2DORB.hh"
#include "orb/transport/loopback.h"
#include "tests/support/wire.h"

namespace qortest {

inline void scriptPeer(CORBA::LoopbackPeer& peer, CORBA::ULong protocol) {
  using Call = CORBA::LoopbackPeer::Call;
  using Reply = CORBA::LoopbackPeer::Reply;
  const bool p1 = protocol == 1;
  peer.on("getDocuments", [&peer, p1](const Call&, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    const CORBA::ObjectReferenceImpl ref = peer.reference("VELMODocumentsORB", "docs");
    if (p1) w.putLong(0);
    CORBA::IT_writeObjRef(w, &ref);
    if (!p1) w.putLong(0);
  });
  peer.on("getListOfServersPerClient", [protocol](const Call&, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    seqHeader(w, 2, 2, protocol);
    for (const char* client : {"alice", "bob"}) {
      w.putString(client);
      w.putString("name");
      seqHeader(w, 1, 1, protocol);
      w.putString("srv");
      w.putString("/bin/sh");
      w.putLong(7);
    }
  });
  peer.on("startServer", [](const Call&, CORBA::CdrReader&, Reply& r) { r.normal().putString("srv-1"); });
  peer.on("getOrigin", [protocol, p1](const Call&, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    if (p1) w.putLong(0);
    seqHeader(w, 2, 2, protocol);  // valeur: two anys
    w.putULong(7);                 // tk_double
    w.putDouble(1.5);
    w.putULong(18);  // tk_string
    w.putULong(0);
    w.putString("in an any");
    seqHeader(w, 1, 1, protocol);  // dim
    w.putULong(2);
    if (!p1) w.putLong(0);
  });
}

}  // namespace qortest
