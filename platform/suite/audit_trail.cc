#include "platform/suite/audit_trail.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <new>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/host/host.h"
#include "platform/recman/backend.h"
#include "platform/recman/store.h"
#include "platform/recman/suite_tables.h"
#include "platform/suite/audit_frame.h"
#include "platform/suite/audit_root.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"

namespace sdoc::platform {

namespace {

// The frame format, shared with the Windows writer (audit_frame.h).
using audit_frame::GetLe;
using audit_frame::kCrcAt;
using audit_frame::kRecordAt;
using audit_frame::kSequenceAt;
using audit_frame::MakeFrame;
using audit_frame::ScanFrames;
using audit_frame::ValidFrame;

// How often a long-lived writer checks that its file is still the one under the trail's name
// (removed or rotated away): a stat(2) at most this often keeps the hot path at one write.
constexpr long kRecheckNanos = 200'000'000;

long long MonotonicNanos() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// The spools of the writers (see Writer): a 64-byte header (magic, then the number of
// frames waiting, 8 bytes little-endian), then room for kSpoolSlots frames.
constexpr char kSpoolFolder[] = "spool";
constexpr char kSpoolSuffix[] = ".spool";
constexpr std::uint8_t kSpoolMagic[8] = {'S', 'D', 'S', 'P', 'O', 'O', 'L', '1'};
constexpr std::size_t kSpoolCountAt = 8;
constexpr std::size_t kSpoolHeader = 64;
constexpr std::size_t kSpoolSlots = 64;
constexpr std::size_t kSpoolSize = kSpoolHeader + kSpoolSlots * kAuditFrameSize;
// How long a waiting record may wait for a request of its process to move it into the trail.
constexpr long long kBatchNanos = 200'000'000;

bool SpoolFrames(int fd, std::vector<std::uint8_t>& frames);

// The writer of this process. Sequence numbers come from an 8-byte counter file beside the
// trail, mapped shared: every process appending to the same trail draws from it with one
// atomic add, so numbers are unique without a lock or an extra system call per record.
//
// A record is acknowledged once it is in this process's spool: a small file of its own under
// _sdoc/spool/, mapped shared. A store into a shared mapping is in the kernel's page cache as
// soon as it is made, so the record survives the end of the process (kill -9 included) as a
// written one does, at no system call. The spool goes into the trail with one write(2) and one
// look at the trail's link count per batch: when it is full, when its oldest record has waited
// kBatchNanos by the next request, when the writer is let go (cancel, exit, another data
// root), and before this process reads the trail. A spool whose owner died is taken over by
// the next writer that opens the trail (the owner holds an flock on it while it lives), and
// readers read the spools too, so nothing acknowledged is ever missing from what they show.
// A removed or replaced trail takes only records already in it: the spool is not the trail.
// Everything the writer opens, reopens or removes is below the root it was opened under
// (root_, absolute), never below whatever SDOC_ROOT or the current directory names by then:
// a batch written again after the trail went, a flush at exit after SDOC_ROOT was unset, or
// the flush before another root is taken up carries the records of that root, and they
// belong in its trail alone.
class Writer {
 public:
  // `env`: SDOC_ROOT as the caller read it for this record (null when unset).
  int Append(std::span<const std::uint8_t, kAuditRecordSize> record, const char* env) {
    std::lock_guard<std::mutex> lock(mu_);
    // The root is resolved once for each value SDOC_ROOT takes (audit_root.h).
    if (root_.empty() || !taken_.Is(env)) {
      const std::string root = audit_root::Resolve().string();
      if (root_.empty() || root != root_) {
        CloseLocked();  // the records of the previous root go into its own trail first
        if (const int e = Open(root); e != 0) return e;
      }
      taken_.Take(env);
    }
    if (fd_ < 0 || Stale()) {
      if (const int e = OpenTrail(); e != 0) return e;
    }
    if (pending_ == kSpoolSlots) {
      if (const int e = Flush(); e != 0) return e;  // no room: the record is not stored
    }
    const std::uint64_t seq = std::atomic_ref<std::uint64_t>(*counter_).fetch_add(1) + 1;
    const auto frame = BuildAuditFrame(seq, record);
    if (spool_ == nullptr) return WriteDirect(frame);
    std::memcpy(Slot(pending_), frame.data(), frame.size());
    SetPending(pending_ + 1);
    if (full_) {
      // SDOC_SYNC=full: the record is on the disk before it is answered. The spool's pages
      // would otherwise reach the disk whenever the kernel writes them, in any order.
      if (::msync(spool_, kSpoolHeader + pending_ * kAuditFrameSize, MS_SYNC) != 0) {
        return errno != 0 ? errno : EIO;
      }
    } else if (pending_ == 1) {
      flush_wanted_.notify_one();
    }
    const long long now = MonotonicNanos();
    if (pending_ == 1) {
      pending_since_ = now;
    } else if (now - pending_since_ >= kBatchNanos) {
      (void)Flush();  // stored either way: a batch that cannot go yet waits in the spool
    }
    return 0;
  }

