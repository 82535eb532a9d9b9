// Private to the runtime: the transport's settings as read from their text.
#pragma once

#include <cstdio>

#include "orb/base.h"

namespace CORBA {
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
