// The audit trail: an append-only file of framed 325-byte audit records (frame format in
// README.md beside this file). Written by the built-in AUDFILE, read by the tool.
#ifndef SDOC_PLATFORM_SUITE_AUDIT_TRAIL_H_
#define SDOC_PLATFORM_SUITE_AUDIT_TRAIL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "interface/fields.h"
#include "interface/file_request.h"

namespace sdoc::platform {

inline constexpr std::size_t kAuditFrameSize = 352;

struct AuditTrailEntry {
  std::uint64_t sequence = 0;  // position of the record in the trail, from 1, as written
  std::array<std::uint8_t, kAuditRecordSize> record{};
};

// What follows the last whole frame of a trail, when something does.
struct TornTail {
  enum Kind { kNone, kZeros, kCutFrame, kOther };
  Kind kind = kNone;
  std::uint64_t sequence = 0;  // kCutFrame: the number of the record cut short, when it is there
};

struct AuditTrailRead {
  bool ok = false;    // false: the trail could not be opened or read (`error` says why)
  std::string error;  // empty when ok; a missing trail reads ok with no entries
  std::vector<AuditTrailEntry> entries;  // every intact record, in file order
  std::size_t damaged_frames = 0;        // frames passed over inside the file
  // Of those stretches, the ones that hold a frame's length of zeros: what a power cut leaves
  // where an append never reached the disk while a later one did.
  std::size_t zeroed_stretches = 0;
  // Spools beside the trail that no living writer holds: their writer died (a crash, a power
  // cut) and no writer has taken them over since.
  std::size_t orphan_spools = 0;
  std::size_t torn_tail_bytes = 0;       // bytes of an unfinished last frame, passed over
  TornTail torn_tail;                    // what those bytes are
  std::size_t file_frames = 0;           // whole frames in the file (spools not counted)
  [[nodiscard]] bool Skipped() const { return damaged_frames != 0 || torn_tail_bytes != 0; }
};

// Reads the trail at `file` (AuditTrailPath() by default), with the records still waiting in
// the spools beside it (README.md). The default form first puts this process's own waiting
// records into the file.
[[nodiscard]] AuditTrailRead ReadAuditTrail(const std::filesystem::path& file);
[[nodiscard]] AuditTrailRead ReadAuditTrail();
// What the bytes of a trail hold, with the frames `waiting` in spools beside it (read before
// the trail) after them: every intact record once (a frame repeated byte for byte counts
// once), damaged frames passed over and counted, and what a torn tail is. The readers of every
// system read their bytes and hand them here.
[[nodiscard]] AuditTrailRead AuditTrailOfBytes(std::span<const std::uint8_t> trail,
                                               std::span<const std::uint8_t> waiting);

// The intact records waiting in the spools beside the trail at `file`, not yet in it (a
// reader that reads the trail's frames itself adds these, read before the trail, as
// ReadAuditTrail does). Each frame's CRC comes with it, so that the same frame found in the
// trail is told apart from another record under the same number. None on Windows, whose
// writer keeps no spool.
struct SpooledFrame {
  AuditTrailEntry entry;
  std::uint32_t crc = 0;
};
[[nodiscard]] std::vector<SpooledFrame> ReadAuditSpools(const std::filesystem::path& file);

// Stores one record for AuditTrailPath(): 0 once it is in this process's spool (a shared
// mapping: it survives the end of the process), or an errno-style code when it could not be
// stored. No system call on most calls. Shared by AUDFILE and benchmarks.
[[nodiscard]] int AppendAuditRecord(std::span<const std::uint8_t, kAuditRecordSize> record);

// The ranges of sequence numbers (after `first`, up to `last`) that a crash may have taken
// from the trail, as the first writer after it found them (`_sdoc/audit.cuts`, one line
// "FIRST LAST" each): numbers missing there are explained by the crash.
struct AuditCut {
  std::uint64_t first = 0, last = 0;
};
[[nodiscard]] std::vector<AuditCut> ReadAuditCuts(const std::filesystem::path& trail);

// Puts the records waiting in this process's spool into the trail and lets the writer go;
// the next append opens everything afresh.
void ForgetAuditWriter();

// Builds the frame of `record` under `sequence` (exposed for tests of the reader).
[[nodiscard]] std::array<std::uint8_t, kAuditFrameSize> BuildAuditFrame(
    std::uint64_t sequence, std::span<const std::uint8_t, kAuditRecordSize> record);

}  // namespace sdoc::platform

#endif  // SDOC_PLATFORM_SUITE_AUDIT_TRAIL_H_