  void Forget() {
    std::lock_guard<std::mutex> lock(mu_);
    CloseLocked();
  }

  // Whether SDOC_ROOT's value `env` is the one this writer has taken, as a folder root.
  bool Taken(const char* env) {
    std::lock_guard<std::mutex> lock(mu_);
    return !root_.empty() && taken_.Is(env);
  }

  // Puts this process's waiting records into the trail (before it reads the trail itself).
  void FlushNow() {
    std::lock_guard<std::mutex> lock(mu_);
    if (spool_ != nullptr && pending_ != 0 && (fd_ >= 0 || OpenTrail() == 0)) (void)Flush();
  }

  // fork(2): the child holds a copy of this writer, whose spool is the parent's. Held across
  // the fork, so the child never inherits a locked writer, and given up in the child without
  // a flush (the records are the parent's).
  void BeforeFork() { mu_.lock(); }
  void AfterForkInParent() { mu_.unlock(); }
  void AfterForkInChild() {
    if (spool_ != nullptr) ::munmap(spool_, kSpoolSize);
    if (spool_fd_ >= 0) ::close(spool_fd_);  // the parent's flock stays: it is the parent's
    if (fd_ >= 0) ::close(fd_);
    if (counter_ != nullptr) ::munmap(counter_, 8);
    spool_ = nullptr;
    spool_fd_ = fd_ = -1;
    counter_ = nullptr;
    pending_ = 0;
    root_.clear();
    unsynced_ = false;
    flusher_pid_ = 0;  // threads do not survive a fork: the child starts its own
    new (&flush_wanted_) std::condition_variable();
    mu_.unlock();
  }

 private:
  std::uint8_t* Slot(std::size_t i) { return spool_ + kSpoolHeader + i * kAuditFrameSize; }
  std::filesystem::path Suite() const { return std::filesystem::path(root_) / kSuiteFolder; }
  void SetPending(std::size_t n) {
    pending_ = n;
    // After the frames it counts: a reader of the spool never counts a frame not yet there.
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(spool_ + kSpoolCountAt))
        .store(n, std::memory_order_release);
  }

  // One write(2) of the waiting frames, then the removal check: 0, or errno (the trail's
  // descriptor is then given up; the frames stay in the spool for the next batch).
  // `reopen` false (the flusher): a trail that went is not made again here, and the batch
  // stays in the spool for the next request or the end of the process to take where it goes
  // (the flusher never makes a file or folder that a program or an operator has removed).
  int Flush(bool reopen = true) {
    if (pending_ == 0) return 0;
    if (const int e = WriteAll(Slot(0), pending_ * kAuditFrameSize); e != 0) return e;
    // A trail removed (or replaced by a rename over its name) while this descriptor was open
    // would take the batch with it unseen: it goes again into the trail the name shows now.
    if (Unlinked()) {
      if (!reopen) {
        trail_gone_ = true;
        return ENOENT;
      }
      if (const int e = OpenTrail(); e != 0) return e;
      if (const int e = WriteAll(Slot(0), pending_ * kAuditFrameSize); e != 0) return e;
    }
    // The spool lets the frames go only once the trail holds them as durably as the spool
    // did: with full, synced; otherwise the flusher syncs the trail within a moment.
    if (full_ && ::fdatasync(fd_) != 0) return errno != 0 ? errno : EIO;
    if (!full_) {
      unsynced_ = true;
      flush_wanted_.notify_one();
    }
    SetPending(0);
    return 0;
  }

