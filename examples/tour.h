// The tour's sections, shared by its loopback half (tour.cc) and its TCP half
// (tour_tcp.cc).
#pragma once

#include "orb/CORBA.h"

// A failure, printed and cleared; true when there was one.
bool failed(CORBA::Environment& env, const char* what);

// host: a loopback peer's name or a server's "address:port"; where: a suffix
// for the section titles.
void application(const char* host, const char* where, CORBA::Environment& env);
void serverManager(const char* host, const char* where, const char* user, CORBA::Environment& env);
void streamFile(const char* host, const char* where, const char* path, CORBA::Environment& env);

// The same main-road calls over TCP to a demo server the tour starts.
void tourOverTcp();
