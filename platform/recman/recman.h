// Our record manager: indexed files of fixed- and variable-length records with the operations,
// currency, locks and statuses of the suite's record manager, kept by the backend that the
// data root names (backend.h: SQLite files for a folder, tables of a PostgreSQL server for a
// connection string).
//
// Every buffer travels with its width and is never read or written past it: a data buffer too
// short for what the operation reads or returns answers 22, a key buffer too short for the
// key answers 21. The position block holds no pointer: it names a handle of this process by
// slot and generation, so a zeroed, stale, damaged or foreign block answers 3.
// sdoc_btrv (include/sdoc/sdoc.h) is the C adapter over Call().
#ifndef SDOC_PLATFORM_RECMAN_RECMAN_H_
#define SDOC_PLATFORM_RECMAN_RECMAN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/base/bytes.h"

namespace sdoc::recman {

inline constexpr std::size_t kPositionBlockBytes = 128;
using PositionBlock = std::span<std::uint8_t, kPositionBlockBytes>;

// Operation numbers; lock biases add 100/200 (single lock, wait/no-wait) or 300/400
// (multiple locks, wait/no-wait); key-only gets add 50 to 5..13.
enum Op : std::int16_t {
  kOpen = 0,
  kClose = 1,
  kInsert = 2,
  kUpdate = 3,
  kDelete = 4,
  kGetEqual = 5,
  kGetNext = 6,
  kGetPrevious = 7,
  kGetGreater = 8,
  kGetGreaterOrEqual = 9,
  kGetLess = 10,
  kGetLessOrEqual = 11,
  kGetFirst = 12,
  kGetLast = 13,
  kCreate = 14,
  kStat = 15,
  kGetPosition = 22,
  kGetDirect = 23,
  kStepNext = 24,
  kVersion = 26,
  kUnlock = 27,
  kReset = 28,
  kSetOwner = 29,
  kClearOwner = 30,
  kStepFirst = 33,
  kStepLast = 34,
  kStepPrevious = 35,
  kGetNextExtended = 36,
  kGetPreviousExtended = 37,
  kStepNextExtended = 38,
  kStepPreviousExtended = 39,
  kKeyOnly = 50,
  // Transactions of the process's record-manager session, over every file it has open:
  // 19 begins an exclusive one, 1019 a concurrent one (lock biases +100..+400 on either set the
  // lock that reads inside take by default; +500 on 1019 is accepted and changes nothing).
  kBeginTransaction = 19,
  kEndTransaction = 20,
  kAbortTransaction = 21,
  kConcurrent = 1000,
};

// Open modes (the key number of Open).
inline constexpr std::int16_t kModeNormal = 0;
inline constexpr std::int16_t kModeAccelerated = -1;
inline constexpr std::int16_t kModeReadOnly = -2;
inline constexpr std::int16_t kModeVerify = -3;
inline constexpr std::int16_t kModeExclusive = -4;

struct Request {
  std::int16_t operation = 0;
  PositionBlock position_block;
  // The data buffer: its whole width. For operations that read it (insert, update, create,
  // get direct, unlock -1), `data_length` says how many bytes of it to use; for operations
  // that fill it, the width is the capacity and `data_length` becomes the bytes placed.
  Bytes data;
  std::uint16_t data_length = 0;
  // The key buffer: for open and create, the file's path in the suite's form (space padded,
  // or ended by a NUL); otherwise the key, which must be at least the key's length wide.
  Bytes key;
  std::int16_t key_number = 0;
  // Set only by the catalogue routine (platform/suite/catalog.h) for its own requests: an Open
  // or Create may then name the catalogue file, the one record-manager file in the suite's own
  // folder. Every other name in that folder answers 11 (invalid file name) to everyone.
  bool catalogue = false;
};

// Performs one operation; returns its status (0 success).
[[nodiscard]] int Call(Request& request);

// For the C adapter, where the key buffer's width is not passed: for open and create the key
// buffer is the path, read up to a NUL or the suite's path width (44); otherwise its width is
// taken as the length of the key that the key number names.
[[nodiscard]] int CallWithKeyOfKeyNumber(Request& request, std::uint8_t* key);

// The length of key `key_number` of the file that `position_block` has open; nullopt when the
// block names no open file of this process or the file has no such key.
[[nodiscard]] std::optional<std::size_t> KeyLength(std::span<const std::uint8_t, 128> block,
                                                   std::int16_t key_number);

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_RECMAN_H_