  int WriteAll(const std::uint8_t* p, std::size_t n) {
    const ssize_t w = ::write(fd_, p, n);
    if (w == static_cast<ssize_t>(n)) return 0;
    const int e = w < 0 ? (errno != 0 ? errno : EIO) : ENOSPC;  // a short write: a full disk
    ::close(fd_);
    fd_ = -1;
    return e;
  }

  // Whether the open trail has lost its last name. statx(2) is asked for the link count
  // alone: a stat that reads the file's times makes the kernel (multigrain timestamps) give
  // the next write a fine-grained time, which dirties the inode on every append.
  // fstat(2) where statx is missing.
  bool Unlinked() {
#ifdef STATX_NLINK
    struct statx sx {};
    if (::statx(fd_, "", AT_EMPTY_PATH, STATX_NLINK, &sx) == 0) {
      if ((sx.stx_mask & STATX_NLINK) != 0) return sx.stx_nlink == 0;
    } else if (errno != ENOSYS && errno != EINVAL) {
      return false;  // as fstat failing: the batch stays where it was written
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
    if (::lstat(path_.c_str(), &st) != 0) return true;
    return st.st_dev != dev_ || st.st_ino != ino_;
  }

  // The trail, the counter and this process's spool under `root`.
  int Open(const std::string& root) {
    root_ = root;
    const recman::Durability d = recman::DurabilityFromEnvironment();
    full_ = d == recman::Durability::kFull;
    sync_ = d != recman::Durability::kOff;
    StartFlusher();
    if (const int e = OpenTrail(); e != 0) {
      root_.clear();
      return e;
    }
    // Without a spool (its folder cannot be made or written, or is a link), every record is
    // written on its own, as a batch of one.
    if (SpoolFolderIsReal(true)) (void)OpenSpool();
    return 0;
  }

  // The spool folder, made when missing with `create`, is a real folder in the suite's folder
  // (never a link, which would carry the spools and their removal anywhere).
  bool SpoolFolderIsReal(bool create) {
    const int fd = OpenSuiteFolderIn(root_, kSpoolFolder, create);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  int WriteDirect(const std::array<std::uint8_t, kAuditFrameSize>& frame) {
    if (const int e = WriteAll(frame.data(), frame.size()); e != 0) return e;
    if (Unlinked()) {
      if (const int e = OpenTrail(); e != 0) return e;
      if (const int e = WriteAll(frame.data(), frame.size()); e != 0) return e;
    }
    if (full_ && ::fdatasync(fd_) != 0) return errno != 0 ? errno : EIO;
    if (!full_) unsynced_ = true;
    return 0;
  }

  // (Re)opens the trail under its name in root_ (made again, with the folders, when it was
  // removed), maps the counter (once), and takes over the spools of writers that died.
  int OpenTrail() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_ = (Suite() / kAuditTrailName).string();
    // Never through a link (the trail's or the folder's): ELOOP, and nothing outside is touched.
    // A root that does not exist is not made for a new record (DataRootExists); records that
    // wait in the spool were answered, and go into their root's trail, made again with its
    // folders, also when the root was removed meanwhile.
    trail_gone_ = false;
    const int fd = OpenSuiteFileIn(root_, kAuditTrailName, O_RDWR | O_APPEND | O_CREAT, 0644,
                                   pending_ != 0);
    if (fd < 0) return -fd;
    // Every writer holds a shared flock on the trail while it has it open, so that one which
    // finds itself alone may cut off a torn tail (CutTornTail) and number on from the last
    // whole frame (NumberOnFrom), the flock held exclusively meanwhile.
    const bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    bool cut = false;
    const std::uint64_t last = alone ? CutTornTail(fd, cut) : 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      return e != 0 ? e : EIO;
    }
    if (counter_ == nullptr) {
      counter_ = MapCounter(static_cast<std::uint64_t>(st.st_size));
      if (counter_ == nullptr) {
        const int e = errno != 0 ? errno : EIO;
        ::close(fd);
        return e;
      }
    }
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    last_check_ = MonotonicNanos();
    if (alone) {
      // Alone with the trail: a dead writer's records go in now, and what a crash took is
      // found and written down before anybody appends after it.
      const std::uint64_t drawn = std::atomic_ref<std::uint64_t>(*counter_).load();
      drained_.clear();
      TakeOverOrphans();
      std::uint64_t top = last;
      for (std::uint64_t n : drained_) top = std::max(top, n);
      if (cut || !drained_.empty() || drawn > top) NoteWhatACrashTook(std::max(drawn, top));
      NumberOnFrom(top, static_cast<std::uint64_t>(st.st_size) / kAuditFrameSize);
    }
    if (::flock(fd, LOCK_SH) != 0) {
      const int e = errno;
      ::close(fd);
      fd_ = -1;
      return e != 0 ? e : EIO;
    }
    if (!alone) TakeOverOrphans();
    return 0;
  }

