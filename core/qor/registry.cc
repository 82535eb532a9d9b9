#include "qor/registry.h"

#include <algorithm>
#include <cstring>

namespace QOR {

namespace {
// Built on first use: generated units register from the library's one load
// object, whose construction order relative to this file's is not fixed.
std::vector<const InterfaceInfo*>& table() {
  static std::vector<const InterfaceInfo*> t;
  return t;
}
}  // namespace

InterfaceEntry::InterfaceEntry(const InterfaceInfo* info) : m_info(info) { table().push_back(info); }

InterfaceEntry::~InterfaceEntry() {
  auto& t = table();
  auto it = std::find(t.rbegin(), t.rend(), m_info);
  if (it != t.rend()) t.erase(std::next(it).base());
}

const std::vector<const InterfaceInfo*>& interfaces() { return table(); }

const InterfaceInfo* findInterface(const char* name) {
  if (!name) return nullptr;
  for (const InterfaceInfo* i : table())
    if (std::strcmp(i->name, name) == 0) return i;
  return nullptr;
}

}  // namespace QOR
