// Lists the application's printers. A loopback peer stands in for the server,
// so the program runs on its own; against a real server drop the peer.
#include <cstdio>

#include "VELMOApplicationORB.hh"
#include "orb/transport/loopback.h"

int main() {
  const char* host = "printers.example";
  CORBA::LoopbackPeer peer(host, 1);
  peer.on("getListOfPrinters", [](const CORBA::LoopbackPeer::Call&, CORBA::CdrReader&,
                                  CORBA::LoopbackPeer::Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    w.putULong(2);
    for (const char* s : {"plotter-a0", "Large plotter, hall 2", "postscript",  //
                          "laser-3", "Office laser, floor 3", "pcl"})
      w.putString(s);
  });

  CORBA::Environment env;
  VELMOApplicationORB_var app = VELMOApplicationORB::_bind("application", host, env);
  _IDL_SEQUENCE_PrinterIDL_var printers;
  if (!env) printers = app->getListOfPrinters(env);
  if (env) {
    std::fprintf(stderr, "getListOfPrinters failed: %s\n", CORBA::IT_describe(env).c_str());
    return 1;
  }
  for (CORBA::ULong i = 0; i < printers->length(); ++i)
    std::printf("%-12s %-24s %s\n", static_cast<const char*>((*printers)[i].name),
                static_cast<const char*>((*printers)[i].description),
                static_cast<const char*>((*printers)[i].type));
  return 0;
}