  // After a crash (a torn tail was cut, a dead writer's spool taken over, or numbers drawn
  // that no frame holds): the numbers up to `drawn` that are in neither the trail's last
  // stretch nor the spools taken over were lost with the pages that never reached the disk.
  // Where some are, their range goes into `_sdoc/audit.cuts` (synced), so that verify tells
  // them from records lost otherwise, also once records follow them.
  void NoteWhatACrashTook(std::uint64_t drawn) {
    constexpr std::size_t kWindow = 1 << 20;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return;
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::size_t window = std::min(size, kWindow);
    std::vector<std::uint8_t> tail(window);
    if (window != 0 &&
        ::pread(fd_, tail.data(), window, static_cast<off_t>(size - window)) !=
            static_cast<ssize_t>(window)) {
      return;
    }
    std::set<std::uint64_t> present(drained_.begin(), drained_.end());
    std::uint64_t lowest = UINT64_MAX;
    std::size_t damaged = 0;
    // The window may begin inside a frame: from its first whole frame on.
    std::size_t from = 0;
    while (from + kAuditFrameSize <= window && !ValidFrame(tail.data() + from)) ++from;
    (void)ScanFrames(
        tail.data() + from, window - from,
        [&](const std::uint8_t* f) {
          const std::uint64_t n = GetLe(f + kSequenceAt, 8);
          present.insert(n);
          lowest = std::min(lowest, n);
        },
        damaged);
    const std::uint64_t first = window == size || lowest == UINT64_MAX ? 0 : lowest;
    std::uint64_t there = 0;
    for (auto it = present.upper_bound(first); it != present.end() && *it <= drawn; ++it) ++there;
    if (drawn <= first || there == drawn - first) return;  // nothing missing
    const int fd = OpenSuiteFileIn(root_, kAuditCutsName, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return;
    const std::string line = std::to_string(first) + " " + std::to_string(drawn) + "\n";
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      (void)::fdatasync(fd);
    }
    ::close(fd);
  }

  // A crash (a power cut) during an append leaves the trail ending in a torn tail after its
  // last whole frame: the start of a frame cut short, or zeros where the file system had
  // already made the file longer. Frames appended after it would leave a damaged stretch
  // inside the trail, which no reader can tell from damage, so the first writer to open the
  // trail afterwards cuts the tail off and the trail goes on after its last whole frame. Only
  // a writer that holds the trail's flock exclusively does it: a batch that a living writer
  // is appending looks like a torn tail until its write ends, and every living writer holds
  // the flock shared. Cutting loses nothing that a reader could read (a torn frame fails its
  // check); records that survived the crash in a dead writer's spool go into the trail right
  // after (TakeOverOrphans). A tail longer than two full batches is left as it is: readers
  // pass it over, and verify reports it.
  // The answer is the highest sequence number among the whole frames near the end (0 when
  // there are none), for NumberOnFrom.
  static std::uint64_t CutTornTail(int fd, bool& cut) {
    constexpr std::size_t kTailWindow = 2 * kSpoolSlots * kAuditFrameSize;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return 0;
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::size_t window = std::min(size, kTailWindow);
    std::vector<std::uint8_t> tail(window);
    const off_t from = static_cast<off_t>(size - window);
    if (::pread(fd, tail.data(), window, from) != static_cast<ssize_t>(window)) return 0;
    std::size_t end = audit_frame::EndOfLastFrame(tail.data(), window);
    if (end == audit_frame::kNoFrame) {
      if (window != size) return 0;
      end = 0;  // not one whole frame: the first batch was cut short
    }
    if (end != window && ::ftruncate(fd, from + static_cast<off_t>(end)) != 0) return 0;
    cut = end != window;
    std::uint64_t highest = 0;
    std::size_t damaged = 0;
    (void)ScanFrames(
        tail.data(), end,
        [&](const std::uint8_t* f) { highest = std::max(highest, GetLe(f + kSequenceAt, 8)); },
        damaged);
    return highest;
  }

