// Which parts of a run unit the library uses with which libcob.
#include "platform/cobol/run_unit.h"

#include <gtest/gtest.h>
#include <libcob.h>

#include <string>

namespace sdoc::platform::cobol {
namespace {

TEST(SupportFor, OnlyTheLibcobBuiltForLendsItsModuleStructure) {
  const std::string built =
      std::to_string(__LIBCOB_VERSION) + "." + std::to_string(__LIBCOB_VERSION_MINOR);
  const std::string other_minor = "3." + std::to_string(__LIBCOB_VERSION_MINOR + 1) + ".0";
  struct Case {
    std::string version;
    bool calls;
    bool cancel_entries;
  } cases[] = {
      {built + ".2", true, true},        {built + ".9", true, true}, {other_minor, true, false},
      {"4.0.0-early-dev", false, false}, {"2.2.0", false, false},    {"", false, false},
      {"garbage", false, false},
  };
  for (const Case& c : cases) {
    const Support s = SupportFor(c.version);
    EXPECT_EQ(s.calls, c.calls) << c.version;
    EXPECT_EQ(s.cancel_entries, c.cancel_entries) << c.version;
    // Whatever is left out is said, once, in the error log.
    EXPECT_EQ(s.note.empty(), c.calls && c.cancel_entries) << c.version;
  }
}

}  // namespace
}  // namespace sdoc::platform::cobol
