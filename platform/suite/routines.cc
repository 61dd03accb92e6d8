#include "platform/suite/routines.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "interface/common_area.h"
#include "interface/fields.h"
#include "interface/file_request.h"
#include "platform/host/host.h"
#include "platform/recman/backend.h"
#include "platform/recman/suite_tables.h"
#include "platform/recman/status.h"
#include "platform/suite/audit_trail.h"
#include "platform/suite/catalog.h"
#include "platform/suite/error_log.h"
#include "platform/root/path_map.h"

namespace sdoc::platform {

namespace {

std::uint8_t* Arg(void* const args[], int count, int i) {
  if (args == nullptr || i >= count) return nullptr;
  return static_cast<std::uint8_t*>(args[i]);
}

template <std::size_t N>
std::span<std::uint8_t, N> Field(std::uint8_t* p) {
  return std::span<std::uint8_t, N>(p, N);
}

std::string Quoted(ConstBytes field) { return "\"" + LogText(field) + "\""; }

// A word argument as text, "?" when it is missing.
std::string WordText(const std::uint8_t* p) {
  if (p == nullptr) return "?";
  return std::to_string(ReadWord(ConstWord(p, 2)));
}

constexpr int kAuditNotStored = 1;  // the operation was not a store
constexpr int kRecordLocked = 84;   // the record manager's statuses
constexpr int kFileLocked = 85;

}  // namespace

static int FerrmsgUnguarded(void* const args[], int count) {
  std::uint8_t* common = Arg(args, count, 0);
  std::uint8_t* name = Arg(args, count, 1);
  std::uint8_t* operation = Arg(args, count, 2);
  std::uint8_t* status = Arg(args, count, 3);
  const bool catalog_failure =
      common != nullptr && common[common::kCatalogFailureFlag.offset] == 'S';
  std::string line = LogTimestamp() + " FERRMSG routine ";
  line += name != nullptr ? Quoted(ConstBytes(name, kNameWidth)) : std::string("?");
  line += " operation " + WordText(operation) + " status " + WordText(status);
  if (status != nullptr) {
    line += ": ";
    line += recman::status::NameOf(ReadWord(ConstWord(status, 2)));
  }
  if (catalog_failure) line += " (catalogue failure: the application ends)";
  (void)AppendErrorLine(line);
  return catalog_failure ? 1 : 0;
}

static int FprobeUnguarded(void* const args[], int count) {
  std::uint8_t* path = Arg(args, count, 0);
  std::uint8_t* result = Arg(args, count, 1);
  if (result == nullptr) return 0;
  bool present = false;
  if (recman::SuiteTables* tables = recman::SuiteTablesOfRoot(); tables && path != nullptr) {
    WriteText(Field<kResultWidth>(result),
              tables->FileMayExist(std::span<const std::uint8_t>(path, kPathWidth)) ? "00" : "35");
    return 0;
  }
  // "35" (missing) sends the caller to create the file, replacing whatever is there: only
  // what is known to be missing is. Where the probe cannot tell (no data root, a name it
  // cannot look at), it answers "00", and the open that follows gives the true status.
  if (path != nullptr) {
    if (!DataRootExists()) {
      present = true;
    } else if (const auto host = MapPath(ConstBytes(path, kPathWidth), PathUse::kLookup)) {
      std::error_code ec;
      present = std::filesystem::is_regular_file(*host, ec);
      if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        present = true;
      }
    }
  }
  WriteText(Field<kResultWidth>(result), present ? "00" : "35");
  return 0;
}

int Audprep(void* const /*args*/[], int /*count*/) { return 0; }

static int AudfileUnguarded(void* const args[], int count) {
  std::uint8_t* operation = Arg(args, count, 1);
  std::uint8_t* record = Arg(args, count, 2);
  int code = 0;
  std::string why;
  if (count < 7 || record == nullptr || operation == nullptr) {
    code = EINVAL;
    why = "its arguments are incomplete";
  } else if (!TextEquals(ConstBytes(operation, kOperationWidth), "00002")) {
    code = kAuditNotStored;
    why = "operation " + Quoted(ConstBytes(operation, kOperationWidth)) + " is not a store";
  } else {
    code = AppendAuditRecord(
        std::span<const std::uint8_t, kAuditRecordSize>(record, kAuditRecordSize));
    if (code != 0) why = std::strerror(code);
  }
  // In a data root that does not exist no request opens anything, and each has already been
  // reported (one line on stderr, error_log.cc): the audit record's failure adds no second.
  if (code != 0 && !(code == ENOENT && !DataRootExists())) {
    (void)AppendErrorLine(LogTimestamp() + " AUDFILE could not store an audit record: " + why);
  }
  return code;
}

void AudfileCancel() { ForgetAuditWriter(); }