  // The numbers that a crash took with the trail's tail (drawn from the counter, which is a
  // shared mapping and survives more often than the trail's last pages) would leave a gap in
  // the trail once the next records come: the first writer after the crash numbers on from
  // the trail's last whole frame instead. Only a writer alone with the trail (its flock held
  // exclusively) and with no spool but its own, empty, beside it: every living writer with a
  // spool has its spool there, and any of them, or a dead writer's spool still to be taken
  // over, may hold numbers drawn past the trail's end that are not lost. Never below the
  // trail's frame count, as MapCounter.
  void NumberOnFrom(std::uint64_t last, std::uint64_t frames) {
    std::atomic_ref<std::uint64_t> value(*counter_);
    std::uint64_t seen = value.load();
    // Never below a number that is there: a counter whose page a power cut took back would
    // give numbers out twice.
    while (seen < last && !value.compare_exchange_weak(seen, last)) {
    }
    if (last == 0 || pending_ != 0 || OtherSpools()) return;
    const std::uint64_t floor = std::max(last, frames);
    seen = value.load();
    while (seen > floor && !value.compare_exchange_weak(seen, floor)) {
    }
  }

  // Whether the spools' folder holds a spool (or one being made) other than this writer's.
  bool OtherSpools() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(Suite() / kSpoolFolder, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->path().string() != spool_path_) return true;
    }
    return false;
  }

  // A new spool: made under a hidden name, locked, its space allocated (a store into a page
  // that the file system cannot back would kill the process with SIGBUS), and only then given
  // its name, so that no other process ever takes it for a dead writer's.
  int OpenSpool() {
    static std::atomic<unsigned> made{0};
    const std::filesystem::path folder = Suite() / kSpoolFolder;
    char name[64];
    std::snprintf(name, sizeof name, "%ld-%llx-%u", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(MonotonicNanos()), made.fetch_add(1));
    const std::string hidden = (folder / (std::string(".") + name)).string();
    const std::string final_path = (folder / (std::string(name) + kSpoolSuffix)).string();
    const int fd = ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno != 0 ? errno : EIO;
    int e = ::flock(fd, LOCK_EX) == 0 ? 0 : errno;
    if (e == 0) e = ::posix_fallocate(fd, 0, kSpoolSize);
    void* p = MAP_FAILED;
    if (e == 0) {
      p = ::mmap(nullptr, kSpoolSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p == MAP_FAILED) e = errno != 0 ? errno : EIO;
    }
    if (e == 0) {
      std::memcpy(p, kSpoolMagic, sizeof kSpoolMagic);
      // Unless SDOC_SYNC=off, the spool is on the disk under its name before it holds a
      // record: a power cut then leaves it for the next writer to take over (its blocks and
      // magic synced first, its name with its folder).
      if (sync_ && ::fsync(fd) != 0) e = errno != 0 ? errno : EIO;
      if (e == 0 && ::rename(hidden.c_str(), final_path.c_str()) != 0) e = errno != 0 ? errno : EIO;
      if (e == 0 && sync_) SyncFolder(folder);
    }
    if (e != 0) {
      if (p != MAP_FAILED) ::munmap(p, kSpoolSize);
      ::unlink(hidden.c_str());
      ::close(fd);
      return e;
    }
    spool_fd_ = fd;
    spool_ = static_cast<std::uint8_t*>(p);
    spool_path_ = final_path;
    pending_ = 0;
    static std::once_flag hooks;
    std::call_once(hooks, [] {
      std::atexit([] { ForgetAuditWriter(); });
      ::pthread_atfork([] { TheWriterHooks().BeforeFork(); },
                       [] { TheWriterHooks().AfterForkInParent(); },
                       [] { TheWriterHooks().AfterForkInChild(); });
    });
    return 0;
  }

  // Spools that no living writer holds: their frames go into the trail, then the spool goes.
  // Another process may take over the same spool at the same time: whoever holds its lock
  // first empties it, and one found emptied or gone is passed over.
  void TakeOverOrphans() {
    if (!SpoolFolderIsReal(false)) return;
    const std::filesystem::path folder = Suite() / kSpoolFolder;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string path = it->path().string();
      const std::string leaf = it->path().filename().string();
      const bool spool = leaf.size() > std::strlen(kSpoolSuffix) &&
                         leaf.compare(leaf.size() - std::strlen(kSpoolSuffix), std::string::npos,
                                      kSpoolSuffix) == 0;
      // Hidden names are spools being made (or whose maker died before naming them): empty.
      if (path == spool_path_ || !spool || leaf[0] == '.') continue;
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) continue;
      struct stat by_fd {
      }, by_name{};
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &by_fd) == 0 &&
          ::lstat(path.c_str(), &by_name) == 0 && by_fd.st_ino == by_name.st_ino &&
          by_fd.st_dev == by_name.st_dev) {
        if (Drain(fd)) ::unlink(path.c_str());
      }
      ::close(fd);
    }
  }

  // Writes a dead writer's waiting frames into the trail: true when the spool may go.
  bool Drain(int fd) {
    std::vector<std::uint8_t> frames;
    if (!SpoolFrames(fd, frames)) return true;  // not a spool, or nothing in it
    // Into the trail as it is open now; a failure leaves the spool for a later writer (and the
    // trail's descriptor as it was: this writer's own batches do not depend on it).
    if (!frames.empty() &&
        ::write(fd_, frames.data(), frames.size()) != static_cast<ssize_t>(frames.size())) {
      return false;
    }
    if (!frames.empty() && Unlinked()) return false;  // the trail went meanwhile: again later
    if (!frames.empty() && sync_ && ::fdatasync(fd_) != 0) return false;
    for (std::size_t at = 0; at + kAuditFrameSize <= frames.size(); at += kAuditFrameSize) {
      drained_.push_back(GetLe(frames.data() + at + kSequenceAt, 8));
    }
    const std::uint8_t zero[8] = {};
    return ::pwrite(fd, zero, sizeof zero, kSpoolCountAt) == static_cast<ssize_t>(sizeof zero);
  }

  // Maps the counter file, creating it when missing. The counter never falls behind the
  // number of frames the trail can hold (a counter file lost or reset by a power cut).
  std::uint64_t* MapCounter(std::uint64_t trail_size) {
    const int fd = OpenSuiteFileIn(root_, kAuditCounterName, O_RDWR | O_CREAT);
    if (fd < 0) {
      errno = -fd;
      return nullptr;
    }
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

  // Lets everything go; waiting records go into the trail first. A spool that keeps records
  // it could not write (a full disk) stays behind, for the next writer to take over.
  void CloseLocked() {
    if (spool_ != nullptr && pending_ != 0 && (fd_ >= 0 || OpenTrail() == 0)) (void)Flush();
    if (spool_ != nullptr) {
      if (pending_ == 0) ::unlink(spool_path_.c_str());
      ::munmap(spool_, kSpoolSize);
    }
    if (spool_fd_ >= 0) ::close(spool_fd_);
    if (fd_ >= 0) ::close(fd_);
    if (counter_ != nullptr) ::munmap(counter_, 8);
    spool_ = nullptr;
    spool_fd_ = fd_ = -1;
    counter_ = nullptr;
    pending_ = 0;
    spool_path_.clear();
    root_.clear();
  }

  // The flusher: a thread of the process that moves waiting records into the trail within
  // a tenth of a second, also while the process makes no request, and syncs the trail after
  // its appends (unless SDOC_SYNC=off), outside the lock. A power cut thus takes at most about
  // the last half second of answered records with normal, as it may take data.
  void StartFlusher() {
    if (flusher_pid_ == ProcessId()) return;
    flusher_pid_ = ProcessId();
    std::thread([this] { FlusherLoop(); }).detach();
  }
  void FlusherLoop() {
    std::unique_lock<std::mutex> lock(mu_);
    const long me = ProcessId();
    for (;;) {
      flush_wanted_.wait(lock, [&] { return (spool_ != nullptr && pending_ != 0) || unsynced_; });
      flush_wanted_.wait_for(lock, std::chrono::milliseconds(100));
      if (flusher_pid_ != me) return;
      // Records go once they have waited a tenth of a second, as a request would move them
      // after 200 ms: a batch is not broken up for a record that just came.
      if (spool_ != nullptr && pending_ != 0 &&
          MonotonicNanos() - pending_since_ >= kBatchNanos / 2 && fd_ >= 0 && !trail_gone_ && !Stale()) {
        (void)Flush(false);
      }
      if (!unsynced_) continue;
      unsynced_ = false;
      if (!sync_ || fd_ < 0) continue;
      const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) continue;
      lock.unlock();
      (void)::fdatasync(fd);
      ::close(fd);
      lock.lock();
    }
  }

  static Writer& TheWriterHooks();

  std::mutex mu_;
  int fd_ = -1;
  std::uint64_t* counter_ = nullptr;
  std::string root_;
  audit_root::TakenValue taken_;  // the value of SDOC_ROOT that root_ was taken from
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  long long last_check_ = 0;
  int spool_fd_ = -1;
  std::uint8_t* spool_ = nullptr;
  std::string spool_path_;
  std::size_t pending_ = 0;
  long long pending_since_ = 0;
  bool full_ = false;      // SDOC_SYNC=full: every record synced before it is answered
  bool sync_ = true;       // not SDOC_SYNC=off
  bool unsynced_ = false;  // the trail has appends that no sync has covered yet
  bool trail_gone_ = false;  // the flusher found the open trail removed: left to requests
  std::vector<std::uint64_t> drained_;  // numbers taken over from dead writers' spools
  std::condition_variable flush_wanted_;
  long flusher_pid_ = 0;   // the process whose flusher runs
};

