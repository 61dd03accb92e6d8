#include "platform/suite/catalog.h"

#include <algorithm>
#include <cstring>

#include "platform/base/bytes.h"
#include "platform/recman/recman.h"
#include "platform/root/suite_files.h"

namespace sdoc::platform {

namespace {

constexpr std::int16_t kOpOpen = 0;
constexpr std::int16_t kOpClose = 1;
constexpr std::int16_t kOpInsert = 2;
constexpr std::int16_t kOpUpdate = 3;
constexpr std::int16_t kOpDelete = 4;
constexpr std::int16_t kOpGetEqual = 5;
constexpr std::int16_t kOpGetNext = 6;
constexpr std::int16_t kOpGetFirst = 12;
constexpr std::int16_t kOpCreate = 14;
constexpr std::int16_t kModeNormal = 0;
constexpr std::int16_t kModeReadOnly = -2;
constexpr int kStatusNotFound = 4;
constexpr int kStatusDuplicate = 5;
constexpr int kStatusEndOfFile = 9;
constexpr int kStatusFileNotFound = 12;
constexpr int kStatusExists = 59;

constexpr std::size_t kNameAt = 0;
constexpr std::size_t kPath1At = 8;
constexpr std::size_t kPath2At = 52;
constexpr std::size_t kUnusedAt = 96;
constexpr std::size_t kRecordLengthAt = 166;
constexpr std::size_t kPageSizeAt = 170;

using Name = std::array<std::uint8_t, kNameWidth>;

Name NameOf(std::string_view text) {
  Name n;
  WriteText(n, text);
  return n;
}

// One use of the catalogue file through the record manager: open, calls, close. The position
// block is this object's; the record manager's own checks guard every width. Its requests are
// the catalogue routine's own, the only ones that may name the catalogue file in the suite's
// folder; they go straight to the record manager, never through the registry (a host may
// have bound "_BTRV" to another one) nor the exported entry (which refuses that folder).
class CatalogFile {
 public:
  ~CatalogFile() {
    if (open_) {
      std::array<std::uint8_t, kCatalogEntrySize> scratch{};
      auto path = Path();
      (void)Call(kOpClose, scratch, 0, path, 0);
    }
  }

  int Open(std::int16_t mode) {
    std::array<std::uint8_t, kCatalogEntrySize> scratch{};
    auto path = Path();
    const int status = Call(kOpOpen, scratch, 0, path, mode);
    open_ = status == 0;
    return status;
  }

  int Create() {
    // A 16-byte file block and one 16-byte key block: the 8-byte name, unique and modifiable.
    std::array<std::uint8_t, 32> spec{};
    Put16(spec, 0, kCatalogEntrySize);
    Put16(spec, 2, 512);
    Put16(spec, 4, 1);
    Put16(spec, 16, 1);
    Put16(spec, 18, kNameWidth);
    Put16(spec, 20, 2);
    auto path = Path();
    return Call(kOpCreate, spec, spec.size(), path, -1);
  }

  int Get(std::int16_t op, CatalogEntry& entry, Name& key) {
    return Call(op, entry, entry.size(), key, 0);
  }
  int Write(std::int16_t op, CatalogEntry entry) {
    Name key = NameOf("");
    std::copy_n(entry.begin(), kNameWidth, key.begin());
    return Call(op, entry, entry.size(), key, 0);
  }

 private:
  static std::array<std::uint8_t, kPathWidth> Path() {
    std::array<std::uint8_t, kPathWidth> p;
    WriteText(p, kCatalogSuitePath);
    return p;
  }

  int Call(std::int16_t op, Bytes data, std::size_t length, Bytes key, std::int16_t key_number) {
    recman::Request r{.operation = op,
                      .position_block = position_,
                      .data = data.first(std::min(length, data.size())),
                      .data_length = static_cast<std::uint16_t>(length),
                      .key = key,
                      .key_number = key_number,
                      .catalogue = true};
    return recman::Call(r);
  }

