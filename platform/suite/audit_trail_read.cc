// What a trail's bytes hold, the same on every system: the readers of audit_trail.cc and
// audit_trail_windows.cc differ only in how they get the bytes.
#include <cstring>
#include <set>
#include <utility>

#include "platform/suite/audit_frame.h"
#include "platform/suite/audit_trail.h"

namespace sdoc::platform {

using audit_frame::GetLe;
using audit_frame::kCrcAt;
using audit_frame::kRecordAt;
using audit_frame::kSequenceAt;

AuditTrailRead AuditTrailOfBytes(std::span<const std::uint8_t> trail,
                                 std::span<const std::uint8_t> waiting) {
  AuditTrailRead out;
  // A frame repeated byte for byte (a batch written again after a short write, a dead
  // writer's spool taken over twice, a frame seen in a spool and then in the trail) is one
  // record; the same number with another record is two.
  std::set<std::pair<std::uint64_t, std::uint32_t>> seen;
  auto take = [&](const std::uint8_t* f) {
    const std::uint64_t seq = GetLe(f + kSequenceAt, 8);
    if (!seen.emplace(seq, static_cast<std::uint32_t>(GetLe(f + kCrcAt, 4))).second) return;
    AuditTrailEntry e;
    e.sequence = seq;
    std::memcpy(e.record.data(), f + kRecordAt, kAuditRecordSize);
    out.entries.push_back(e);
  };
  auto take_from_file = [&](const std::uint8_t* f) {
    ++out.file_frames;
    take(f);
  };
  const std::size_t pos =
      audit_frame::ScanFrames(trail.data(), trail.size(), take_from_file, out.damaged_frames,
                              &out.zeroed_stretches);
  out.torn_tail_bytes = trail.size() - pos;
  out.torn_tail = audit_frame::DescribeTail(trail.data() + pos, trail.size() - pos);
  for (std::size_t at = 0; at + kAuditFrameSize <= waiting.size(); at += kAuditFrameSize) {
    take(waiting.data() + at);
  }
  out.ok = true;
  return out;
}

}  // namespace sdoc::platform
