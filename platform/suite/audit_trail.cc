#include "platform/suite/audit_trail.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/suite/path_map.h"
#include "platform/suite/suite_files.h"
#ifdef SDOC_WITH_POSTGRESQL
#include "platform/recman/pg_suite.h"
#endif

namespace sdoc::platform {

namespace {

// Frame layout, all numbers little-endian:
//   0..3     magic "SDAR"
//   4..11    sequence number
//   12..13   record length (325)
//   14..338  the audit record
//   339..343 zero
//   344..347 CRC-32 (IEEE) of bytes 0..343
//   348..351 "END\n"
constexpr std::uint8_t kMagic[4] = {'S', 'D', 'A', 'R'};
constexpr std::uint8_t kTrailer[4] = {'E', 'N', 'D', '\n'};
constexpr std::size_t kSequenceAt = 4;
constexpr std::size_t kLengthAt = 12;
constexpr std::size_t kRecordAt = 14;
constexpr std::size_t kCrcAt = 344;
constexpr std::size_t kTrailerAt = 348;
static_assert(kRecordAt + kAuditRecordSize <= kCrcAt);
static_assert(kTrailerAt + 4 == kAuditFrameSize);

// How often a long-lived writer checks that its file is still the one under the trail's name
// (removed or rotated away): a stat(2) at most this often keeps the hot path at one write.
constexpr long kRecheckNanos = 200'000'000;

// CRC-32 (IEEE 802.3, reflected) eight bytes at a time ("slicing by 8"): every request
// frames one record, and the byte-at-a-time loop was a sixth of a module request's cost.
struct CrcTables {
  std::uint32_t v[8][256];
  constexpr CrcTables() : v() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
      for (int t = 1; t < 8; ++t) v[t][i] = (v[t - 1][i] >> 8) ^ v[0][v[t - 1][i] & 0xFF];
    }
  }
};
constexpr CrcTables kCrc;

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  const auto& t = kCrc.v;
  for (; n >= 8; p += 8, n -= 8) {
    // Bytes read one by one: the same on every byte order, no unaligned loads.
    const std::uint32_t lo =
        c ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; ++p, --n) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void PutLe(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t GetLe(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool ValidFrame(const std::uint8_t* f) {
  return std::memcmp(f, kMagic, 4) == 0 && std::memcmp(f + kTrailerAt, kTrailer, 4) == 0 &&
         GetLe(f + kLengthAt, 2) == kAuditRecordSize && GetLe(f + kCrcAt, 4) == Crc32(f, kCrcAt);
}

long long MonotonicNanos() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// The writer of this process. Sequence numbers come from an 8-byte counter file beside the
// trail, mapped shared: every process appending to the same trail draws from it with one
// atomic add, so numbers are unique without a lock or an extra system call per record.
class Writer {
 public:
  int Append(std::span<const std::uint8_t, kAuditRecordSize> record) {
    std::lock_guard<std::mutex> lock(mu_);
    // An absolute SDOC_ROOT that names the root this descriptor was opened under costs a
    // string compare: no allocation and no system call on the path of every request.
    const char* env = std::getenv("SDOC_ROOT");
    const bool same_absolute = fd_ >= 0 && env != nullptr && env[0] == '/' && root_ == env;
    if (!same_absolute) {
      // Absolute, so that a relative SDOC_ROOT (or none: the current directory) is followed
      // when the process changes directory.
      std::error_code ec;
      std::filesystem::path root_path = DataRoot();
      if (root_path.is_relative()) root_path = std::filesystem::absolute(root_path, ec);
      const std::string root = root_path.string();
      if (fd_ < 0 || root != root_) {
        if (const int e = Reopen(root); e != 0) return e;
      }
    }
    if (Stale()) {
      if (const int e = Reopen(root_); e != 0) return e;
    }
    const std::uint64_t seq = std::atomic_ref<std::uint64_t>(*counter_).fetch_add(1) + 1;
    const auto frame = BuildAuditFrame(seq, record);
    if (const int e = WriteFrame(frame); e != 0) return e;
    // A trail removed (or replaced by a rename over its name) while this descriptor was open
    // would take this record with it unseen: the record goes again into the trail the name
    // shows now. One look at the link count; a removal after it took a stored record.
    if (Unlinked()) {
      if (const int e = Reopen(root_); e != 0) return e;
      return WriteFrame(frame);
    }
    return 0;
  }

  void Forget() {
    std::lock_guard<std::mutex> lock(mu_);
    CloseLocked();
  }

 private:
  // One write(2) of the whole frame: 0, or errno (the descriptor is then given up, so the
  // next record starts from a fresh one).
  int WriteFrame(const std::array<std::uint8_t, kAuditFrameSize>& frame) {
    const ssize_t n = ::write(fd_, frame.data(), frame.size());
    if (n == static_cast<ssize_t>(frame.size())) return 0;
    const int e = n < 0 ? (errno != 0 ? errno : EIO) : ENOSPC;
    CloseLocked();
    return e;
  }

  // Whether the open trail has lost its last name. statx(2) is asked for the link count
  // alone: a stat that reads the file's times makes the kernel (multigrain timestamps) give
  // the next write a fine-grained time, which dirties the inode on every append and more
  // than doubled the cost of a record. fstat(2) where statx is missing.
  bool Unlinked() {
#ifdef STATX_NLINK
    struct statx sx {};
    if (::statx(fd_, "", AT_EMPTY_PATH, STATX_NLINK, &sx) == 0) {
      if ((sx.stx_mask & STATX_NLINK) != 0) return sx.stx_nlink == 0;
    } else if (errno != ENOSYS && errno != EINVAL) {
      return false;  // as fstat failing: the record stays where it was written
    }
#endif
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
  }

  bool Stale() {
    const long long now = MonotonicNanos();
    if (now - last_check_ < kRecheckNanos) return false;
    last_check_ = now;
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return true;
    return st.st_dev != dev_ || st.st_ino != ino_;
  }

  int Reopen(std::string root) {  // a copy: CloseLocked clears root_
    CloseLocked();
    std::error_code ec;
    std::filesystem::create_directories(SuiteFolder(), ec);
    path_ = AuditTrailPath().string();
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errno != 0 ? errno : EIO;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      return e != 0 ? e : EIO;
    }
    std::uint64_t* counter = MapCounter(static_cast<std::uint64_t>(st.st_size));
    if (counter == nullptr) {
      const int e = errno != 0 ? errno : EIO;
      ::close(fd);
      return e;
    }
    fd_ = fd;
    counter_ = counter;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    root_ = root;
    last_check_ = MonotonicNanos();
    return 0;
  }

  // Maps the counter file, creating it when missing. The counter never falls behind the
  // number of frames the trail can hold (a counter file lost or reset by a power cut).
  std::uint64_t* MapCounter(std::uint64_t trail_size) {
    const std::string path = (SuiteFolder() / "audit.seq").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::uint64_t* counter = nullptr;
    if (::flock(fd, LOCK_EX) == 0) {
      // The counter's block is allocated before it is mapped: a store into a page that the
      // file system cannot back (a full disk) would kill the process with SIGBUS.
      const int allocated = ::posix_fallocate(fd, 0, 8);
      if (allocated != 0) errno = allocated;
      if (allocated == 0) {
        void* p = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
          counter = static_cast<std::uint64_t*>(p);
          const std::uint64_t floor = (trail_size + kAuditFrameSize - 1) / kAuditFrameSize;
          std::atomic_ref<std::uint64_t> value(*counter);
          std::uint64_t seen = value.load();
          while (seen < floor && !value.compare_exchange_weak(seen, floor)) {
          }
        }
      }
      ::flock(fd, LOCK_UN);
    }
    ::close(fd);  // the mapping stays valid without the descriptor
    return counter;
  }

  void CloseLocked() {
    if (fd_ >= 0) ::close(fd_);
    if (counter_ != nullptr) ::munmap(counter_, 8);
    fd_ = -1;
    counter_ = nullptr;
    root_.clear();
  }

  std::mutex mu_;
  int fd_ = -1;
  std::uint64_t* counter_ = nullptr;
  std::string root_;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  long long last_check_ = 0;
};

