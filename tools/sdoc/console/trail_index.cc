#include "console/trail_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/suite/audit_frame.h"
#include "platform/suite/audit_trail.h"
#include "platform/root/suite_files.h"

namespace sdoc::console {

namespace {

namespace frame = platform::audit_frame;
constexpr std::size_t kFrame = platform::kAuditFrameSize;
// What one read(2) takes: large enough that a block costs a few calls, small enough to stay
// in the caches.
constexpr std::size_t kChunk = std::size_t{4} << 20;

constexpr std::size_t kBeginAt = 26, kEndAt = 42;

std::uint64_t FrameKey(std::uint64_t sequence, std::uint32_t crc) {
  return (sequence << 32) ^ crc;
}

// The frames of `data` as ScanFrames finds them, with where each begins; stops where no frame
// can begin any more. Answers the offset reached; `damage` is set while bytes that are no
// frame have been passed and no frame followed them yet.
template <typename Take>
std::size_t FramesIn(const std::uint8_t* data, std::size_t size, bool more_follows, bool& damage,
                     std::size_t& damaged, Take&& take) {
  std::size_t i = 0;
  while (i + kFrame <= size) {
    if (frame::ValidFrame(data + i)) {
      if (damage) {
        ++damaged;
        damage = false;
      }
      take(i, data + i);
      i += kFrame;
      continue;
    }
    std::size_t j = i + 1;
    while (j + kFrame <= size && !(data[j] == frame::kMagic[0] && frame::ValidFrame(data + j))) {
      ++j;
    }
    if (j + kFrame <= size) {
      damage = true;
      i = j;
      continue;
    }
    // No frame begins before the last kFrame - 1 bytes: those may begin one that the next
    // read completes.
    if (more_follows) {
      damage = true;
      i = size - (kFrame - 1);
    }
    break;
  }
  return i;
}

bool ReadAt(int fd, std::uint8_t* into, std::size_t n, std::uint64_t at, std::size_t& got,
            std::string& error) {
  got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, into + got, n - got, static_cast<off_t>(at + got));
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r == 0) {
      break;
    } else if (errno != EINTR) {
      error = std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

TimeKey KeyOfDigits(const std::uint8_t* d) {
  TimeKey k = 0;
  for (int i = 0; i < 16; ++i) {
    if (d[i] < '0' || d[i] > '9') return 0;
    k = k * 10 + (d[i] - '0');
  }
  return k;
}
TimeKey BeginKey(const std::uint8_t* record) { return KeyOfDigits(record + kBeginAt); }
TimeKey EndKey(const std::uint8_t* record) { return KeyOfDigits(record + kEndAt); }

bool RecentFrames::Add(std::uint64_t sequence, std::uint32_t crc) {
  const std::uint64_t key = FrameKey(sequence, crc);
  if (!seen_.insert(key).second) return false;
  order_.push_back(key);
  if (order_.size() > capacity_) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

bool RecentFrames::Has(std::uint64_t sequence, std::uint32_t crc) const {
  return seen_.contains(FrameKey(sequence, crc));
}

TrailIndex::~TrailIndex() {
  if (fd_ >= 0) ::close(fd_);
}

void TrailIndex::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  blocks_.clear();
  end_ = size_ = 0;
  in_damage_ = false;
  damaged_ = 0;
  records_ = 0;
  last_sequence_ = 0;
  latest_ = earliest_ = 0;
  recent_ = RecentFrames(4096);
}

void TrailIndex::Take(std::uint64_t at, const std::uint8_t* f, const Visit& fresh) {
  const std::uint64_t seq = frame::GetLe(f + frame::kSequenceAt, 8);
  if (!recent_.Add(seq, static_cast<std::uint32_t>(frame::GetLe(f + frame::kCrcAt, 4)))) return;
  const std::uint8_t* record = f + frame::kRecordAt;
  const TimeKey key = BeginKey(record);
  if (blocks_.empty() || blocks_.back().frames == kBlockFrames) blocks_.push_back({at, at});
  Block& b = blocks_.back();
  b.end = at + kFrame;
  b.low = std::min(b.low, key);
  b.high = std::max(b.high, key);
  ++b.frames;
  ++records_;
  last_sequence_ = std::max(last_sequence_, seq);
  if (key != 0) {
    latest_ = std::max(latest_, key);
    earliest_ = earliest_ == 0 ? key : std::min(earliest_, key);
  }
  if (fresh) fresh(seq, record);
}

bool TrailIndex::Refresh(std::string& error, const Visit& fresh) {
  // Opened again every time by its name, never through a link: a trail rotated away is let go.
  const int fd = platform::OpenSuiteFile(platform::kAuditTrailName, O_RDONLY);
  if (fd == -ENOENT) {
    Reset();
    return true;
  }
  if (fd < 0) {
    error = file_.string() + ": cannot be opened for reading: " + std::strerror(-fd) +
            (fd == -ELOOP ? " (a symbolic link is not followed)" : "");
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = file_.string() + ": not a file that can be read";
    ::close(fd);
    return false;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (fd_ < 0 || st.st_dev != dev_ || st.st_ino != ino_ || size < end_) Reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = size;
  // As large as what is new, up to a chunk: a refresh that finds a few frames reads a few.
  std::vector<std::uint8_t> buf(
      static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_ > end_ ? size_ - end_ : 0)));
  while (end_ + kFrame <= size_) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_ - end_));
    std::size_t got = 0;
    if (!ReadAt(fd_, buf.data(), want, end_, got, error)) {
      error = file_.string() + ": " + error;
      return false;
    }
    const bool more = end_ + got < size_;
    const std::uint64_t base = end_;
    const std::size_t reached =
        FramesIn(buf.data(), got, more, in_damage_, damaged_,
                 [&](std::size_t at, const std::uint8_t* f) { Take(base + at, f, fresh); });
    end_ = base + reached;
    if (!more || reached == 0) break;
  }
  return true;
}