  std::array<std::uint8_t, kPositionBlockSize> position_{};
  bool open_ = false;
};

int Digits4(const CatalogEntry& e, std::size_t at) {
  const auto v = ReadDigits(ConstBytes(e).subspan(at, 4));
  return v ? static_cast<int>(*v) : -1;
}

}  // namespace

CatalogEntry BuildCatalogEntry(std::string_view name, std::string_view path1,
                               std::string_view path2, int record_length, int page_size) {
  CatalogEntry e;
  Bytes b(e);
  WriteText(b.subspan(kNameAt, kNameWidth), name);
  WriteText(b.subspan(kPath1At, kPathWidth), path1);
  WriteText(b.subspan(kPath2At, kPathWidth), path2);
  FillSpaces(b.subspan(kUnusedAt, kRecordLengthAt - kUnusedAt));
  WriteDigits(b.subspan(kRecordLengthAt, 4),
              static_cast<std::uint32_t>(std::clamp(record_length, 0, 9999)));
  WriteDigits(b.subspan(kPageSizeAt, 4),
              static_cast<std::uint32_t>(std::clamp(page_size, 0, 9999)));
  return e;
}

CatalogFields ReadCatalogFields(const CatalogEntry& entry) {
  ConstBytes b(entry);
  CatalogFields f;
  f.name = std::string(TrimmedText(b.subspan(kNameAt, kNameWidth)));
  f.path1 = std::string(TrimmedText(b.subspan(kPath1At, kPathWidth)));
  f.path2 = std::string(TrimmedText(b.subspan(kPath2At, kPathWidth)));
  f.record_length = Digits4(entry, kRecordLengthAt);
  f.page_size = Digits4(entry, kPageSizeAt);
  return f;
}

int ListCatalog(std::vector<CatalogEntry>& entries) {
  entries.clear();
  CatalogFile file;
  const int open = file.Open(kModeReadOnly);
  if (open == kStatusFileNotFound) return 0;
  if (open != 0) return open;
  CatalogEntry entry{};
  Name key{};
  int status = file.Get(kOpGetFirst, entry, key);
  while (status == 0) {
    entries.push_back(entry);
    status = file.Get(kOpGetNext, entry, key);
  }
  return status == kStatusEndOfFile ? 0 : status;
}

int FindCatalogEntry(CatalogEntry& entry) {
  CatalogFile file;
  const int open = file.Open(kModeReadOnly);
  if (open == kStatusFileNotFound) return kStatusNotFound;
  if (open != 0) return open;
  Name key;
  std::copy_n(entry.begin(), kNameWidth, key.begin());
  CatalogEntry found{};
  const int status = file.Get(kOpGetEqual, found, key);
  if (status == 0) entry = found;
  return status;
}

int SetCatalogEntry(const CatalogEntry& entry) {
  CatalogFile file;
  int open = file.Open(kModeNormal);
  if (open == kStatusFileNotFound) {
    const int created = file.Create();
    if (created != 0 && created != kStatusExists) return created;
    open = file.Open(kModeNormal);
  }
  if (open != 0) return open;
  // Replace when present, insert otherwise; a concurrent insert of the same name turns the
  // insert into a duplicate, and the second round then replaces it.
  for (int round = 0; round < 2; ++round) {
    CatalogEntry current{};
    Name key;
    std::copy_n(entry.begin(), kNameWidth, key.begin());
    const int found = file.Get(kOpGetEqual, current, key);
    if (found == 0) return file.Write(kOpUpdate, entry);
    if (found != kStatusNotFound) return found;
    const int inserted = file.Write(kOpInsert, entry);
    if (inserted != kStatusDuplicate) return inserted;
  }
  return kStatusDuplicate;
}

int RemoveCatalogEntry(std::string_view name) {
  CatalogFile file;
  const int open = file.Open(kModeNormal);
  if (open == kStatusFileNotFound) return kStatusNotFound;
  if (open != 0) return open;
  CatalogEntry current{};
  Name key = NameOf(name);
  const int found = file.Get(kOpGetEqual, current, key);
  if (found != 0) return found;
  return file.Write(kOpDelete, current);
}

}  // namespace sdoc::platform