Writer& TheWriter() {
  static Writer* writer = new Writer;  // never destroyed: AUDFILE may run during exit
  return *writer;
}

}  // namespace

std::array<std::uint8_t, kAuditFrameSize> BuildAuditFrame(
    std::uint64_t sequence, std::span<const std::uint8_t, kAuditRecordSize> record) {
  std::array<std::uint8_t, kAuditFrameSize> f{};
  std::memcpy(f.data(), kMagic, 4);
  PutLe(f.data() + kSequenceAt, sequence, 8);
  PutLe(f.data() + kLengthAt, kAuditRecordSize, 2);
  std::memcpy(f.data() + kRecordAt, record.data(), kAuditRecordSize);
  PutLe(f.data() + kCrcAt, Crc32(f.data(), kCrcAt), 4);
  std::memcpy(f.data() + kTrailerAt, kTrailer, 4);
  return f;
}

int AppendAuditRecord(std::span<const std::uint8_t, kAuditRecordSize> record) {
#ifdef SDOC_WITH_POSTGRESQL
  if (const auto server = pg::ServerRootNow()) return pg::AppendAuditRecord(*server, record);
#endif
  return TheWriter().Append(record);
}

void ForgetAuditWriter() { TheWriter().Forget(); }

AuditTrailRead ReadAuditTrail() {
#ifdef SDOC_WITH_POSTGRESQL
  if (const auto server = pg::ServerRootNow()) {
    AuditTrailRead out;
    std::vector<pg::AuditRow> rows;
    out.ok = pg::ReadAuditRows(*server, rows, out.error);
    for (const pg::AuditRow& row : rows) {
      if (row.record.size() != kAuditRecordSize) {
        ++out.damaged_frames;
        continue;
      }
      AuditTrailEntry e;
      e.sequence = row.sequence;
      std::copy(row.record.begin(), row.record.end(), e.record.begin());
      out.entries.push_back(e);
    }
    return out;
  }
#endif
  return ReadAuditTrail(AuditTrailPath());
}