bool TrailIndex::Scan(TimeKey from, TimeKey to, const Visit& visit, std::string& error) const {
  // The spools first, then the trail (as ReadAuditTrail reads them): a frame moved from a
  // spool into the trail in between is seen twice and visited once.
  std::vector<platform::SpooledFrame> spooled = platform::ReadAuditSpools(file_);
  std::set<std::uint64_t> in_spools;
  for (const auto& s : spooled) in_spools.insert(FrameKey(s.entry.sequence, s.crc));
  std::set<std::uint64_t> spooled_in_trail;
  RecentFrames recent(4096);
  std::vector<std::uint8_t> buf;
  bool go_on = true;
  for (const Block& b : blocks_) {
    if (!go_on) break;
    if (b.high < from || b.low > to || fd_ < 0) continue;
    const std::size_t n = static_cast<std::size_t>(b.end - b.begin);
    buf.resize(n);
    std::size_t got = 0;
    if (!ReadAt(fd_, buf.data(), n, b.begin, got, error)) {
      error = file_.string() + ": " + error;
      return false;
    }
    bool damage = false;
    std::size_t damaged = 0;
    FramesIn(buf.data(), got, false, damage, damaged, [&](std::size_t, const std::uint8_t* f) {
      if (!go_on) return;
      const std::uint64_t seq = frame::GetLe(f + frame::kSequenceAt, 8);
      const auto crc = static_cast<std::uint32_t>(frame::GetLe(f + frame::kCrcAt, 4));
      const std::uint8_t* record = f + frame::kRecordAt;
      const TimeKey key = BeginKey(record);
      if (key < from || key > to) return;
      if (!recent.Add(seq, crc)) return;
      if (!in_spools.empty() && in_spools.contains(FrameKey(seq, crc))) {
        spooled_in_trail.insert(FrameKey(seq, crc));
      }
      go_on = visit(seq, record);
    });
  }
  for (const auto& s : spooled) {
    if (!go_on) break;
    const std::uint64_t k = FrameKey(s.entry.sequence, s.crc);
    if (spooled_in_trail.contains(k)) continue;
    const TimeKey key = BeginKey(s.entry.record.data());
    if (key < from || key > to) continue;
    spooled_in_trail.insert(k);  // the same frame in two spools (taken over twice) is one
    go_on = visit(s.entry.sequence, s.entry.record.data());
  }
  return true;
}

}  // namespace sdoc::console
