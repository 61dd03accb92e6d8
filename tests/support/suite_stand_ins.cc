#include "suite_stand_ins.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>

#include "interface/fields.h"
#include "outside/registry.h"
#include "sdoc/sdoc.h"

#ifdef SDOC_HAVE_PLATFORM
#include "platform/defaults.h"
#else
#include "platform/root/path_map.h"
#endif

namespace sdoc::testing_support {

namespace {

struct Entry {
  std::string path;
  int record_length;
  int page_size;
};

std::map<std::string, Entry>& Catalog() {
  static std::map<std::string, Entry> catalog;
  return catalog;
}

// CATFILE: common, operation, entry (174), status (7), key number, open mode.
int Catfile(void* const args[], int count) {
  if (count != 6) return -1;
  auto* entry = static_cast<std::uint8_t*>(args[2]);
  auto* status = static_cast<std::uint8_t*>(args[3]);
  const std::string name(entry, entry + 8);
  const auto found = Catalog().find(name);
  if (found == Catalog().end()) {
    std::memcpy(status, "0000004", 7);
    return 0;
  }
  WriteText(Bytes(entry + 8, 44), found->second.path);
  WriteText(Bytes(entry + 52, 44), found->second.path);
  FillSpaces(Bytes(entry + 96, 70));
  WriteDigits(Bytes(entry + 166, 4), static_cast<std::uint32_t>(found->second.record_length));
  WriteDigits(Bytes(entry + 170, 4), static_cast<std::uint32_t>(found->second.page_size));
  std::memcpy(status, "0000000", 7);
  return 0;
}

#ifndef SDOC_HAVE_PLATFORM
int Zero(void* const[], int) { return 0; }

int Fprobe(void* const args[], int) {
  const auto path = platform::MapPath(ConstBytes(static_cast<std::uint8_t*>(args[0]), 44),
                                      platform::PathUse::kLookup);
  std::error_code ec;
  const bool present = path && std::filesystem::is_regular_file(*path, ec);
  std::memcpy(args[1], present ? "00" : "35", 2);
  return 0;
}

int UpperCase(void* const args[], int) {
  auto* field = static_cast<std::uint8_t*>(args[0]);
  const int n = ReadWord(ConstWord(static_cast<std::uint8_t*>(args[1]), 2));
  for (int i = 0; i < n; ++i) {
    if (field[i] >= 'a' && field[i] <= 'z') field[i] = static_cast<std::uint8_t>(field[i] - 32);
  }
  *static_cast<std::uint8_t*>(args[2]) = '0';
  return 0;
}

int Clock(void* const args[], int) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char date[9], time[9];
  std::snprintf(date, sizeof date, "%04d%02d%02d", (t.tm_year + 1900) % 10000, t.tm_mon + 1,
                t.tm_mday);
  std::snprintf(time, sizeof time, "%02d%02d%02d00", t.tm_hour, t.tm_min, t.tm_sec);
  std::memcpy(args[0], date, 8);
  std::memcpy(args[1], time, 8);
  return 0;
}

int Ferrmsg(void* const args[], int) {
  const auto* name = static_cast<const char*>(args[1]);
  const int op = ReadWord(ConstWord(static_cast<std::uint8_t*>(args[2]), 2));
  const int status = ReadWord(ConstWord(static_cast<std::uint8_t*>(args[3]), 2));
  std::fprintf(stderr, "FERRMSG %.8s operation %d status %d\n", name, op, status);
  return 0;
}
#endif

}  // namespace

void InstallSuite() {
#ifdef SDOC_HAVE_PLATFORM
  platform::InstallDefaults();
#else
  using outside::Name;
  outside::SetDefault(Name::kBtrv, sdoc_btrv, nullptr);
  outside::SetDefault(Name::kFprobe, Fprobe, nullptr);
  outside::SetDefault(Name::kFerrmsg, Ferrmsg, nullptr);
  outside::SetDefault(Name::kUpperCase, UpperCase, nullptr);
  outside::SetDefault(Name::kClock, Clock, nullptr);
  for (Name n :
       {Name::kAudprep, Name::kAudfile, Name::kPathmap, Name::kPathchk, Name::kLoadLibrary}) {
    outside::SetDefault(n, Zero, nullptr);
  }
#endif
  (void)sdoc_bind("CATFILE", Catfile, nullptr);
}

void ClearCatalog() { Catalog().clear(); }

void SetCatalogEntry(const std::string& name, const std::string& path, int record_length,
                     int page_size) {
  std::string key = name;
  key.resize(8, ' ');
  Catalog()[key] = {path, record_length, page_size};
}

}  // namespace sdoc::testing_support
