// One request through the exported entry point of a routine, whatever its form: the caller's
// eight argument areas by pointer (key1 and key2 are not passed where the form has none).
#ifndef SDOC_TESTS_SUPPORT_ENTRY_CALLS_H_
#define SDOC_TESTS_SUPPORT_ENTRY_CALLS_H_

#include <map>
#include <string_view>

#include "access/members.h"
#include "sdoc/sdoc.h"

namespace sdoc::testing_support {

struct EntryArgs {
  unsigned char* common;
  unsigned char* operation;
  unsigned char* record;
  unsigned char* key1;
  unsigned char* key2;
  unsigned char* status;
  unsigned char* key_number;
  unsigned char* open_mode;
};

inline int CallEntry(const access::Member& m, const EntryArgs& a) {
  using Seven = int (*)(unsigned char*, unsigned char*, unsigned char*, unsigned char*,
                        unsigned char*, unsigned char*, unsigned char*);
  static const std::map<std::string_view, Seven> seven = {
      {"SDOCA01", SDOCA01}, {"SDOCA02", SDOCA02}, {"SDOCA03", SDOCA03}, {"SDOCA04", SDOCA04},
      {"SDOCA05", SDOCA05}, {"SDOCA06", SDOCA06}, {"SDOCA07", SDOCA07}, {"SDOCA08", SDOCA08},
      {"SDOCA10", SDOCA10}, {"SDOCA11", SDOCA11}, {"SDOCA12", SDOCA12}, {"SDOCA13", SDOCA13},
      {"SDOCA14", SDOCA14}, {"SDOCA15", SDOCA15}, {"SDOCA16", SDOCA16}, {"SDOCA17", SDOCA17},
      {"SDOCA18", SDOCA18}, {"SDOCA20", SDOCA20}, {"SDOCA21", SDOCA21}, {"SDOCA22", SDOCA22}};
  switch (m.form) {
    case Form::kSix:
      return SDOCA09(a.common, a.operation, a.record, a.status, a.key_number, a.open_mode);
    case Form::kEight:
      return (m.name == "SDOCA19" ? SDOCA19 : SDOCA23)(a.common, a.operation, a.record, a.key1,
                                                       a.key2, a.status, a.key_number, a.open_mode);
    case Form::kSeven:
      break;
  }
  return seven.at(m.name)(a.common, a.operation, a.record, a.key1, a.status, a.key_number,
                          a.open_mode);
}

}  // namespace sdoc::testing_support

#endif  // SDOC_TESTS_SUPPORT_ENTRY_CALLS_H_
