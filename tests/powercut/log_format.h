// The power-cut log: what the shim writes and the image builder reads, one record per
// operation below the root, in the order the operations happened. Each record is a head of
// kHeadSize bytes, little-endian, then its two names and its data:
//   kind (1), time in ns (8), inode (8), offset (8), length (4), name 1 length (2),
//   name 2 length (2) | name 1 | name 2 | data (length bytes, none for a file sync)
// A record cut off at the end of the log (the workload killed mid-append) is not read.
#ifndef SDOC_TESTS_POWERCUT_LOG_FORMAT_H_
#define SDOC_TESTS_POWERCUT_LOG_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "platform/base/bytes.h"

namespace sdoc::powercut {

enum OpKind : std::uint8_t {
  kCreate = 1,
  kMkdir = 2,
  kRename = 3,
  kUnlink = 4,
  kRmdir = 5,
  kWrite = 6,
  kTruncate = 7,
  kSyncFile = 8,
  kSyncDir = 9,
  kNote = 10,
  kMapWrite = 11,
};

struct Head {
  OpKind kind;
  std::uint64_t time, ino, off;
  std::uint32_t len;
  std::uint16_t name1, name2;
};

inline constexpr std::size_t kHeadSize = 33;

inline void PutHead(Bytes b, const Head& h) {
  b[0] = h.kind;
  Put64(b, 1, h.time);
  Put64(b, 9, h.ino);
  Put64(b, 17, h.off);
  Put32(b, 25, h.len);
  Put16(b, 29, h.name1);
  Put16(b, 31, h.name2);
}

[[nodiscard]] inline Head GetHead(ConstBytes b) {
  return Head{static_cast<OpKind>(b[0]), Get64(b, 1), Get64(b, 9), Get64(b, 17),
              Get32(b, 25),              Get16(b, 29), Get16(b, 31)};
}

// The bytes of data that follow a record's names.
[[nodiscard]] inline std::size_t DataSize(const Head& h) { return h.kind == kSyncFile ? 0 : h.len; }

}  // namespace sdoc::powercut

#endif  // SDOC_TESTS_POWERCUT_LOG_FORMAT_H_
