// The 24 exported entry points with field bytes from the input, over the built-in platform in
// a private data root: every argument a heap buffer exactly as wide as the routine's argument
// (the sanitizers see any byte read or written past one), a few requests per input.
//
// Three things the input may not ask, because in one single-threaded process they wait for
// ever by design: a wait lock (+100, +300: it becomes no-wait), and a caller's own open
// (operation 0, which becomes a get equal), through which one routine could lock records of
// another routine's file that the nine-argument routines then wait on. The catalogue holds an
// entry for every catalogue-located routine, each with a file of its own; it is made once and
// kept, and the rest of the data root is emptied after each input.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "access/members.h"
#include "fuzz_input.h"
#include "interface/common_area.h"
#include "interface/fields.h"
#include "interface/file_request.h"
#include "platform/defaults.h"
#include "platform/suite/audit_trail.h"
#include "platform/suite/catalog.h"
#include "sdoc/sdoc.h"

namespace {

using sdoc::fuzzing::Input;

using Seven = int (*)(unsigned char*, unsigned char*, unsigned char*, unsigned char*,
                      unsigned char*, unsigned char*, unsigned char*);
using Eight = int (*)(unsigned char*, unsigned char*, unsigned char*, unsigned char*,
                      unsigned char*, unsigned char*, unsigned char*, unsigned char*);

struct Entry {
  const char* name;
  Seven seven;
  Eight eight;
  int (*six)(unsigned char*, unsigned char*, unsigned char*, unsigned char*, unsigned char*,
             unsigned char*);
};

const Entry kEntries[] = {
    {"SDOCA01", SDOCA01, nullptr, nullptr}, {"SDOCA02", SDOCA02, nullptr, nullptr},
    {"SDOCA03", SDOCA03, nullptr, nullptr}, {"SDOCA04", SDOCA04, nullptr, nullptr},
    {"SDOCA05", SDOCA05, nullptr, nullptr}, {"SDOCA06", SDOCA06, nullptr, nullptr},
    {"SDOCA07", SDOCA07, nullptr, nullptr}, {"SDOCA08", SDOCA08, nullptr, nullptr},
    {"SDOCA09", nullptr, nullptr, SDOCA09}, {"SDOCA10", SDOCA10, nullptr, nullptr},
    {"SDOCA11", SDOCA11, nullptr, nullptr}, {"SDOCA12", SDOCA12, nullptr, nullptr},
    {"SDOCA13", SDOCA13, nullptr, nullptr}, {"SDOCA14", SDOCA14, nullptr, nullptr},
    {"SDOCA15", SDOCA15, nullptr, nullptr}, {"SDOCA16", SDOCA16, nullptr, nullptr},
    {"SDOCA17", SDOCA17, nullptr, nullptr}, {"SDOCA18", SDOCA18, nullptr, nullptr},
    {"SDOCA19", nullptr, SDOCA19, nullptr}, {"SDOCA20", SDOCA20, nullptr, nullptr},
    {"SDOCA21", SDOCA21, nullptr, nullptr}, {"SDOCA22", SDOCA22, nullptr, nullptr},
    {"SDOCA23", nullptr, SDOCA23, nullptr}, {"SDOCR01", nullptr, nullptr, nullptr},
};
constexpr std::size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

// A field as wide as its argument, on the heap so that the sanitizers bound it.
std::vector<std::uint8_t> Field(Input& in, std::size_t width, bool from_input) {
  std::vector<std::uint8_t> f(width == 0 ? 1 : width, ' ');
  if (from_input) in.Fill(f.data(), width, ' ');
  if (width == 0) f.clear();
  return f;
}

// Wait biases become no-wait ones, and an open a get equal (see the top of the file).
void Tame(std::vector<std::uint8_t>& op) {
  int value = 0;
  for (std::uint8_t c : op) {
    if (c < '0' || c > '9') return;
    value = value * 10 + (c - '0');
  }
  const int bias = (value / 100) % 10;
  int base = value % 100;
  if (base == 0) base = 5;
  const int tamed = (value / 1000) * 1000 + (bias == 1 || bias == 3 ? bias + 1 : bias) * 100 + base;
  for (int i = static_cast<int>(op.size()) - 1, v = tamed; i >= 0; --i, v /= 10) {
    op[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('0' + v % 10);
  }
}

void SetCatalogue() {
  for (const sdoc::access::Member& m : sdoc::access::Members()) {
    if (m.kind == sdoc::access::Kind::kStandard) continue;
    const std::string name(m.name);
    (void)sdoc::platform::SetCatalogEntry(sdoc::platform::BuildCatalogEntry(
        name, "\\CAT\\" + name + ".DAT", "", static_cast<int>(m.record_width), 1024));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sdoc::fuzzing::Root();
  sdoc::fuzzing::RemoveRootAtExit();
  sdoc::platform::InstallDefaults();
  SetCatalogue();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<std::uint8_t> common(sdoc::kCommonAreaSize, ' ');
  std::fill(common.begin(), common.end(), ' ');
  Input in(data, size);
  for (int request = 0; request < 8 && !in.empty(); ++request) {
    const Entry& e = kEntries[in.Byte() % kEntryCount];
    // A few bytes of the common area from the input, where the input says.
    for (int patch = in.Byte() % 4; patch > 0; --patch) {
      const std::size_t at = static_cast<std::size_t>(in.Word()) * 4 % common.size();
      const std::size_t n = std::min<std::size_t>(in.Byte() % 16, common.size() - at);
      in.Fill(common.data() + at, n, ' ');
    }
    if (e.seven == nullptr && e.eight == nullptr && e.six == nullptr) {
      auto creation = Field(in, sdoc::kNameWidth, true);
      auto file = Field(in, sdoc::kNameWidth, true);
      auto path = Field(in, sdoc::kPathWidth, true);
      auto length = Field(in, 2, true);
      auto page = Field(in, 2, true);
      auto result = Field(in, sdoc::kResultWidth, true);
      (void)SDOCR01(common.data(), creation.data(), file.data(), path.data(), length.data(),
                    page.data(), result.data());
      continue;
    }
    const sdoc::access::Member& m = *sdoc::access::FindMember(e.name);
    auto op = Field(in, sdoc::kOperationWidth, true);
    Tame(op);
    auto record = Field(in, m.record_width, true);
    auto key1 = Field(in, m.key1_width, true);
    auto key2 = Field(in, m.key2_width, true);
    auto status = Field(in, sdoc::kStatusWidth, true);
    auto key_number = Field(in, sdoc::kKeyNumberWidth, true);
    auto open_mode = Field(in, sdoc::kOpenModeWidth, true);
    if (e.seven != nullptr) {
      (void)e.seven(common.data(), op.data(), record.data(), key1.data(), status.data(),
                    key_number.data(), open_mode.data());
    } else if (e.eight != nullptr) {
      (void)e.eight(common.data(), op.data(), record.data(), key1.data(), key2.data(),
                    status.data(), key_number.data(), open_mode.data());
    } else {
      (void)e.six(common.data(), op.data(), record.data(), status.data(), key_number.data(),
                  open_mode.data());
    }
  }
  // Every routine back to its first state (closing its file), the root emptied.
  for (const Entry& e : kEntries) (void)sdoc_cancel(e.name);
  std::uint8_t op[2] = {28, 0}, st[2], block[128] = {}, buf[1] = {0}, len[2] = {0, 0},
               kn[2] = {0, 0};
  void* const args[7] = {op, st, block, buf, len, buf, kn};
  (void)sdoc_btrv(args, 7);
  sdoc::platform::ForgetAuditWriter();
  sdoc::fuzzing::EmptyRoot("_sdoc/catalog.dat");
  return 0;
}
