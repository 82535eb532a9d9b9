// What the runtime's rooms share of the transports and no user needs.
#pragma once

#include <cstdio>
#include <memory>

#include "orb/base.h"
#include "orb/transport/transport.h"

namespace CORBA {

// The transport serving ref, like IT_transportFor, held for as long as the
// answer lives: a network endpoint reached this way (a forward's target, a
// moved proxy's place) leaves the table once nothing holds it.
std::shared_ptr<Transport> IT_holdTransport(const ObjectReferenceImpl& ref);

namespace internal {

// One integer setting: its variable, what its number counts, and what is
// used when the text is absent or refused (fallback, and what that means).
struct IntegerSetting {
  const char* name;
  const char* unit;
  ULong fallback;
  const char* meaning;
};

struct SettingValue {
  ULong value;
  bool warned;
};

// The setting's value from text: digits only, 0..4294967295, one line end
// after them allowed. Absent or empty text gives the fallback silently; any
// other text gives it with one line on `warnings` saying so.
SettingValue readSetting(const IntegerSetting& setting, const char* text, std::FILE* warnings);

}  // namespace internal
}  // namespace CORBA