Writer& TheWriter() {
  static Writer* writer = new Writer;  // never destroyed: AUDFILE may run during exit
  return *writer;
}
Writer& Writer::TheWriterHooks() { return TheWriter(); }

// The frames waiting in the spool open at `fd`, whole and intact, in their order; false when
// it is not a spool.
bool SpoolFrames(int fd, std::vector<std::uint8_t>& frames) {
  std::vector<std::uint8_t> bytes(kSpoolSize);
  const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
  if (n < static_cast<ssize_t>(kSpoolHeader) ||
      std::memcmp(bytes.data(), kSpoolMagic, sizeof kSpoolMagic) != 0) {
    return false;
  }
  const std::uint64_t count =
      std::min<std::uint64_t>(GetLe(bytes.data() + kSpoolCountAt, 8), kSpoolSlots);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = kSpoolHeader + i * kAuditFrameSize;
    if (at + kAuditFrameSize > static_cast<std::size_t>(n)) break;
    if (ValidFrame(bytes.data() + at)) {
      frames.insert(frames.end(), bytes.begin() + at, bytes.begin() + at + kAuditFrameSize);
    }
  }
  return true;
}

// The whole of `file` into `bytes`, with plain read(2): a stream's read error would come out
// as an exception (a folder in the trail's place, an I/O error), and the reader must answer,
// not stop its caller.
bool ReadWhole(const std::filesystem::path& file, std::string& bytes, std::string& error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = file.string() + ": cannot be opened for reading: " + std::strerror(errno);
    return false;
  }
  struct stat st {};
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
    error = file.string() + ": " + std::strerror(failure);
    return false;
  }
  return true;
}

}  // namespace