static int CatfileUnguarded(void* const args[], int count) {
  std::uint8_t* operation = Arg(args, count, 1);
  std::uint8_t* entry = Arg(args, count, 2);
  std::uint8_t* status = Arg(args, count, 3);
  std::uint8_t* key_number = Arg(args, count, 4);
  if (status == nullptr) return 0;  // nowhere to answer
  int answer = 0;
  if (operation == nullptr || !TextEquals(ConstBytes(operation, kOperationWidth), "00005")) {
    answer = 1;  // only get equal by name is served
  } else if (key_number == nullptr ||
             !TextEquals(ConstBytes(key_number, kKeyNumberWidth), "0000")) {
    answer = 6;
  } else if (entry == nullptr) {
    answer = 22;
  } else {
    CatalogEntry e;
    std::memcpy(e.data(), entry, e.size());
    answer = FindCatalogEntry(e);
    if (answer == 0) std::memcpy(entry, e.data(), e.size());
    // The whole catalogue held by another handle (an exclusive open, a replacement) is a lock
    // like a record's: the caller asks again, where any other answer would end its run.
    if (answer == kFileLocked) answer = kRecordLocked;
  }
  WriteDigits(Field<kStatusWidth>(status), static_cast<std::uint32_t>(answer < 0 ? 0 : answer));
  return 0;
}

int Pathmap(void* const /*args*/[], int /*count*/) { return 0; }

static int PathchkUnguarded(void* const args[], int count) {
  std::uint8_t* name = Arg(args, count, 1);
  std::uint8_t* path = Arg(args, count, 2);
  std::string shown = name != nullptr ? LogText(ConstBytes(name, kNameWidth)) : std::string("?");
  std::string line = LogTimestamp() + " PATHCHK the catalogue has no entry \"" + shown + "\"";
  if (path != nullptr && !AllSpaces(ConstBytes(path, kPathWidth))) {
    line += " (path " + Quoted(ConstBytes(path, kPathWidth)) + ")";
  }
  line +=
      "; add it with: sdoc catalog set " + shown + " --path PATH --record-length N --page-size N";
  (void)AppendErrorLine(line);
  return 0;
}

// The routines run inside the caller's request: nothing may escape them (an allocation that
// fails is the only thing that throws here). Each answers as its contract allows.
int Ferrmsg(void* const args[], int count) {
  std::uint8_t* common = Arg(args, count, 0);
  const bool catalog_failure =
      common != nullptr && common[common::kCatalogFailureFlag.offset] == 'S';
  try {
    return FerrmsgUnguarded(args, count);
  } catch (...) {
    return catalog_failure ? 1 : 0;
  }
}

int Fprobe(void* const args[], int count) {
  try {
    return FprobeUnguarded(args, count);
  } catch (...) {
    if (std::uint8_t* result = Arg(args, count, 1)) WriteText(Field<kResultWidth>(result), "35");
    return 0;
  }
}

int Audfile(void* const args[], int count) {
  try {
    return AudfileUnguarded(args, count);
  } catch (...) {
    return ENOMEM;
  }
}

int Catfile(void* const args[], int count) {
  try {
    return CatfileUnguarded(args, count);
  } catch (...) {
    if (std::uint8_t* status = Arg(args, count, 3)) WriteDigits(Field<kStatusWidth>(status), 2);
    return 0;
  }
}

int Pathchk(void* const args[], int count) {
  try {
    return PathchkUnguarded(args, count);
  } catch (...) {
    return 0;
  }
}

int LoadLibrary(void* const /*args*/[], int /*count*/) { return 0; }

int UpperCase(void* const args[], int count) {
  std::uint8_t* field = Arg(args, count, 0);
  std::uint8_t* length = Arg(args, count, 1);
  std::uint8_t* outcome = Arg(args, count, 2);
  bool ok = length != nullptr;
  const int n = ok ? ReadWord(ConstWord(length, 2)) : 0;
  if (n < 0 || (n > 0 && field == nullptr)) ok = false;
  if (ok) {
    for (int i = 0; i < n; ++i) {
      std::uint8_t& c = field[i];
      // ASCII a..z; Latin-1 à..þ except ÷ (0xF7). ß and ÿ have no capital in Latin-1.
      if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c -= 0x20;
    }
  }
  if (outcome != nullptr) *outcome = ok ? '0' : '1';
  return 0;
}

namespace {

void PutDigits(std::uint8_t* at, int width, int value) {
  for (int i = width - 1; i >= 0; --i, value /= 10)
    at[i] = static_cast<std::uint8_t>('0' + value % 10);
}

}  // namespace

int Clock(void* const args[], int count) {
  std::uint8_t* date = Arg(args, count, 0);
  std::uint8_t* time = Arg(args, count, 1);
  // One reading of the clock for both fields (NowLocal converts a second once per thread).
  const LocalTime now = NowLocal();
  if (date != nullptr) {
    PutDigits(date, 4, now.year % 10000);
    PutDigits(date + 4, 2, now.month);
    PutDigits(date + 6, 2, now.day);
  }
  if (time != nullptr) {
    PutDigits(time, 2, now.hour);
    PutDigits(time + 2, 2, now.minute);
    PutDigits(time + 4, 2, now.second);
    PutDigits(time + 6, 2, now.hundredths);
  }
  return 0;
}

int EndRun(void* const args[], int count) {
  std::uint8_t* code = Arg(args, count, 0);
  if (code == nullptr) return -1;
  int value;
  std::memcpy(&value, code, sizeof value);
  std::fflush(nullptr);
  std::exit(value);
}

}  // namespace sdoc::platform
