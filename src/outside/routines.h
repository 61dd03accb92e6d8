// Typed calls of the outside routines. Each wrapper takes its arguments as spans with their
// widths, builds the argument list of the registry call in the routine's own order, and
// decides what a missing routine (nothing bound, no default) answers, so that the module never
// calls through a missing name into nothing.
#ifndef SDOC_OUTSIDE_ROUTINES_H_
#define SDOC_OUTSIDE_ROUTINES_H_

#include <cstdint>
#include <span>

#include "interface/fields.h"
#include "interface/file_request.h"
#include "outside/registry.h"

namespace sdoc::outside {

using PositionBlock = std::span<std::uint8_t, kPositionBlockSize>;
using BtrvText = std::span<std::uint8_t, 15>;  // CommonArea bytes 2061..2075
using AuditRecord = std::span<std::uint8_t, kAuditRecordSize>;
using AuditKey = std::span<std::uint8_t, kAuditKeySize>;
using CatalogEntry = std::span<std::uint8_t, kCatalogEntrySize>;
using Outcome = std::span<std::uint8_t, 1>;
using ClockField = std::span<std::uint8_t, 8>;

// The key buffer handed to the record manager is a loan at least kKeyLoanWidth bytes wide, the
// longest key a record-manager file can have, so that no file's layout makes it read or write
// past the caller's buffer. kKeyLoanCapacity: the widest buffer that is copied into a loan.
inline constexpr std::size_t kKeyLoanWidth = 255;
inline constexpr std::size_t kKeyLoanCapacity = 4096;

// Statuses the wrappers produce themselves.
inline constexpr std::int16_t kStatusManagerInactive = 20;  // no record manager bound
inline constexpr std::int16_t kStatusDataBufferShort = 22;  // data length above the buffer

// The seven arguments common to both forms of the record-manager call.
struct BtrvArgs {
  Word operation;
  Word status;
  PositionBlock position;
  Bytes data;
  Word data_length;
  Bytes key;
  Word key_number;
};

// Record-manager call, seven-argument form. Returns the status word as the call left it.
// A data length (read as unsigned) above data.size() is never handed over: the status becomes
// 22 without a call. With no record manager bound the status becomes 20.
// The key buffer goes as a loan (kKeyLoanWidth above): the caller's bytes, then spaces, so a
// key wider than the caller's buffer is read as the caller's bytes padded with spaces (a path
// likewise), and comes back cut to the caller's width. When `key` is `data` itself (the record
// serving as key buffer), the bytes placed as data (the returned data length) stay the
// record's, and the returned key fills only the rest.
std::int16_t Btrv(const BtrvArgs& a);
// Nine-argument form: the trailing CommonArea text (15 bytes) and word, passed unchanged.
std::int16_t Btrv(const BtrvArgs& a, BtrvText text, Word word);

// FERRMSG: the report of a failure. Missing: returns 0.
int Ferrmsg(Bytes common, NameField name, Word operation, Word status);
// FPROBE: result "00" when a file is present under the path. Missing: result "35" (unknown is
// not present; creation never replaces a file that is there).
void Fprobe(PathField path, ResultField result);
// AUDPREP and AUDFILE: the audit trail. AUDFILE takes the file-request order (record = the
// 325-byte audit record, key1 = the 60-byte audit key). Missing AUDFILE: returns -1.
void Audprep(Bytes common, AuditRecord record);
int Audfile(Bytes common, OperationField operation, AuditRecord record, AuditKey key,
            StatusField status, KeyNumberField key_number, OpenModeField open_mode);
// CATFILE, six arguments. Missing: status "0000004", as a catalogue without the entry.
void Catfile(Bytes common, OperationField operation, CatalogEntry entry, StatusField status,
             KeyNumberField key_number, OpenModeField open_mode);
// PATHMAP and PATHCHK. Missing: the paths and lengths stay as they are.
void Pathmap(Bytes common, NameField name, PathField first, PathField second);
void Pathchk(Bytes common, NameField name, PathField path, Word record_length, Word page_size,
             ResultField result);
// Loads a library by file name (NUL-terminated); the handle, or 0 when missing.
int LoadLibrary(const char* file_name);
// Upper-cases the first `length` bytes of `field` in place and writes the one-byte outcome.
// A length outside 0..field.size() is not handed over: outcome "1". Missing: outcome "1".
void UpperCase(Bytes field, Word length, Outcome outcome);
// One clock reading: date (YYYYMMDD) and time of day (HHMMSSCC) of one instant.
// Missing: both "00000000".
void Clock(ClockField date, ClockField time);
// Ends the run with `code`; if the bound routine returns, or nothing is bound, exits itself.
[[noreturn]] void EndRun(int code);
// The module's creation routine, called by name. Missing: result "09", returns -1.
int Sdocr01(Bytes common, NameField creation_name, NameField file_name, PathField path,
            Word record_length, Word page_size, ResultField result);

}  // namespace sdoc::outside

#endif  // SDOC_OUTSIDE_ROUTINES_H_