std::array<std::uint8_t, kAuditFrameSize> BuildAuditFrame(
    std::uint64_t sequence, std::span<const std::uint8_t, kAuditRecordSize> record) {
  return MakeFrame(sequence, record);
}

int AppendAuditRecord(std::span<const std::uint8_t, kAuditRecordSize> record) {
  // An absolute folder is never a connection string: every request of the module comes
  // here, and telling the two apart otherwise compares the root with all of libpq's keywords.
  // A value the writer has already taken as a folder needs no second look either.
  const char* root = std::getenv("SDOC_ROOT");
  if (root != nullptr && root[0] != '/' && !TheWriter().Taken(root)) {
    if (recman::SuiteTables* tables = recman::SuiteTablesOfRoot()) {
      return tables->AppendAuditRecord(record);
    }
  }
  return TheWriter().Append(record, root);
}

void ForgetAuditWriter() { TheWriter().Forget(); }

AuditTrailRead ReadAuditTrail() {
  if (recman::SuiteTables* tables = recman::SuiteTablesOfRoot()) {
    AuditTrailRead out;
    std::vector<recman::AuditRow> rows;
    out.ok = tables->ReadAuditRows(rows, out.error);
    for (const recman::AuditRow& row : rows) {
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
  TheWriter().FlushNow();  // this process's own records are in the file it reads
  // The suite's own trail: a link in its place, or in the folder's, is refused, not followed.
  if (const int fd = OpenSuiteFile(kAuditTrailName, O_RDONLY); fd >= 0) {
    ::close(fd);
  } else if (fd != -ENOENT) {
    AuditTrailRead out;
    out.error = AuditTrailPath().string() +
                ": cannot be opened for reading: " + std::strerror(-fd) +
                (fd == -ELOOP ? " (a symbolic link is not followed)" : "");
    return out;
  }
  return ReadAuditTrail(AuditTrailPath());
}

namespace {

// The frames waiting in every spool beside the trail at `file`, one after the other.
std::vector<std::uint8_t> WaitingFrames(const std::filesystem::path& file,
                                        std::size_t* orphans = nullptr) {
  std::vector<std::uint8_t> waiting;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(file.parent_path() / kSpoolFolder, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string leaf = it->path().filename().string();
    if (leaf.empty() || leaf[0] == '.') continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    (void)SpoolFrames(fd, waiting);
    // A living writer holds its spool's flock: one that is free is a dead writer's.
    if (orphans != nullptr && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ++*orphans;
      ::flock(fd, LOCK_UN);
    }
    ::close(fd);
  }
  return waiting;
}

}  // namespace

std::vector<SpooledFrame> ReadAuditSpools(const std::filesystem::path& file) {
  const std::vector<std::uint8_t> waiting = WaitingFrames(file);
  std::vector<SpooledFrame> out;
  for (std::size_t at = 0; at + kAuditFrameSize <= waiting.size(); at += kAuditFrameSize) {
    const std::uint8_t* f = waiting.data() + at;
    SpooledFrame s;
    s.entry.sequence = GetLe(f + kSequenceAt, 8);
    s.crc = static_cast<std::uint32_t>(GetLe(f + kCrcAt, 4));
    std::memcpy(s.entry.record.data(), f + kRecordAt, kAuditRecordSize);
    out.push_back(s);
  }
  return out;
}

AuditTrailRead ReadAuditTrail(const std::filesystem::path& file) {
  AuditTrailRead out;
  // The spools first, then the trail: a frame that a writer moves from its spool into the
  // trail in between is then seen twice, never missed, and read once.
  const std::vector<std::uint8_t> waiting = WaitingFrames(file, &out.orphan_spools);
  std::error_code ec;
  std::string bytes;
  if (std::filesystem::exists(file, ec)) {
    if (!ReadWhole(file, bytes, out.error)) return out;
  } else if (ec) {
    out.error = file.string() + ": " + ec.message();
    return out;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  AuditTrailRead read =
      AuditTrailOfBytes(std::span<const std::uint8_t>(data, bytes.size()), waiting);
  read.orphan_spools = out.orphan_spools;
  return read;
}

}  // namespace sdoc::platform
