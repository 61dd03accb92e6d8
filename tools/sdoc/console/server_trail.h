// The audit trail of a server root read in pages: an index of the table's rows in blocks of
// sequence numbers, each with the earliest and latest begin moment of its records, so that a
// span reads only the blocks that may hold it, a block at a time, never the table whole.
#ifndef SDOC_TOOLS_SDOC_CONSOLE_SERVER_TRAIL_H_
#define SDOC_TOOLS_SDOC_CONSOLE_SERVER_TRAIL_H_

#include <vector>

#include "console/trail_index.h"
#include "platform/recman/backend.h"
#include "platform/recman/suite_tables.h"

namespace sdoc::console {

class ServerTrail final : public TrailSource {
 public:
  static constexpr std::size_t kBlockRows = 4096;
  // Rows read again behind the last one indexed at each refresh: a record whose insert
  // committed after records numbered above it (the server numbers rows when they are
  // inserted, and shows them when they commit) is found within this many.
  static constexpr std::uint64_t kLateRows = 1024;

  explicit ServerTrail(recman::SuiteTables& tables) : tables_(tables) {}

  [[nodiscard]] bool Refresh(std::string& error, const Visit& fresh) override;
  [[nodiscard]] bool Scan(TimeKey from, TimeKey to, const Visit& visit,
                          std::string& error) const override;
  [[nodiscard]] std::uint64_t records() const override { return records_; }
  [[nodiscard]] std::uint64_t bytes() const override { return 0; }
  [[nodiscard]] std::uint64_t last_sequence() const override { return last_sequence_; }
  [[nodiscard]] TimeKey latest() const override { return latest_; }

 private:
  struct Block {
    std::uint64_t first = 0, last = 0;  // sequence numbers
    TimeKey low = ~TimeKey{0}, high = 0;
    std::size_t rows = 0;
  };
  void Take(const recman::AuditRow& row, const Visit& fresh);

  recman::SuiteTables& tables_;
  std::vector<Block> blocks_;
  std::uint64_t records_ = 0, last_sequence_ = 0;
  TimeKey latest_ = 0;
  RecentFrames recent_{4 * kLateRows};
};

}  // namespace sdoc::console

#endif  // SDOC_TOOLS_SDOC_CONSOLE_SERVER_TRAIL_H_
