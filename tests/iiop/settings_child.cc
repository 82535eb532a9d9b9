// Started by the settings test with bad values in its environment: prints the
// bounds the runtime took from there, then how one call to the scripted server
// on 127.0.0.1:<port> (argv[1]) ended.
#include <cstdio>
#include <string>

#include "orb/CORBA.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::printf("call %u, connect %u\n", static_cast<unsigned>(CORBA::IT_callTimeout()),
              static_cast<unsigned>(CORBA::IT_connectTimeout()));
  CORBA::IT_callTimeout();  // read again: no second warning
  CORBA::Environment env;
  const std::string text = std::string("corbaloc::127.0.0.1:") + argv[1] + "/k";
  CORBA::Object* target = CORBA::string_to_object(text.c_str(), env);
  {
    CORBA::Request req(target, "op", env);
    req.invoke(CORBA::Flags(0), env);
  }
  std::printf("%s\n", CORBA::IT_describe(env).c_str());
  CORBA::release(target);
  return 0;
}