AuditTrailRead ReadAuditTrail(const std::filesystem::path& file) {
  AuditTrailRead out;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    out.ok = !ec;
    if (ec) out.error = file.string() + ": " + ec.message();
    return out;
  }
  // Plain read(2): a stream's read error would come out as an exception (a folder in the
  // trail's place, an I/O error), and the reader must answer, not stop its caller.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.error = file.string() + ": cannot be opened for reading: " + std::strerror(errno);
    return out;
  }
  struct stat st {};
  std::string bytes;
  int failure = 0;
  if (::fstat(fd, &st) != 0) {
    failure = errno;
  } else if (!S_ISREG(st.st_mode)) {
    failure = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else {
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        bytes.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        failure = errno;
        break;
      }
    }
  }
  ::close(fd);
  if (failure != 0) {
    out.error = file.string() + ": " + std::strerror(failure);
    return out;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t pos = 0;
  while (pos + kAuditFrameSize <= size) {
    if (ValidFrame(data + pos)) {
      AuditTrailEntry e;
      e.sequence = GetLe(data + pos + kSequenceAt, 8);
      std::memcpy(e.record.data(), data + pos + kRecordAt, kAuditRecordSize);
      out.entries.push_back(e);
      pos += kAuditFrameSize;
      continue;
    }
    // Damaged bytes: find the next intact frame, if any.
    std::size_t next = pos + 1;
    while (next + kAuditFrameSize <= size &&
           !(data[next] == kMagic[0] && ValidFrame(data + next))) {
      ++next;
    }
    if (next + kAuditFrameSize > size) break;  // nothing intact follows: a torn tail
    ++out.damaged_frames;
    pos = next;
  }
  out.torn_tail_bytes = size - pos;
  out.ok = true;
  return out;
}

}  // namespace sdoc::platform
