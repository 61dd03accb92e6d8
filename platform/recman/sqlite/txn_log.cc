#include "platform/recman/sqlite/txn_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <share.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <system_error>

#include "platform/base/cat.h"
#include "platform/recman/record_sum.h"
#include "platform/recman/transaction.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"

namespace sdoc::recman {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[8] = {'s', 'd', 'o', 'c', 'T', 'X', 'N', '1'};
constexpr std::uint8_t kMarkPresent = 1;  // the file has it when the record there has `version`
constexpr std::uint8_t kMarkGone = 2;     // ... when the record there no longer has `version`

std::atomic<std::uint64_t> log_counter{0};

// ---- the system's part: files that a dead process no longer holds ------------------------

#ifdef _WIN32
int Pid() { return _getpid(); }
// Open and denied to everybody else: the log's holder is alive while it has it open.
int CreateHeld(const fs::path& path) {
  int fd = -1;
  if (_wsopen_s(&fd, path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _SH_DENYRW,
                _S_IREAD | _S_IWRITE) != 0) {
    return -1;
  }
  return fd;
}
int TakeHeld(const fs::path& path) {
  int fd = -1;
  if (_wsopen_s(&fd, path.c_str(), _O_RDWR | _O_BINARY, _SH_DENYRW, 0) != 0) return -1;
  return fd;
}
bool SyncFd(int fd) { return _commit(fd) == 0; }
void CloseFd(int fd) { _close(fd); }
bool WriteAll(int fd, const std::vector<std::uint8_t>& b) {
  return _write(fd, b.data(), static_cast<unsigned>(b.size())) == static_cast<int>(b.size());
}
bool ReadAll(int fd, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint8_t buf[65536];
  for (;;) {
    const int n = _read(fd, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), buf, buf + n);
  }
}
void SyncPath(const fs::path& path) {
  int fd = -1;
  if (_wsopen_s(&fd, path.c_str(), _O_RDWR | _O_BINARY, _SH_DENYNO, 0) != 0) return;
  (void)_commit(fd);
  _close(fd);
}
void SyncFolder(const fs::path&) {}  // NTFS keeps its names in its own journal
bool Published(const fs::path& temp, const fs::path& name, int) {
  // A file open here cannot be renamed on Windows: the log is written under its final name
  // (nobody else can open it meanwhile, see CreateHeld).
  return temp == name;
}
bool Gone(const fs::path&) { return false; }
#else
int Pid() { return static_cast<int>(::getpid()); }
int CreateHeld(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  // flock is apart from the fcntl locks that SQLite and the record locks use.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}
int TakeHeld(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
bool SyncFd(int fd) { return ::fsync(fd) == 0; }
void CloseFd(int fd) { ::close(fd); }
bool WriteAll(int fd, const std::vector<std::uint8_t>& b) {
  std::size_t done = 0;
  while (done < b.size()) {
    const ssize_t n = ::write(fd, b.data() + done, b.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}
bool ReadAll(int fd, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), buf, buf + n);
  }
}
// A WAL has no locks of SQLite's on it (those are on the -shm file), so a descriptor of our
// own may open and close it freely.
void SyncPath(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}
// The log gets its name only once it is whole and held, so no recovery ever takes a log that
// its end is still writing.
bool Published(const fs::path& temp, const fs::path& name, int) {
  return ::rename(temp.c_str(), name.c_str()) == 0;
}
// A ".tmp" whose writer is gone: its end never reached a commit.
bool Gone(const fs::path& temp) {
  const std::string stem = temp.stem().string();
  const std::size_t dash = stem.find('-');
  if (dash == 0 || dash == std::string::npos) return false;
  const pid_t pid = static_cast<pid_t>(std::atol(stem.substr(0, dash).c_str()));
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}
#endif

// The log folder below the data root (`_sdoc/txn`), made when `create`; empty when it cannot
// be had, or when a link stands in the place of either folder (the suite's folder follows no
// link below the root).
fs::path LogFolder(bool create) {
  const fs::path suite = platform::DataRoot() / std::string(platform::kSuiteFolder);
  const fs::path folder = suite / "txn";
  std::error_code ec;
  for (const fs::path& p : {suite, folder}) {
    if (create) fs::create_directory(p, ec);
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec || st.type() != fs::file_type::directory) return {};
  }
  return folder;
}

// ---- the log's bytes ----------------------------------------------------------------------

void Put(std::vector<std::uint8_t>& b, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutBytes(std::vector<std::uint8_t>& b, ConstBytes bytes) {
  Put(b, bytes.size(), 4);
  b.insert(b.end(), bytes.begin(), bytes.end());
}

class Reader {
 public:
  explicit Reader(ConstBytes b) : b_(b) {}
  bool Get(std::uint64_t& v, int bytes) {
    if (pos_ + static_cast<std::size_t>(bytes) > b_.size()) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{b_[pos_ + i]} << (8 * i);
    pos_ += static_cast<std::size_t>(bytes);
    return true;
  }
  bool GetI(std::int64_t& v) {
    std::uint64_t u;
    if (!Get(u, 8)) return false;
    v = static_cast<std::int64_t>(u);
    return true;
  }
  bool GetBytes(std::vector<std::uint8_t>& out) {
    std::uint64_t n;
    if (!Get(n, 4) || pos_ + n > b_.size()) return false;
    out.assign(b_.begin() + pos_, b_.begin() + pos_ + n);
    pos_ += n;
    return true;
  }
  [[nodiscard]] bool done() const { return pos_ == b_.size(); }

 private:
  ConstBytes b_;
  std::size_t pos_ = 0;
};

struct LoggedFile {
  std::string path;
  std::uint8_t mark = 0;
  std::int64_t mark_addr = 0;
  std::int64_t mark_version = 0;
  TxnFile file;
};

std::vector<std::uint8_t> Encode(const std::vector<LoggedFile>& files) {
  std::vector<std::uint8_t> b(kMagic, kMagic + sizeof kMagic);
  Put(b, files.size(), 4);
  for (const LoggedFile& f : files) {
    PutBytes(b, ConstBytes(reinterpret_cast<const std::uint8_t*>(f.path.data()), f.path.size()));
    Put(b, f.mark, 1);
    Put(b, static_cast<std::uint64_t>(f.mark_addr), 8);
    Put(b, static_cast<std::uint64_t>(f.mark_version), 8);
    Put(b, f.file.versions.size(), 4);
    for (const auto& [addr, version] : f.file.versions) {
      Put(b, static_cast<std::uint64_t>(addr), 8);
      Put(b, static_cast<std::uint64_t>(version), 8);
    }
    Put(b, f.file.writes.size(), 4);
    for (const TxnWrite& w : f.file.writes) {
      Put(b, static_cast<std::uint8_t>(w.kind), 1);
      Put(b, static_cast<std::uint64_t>(w.addr), 8);
      PutBytes(b, w.old);
      PutBytes(b, w.data);
    }
  }
  const std::uint32_t sum = Crc32c(0, b);
  Put(b, sum, 4);
  return b;
}

bool Decode(const std::vector<std::uint8_t>& b, std::vector<LoggedFile>& files) {
  if (b.size() < sizeof kMagic + 8 || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0) {
    return false;
  }
  const ConstBytes body(b.data(), b.size() - 4);
  std::uint32_t kept = 0;
  for (int i = 0; i < 4; ++i) kept |= std::uint32_t{b[b.size() - 4 + i]} << (8 * i);
  if (Crc32c(0, body) != kept) return false;
  Reader r(body.subspan(sizeof kMagic));
  std::uint64_t n;
  if (!r.Get(n, 4)) return false;
  files.clear();
  for (std::uint64_t i = 0; i < n; ++i) {
    LoggedFile f;
    std::vector<std::uint8_t> path;
    std::uint64_t u;
    if (!r.GetBytes(path) || !r.Get(u, 1)) return false;
    f.path.assign(path.begin(), path.end());
    f.mark = static_cast<std::uint8_t>(u);
    if (!r.GetI(f.mark_addr) || !r.GetI(f.mark_version) || !r.Get(u, 4)) return false;
    for (std::uint64_t j = 0; j < u; ++j) {
      std::int64_t a, v;
      if (!r.GetI(a) || !r.GetI(v)) return false;
      f.file.versions.emplace_back(a, v);
    }
    if (!r.Get(u, 4)) return false;
    for (std::uint64_t j = 0; j < u; ++j) {
      TxnWrite w;
      std::uint64_t kind;
      if (!r.Get(kind, 1) || !r.GetI(w.addr) || !r.GetBytes(w.old) || !r.GetBytes(w.data)) {
        return false;
      }
      if (kind < 1 || kind > 3) return false;
      w.kind = static_cast<TxnWrite::Kind>(kind);
      f.file.writes.push_back(std::move(w));
    }
    files.push_back(std::move(f));
  }
  return r.done();
}

// The mark of a file whose writes are replayed (inside its open SQLite transaction): a record
// whose version there changes only with this transaction. A record it left present has a
// version that no other state of that address has (a first version is random, an update adds
// one); one it deleted had a version that only the state before has.
void MarkOf(const TxnFile& f, const std::vector<std::pair<std::int64_t, Row>>& applied,
            LoggedFile& out) {
  for (const auto& [view, row] : applied) {
    if (row.addr != 0) {
      out.mark = kMarkPresent;
      out.mark_addr = row.addr;
      out.mark_version = row.version;
      return;
    }
  }
  // Every touched record is gone: one that was there before has its version in `versions`.
  for (const auto& [addr, version] : f.versions) {
    out.mark = kMarkGone;
    out.mark_addr = addr;
    out.mark_version = version;
    return;
  }
  out.mark = 0;  // the transaction inserted and deleted: nothing of it stays in the file
}

// Whether the file that `store` is (inside its open transaction) has the logged transaction.
StoreStatus HasIt(Store& store, const LoggedFile& f, bool& has) {
  has = true;
  if (f.mark == 0) return StoreStatus::kOk;
  Row row;
  const StoreStatus st = store.Fetch(f.mark_addr, row);
  if (st != StoreStatus::kOk && st != StoreStatus::kNotFound) return st;
  const bool there = st == StoreStatus::kOk && row.version == f.mark_version;
  has = f.mark == kMarkPresent ? there : !there;
  return StoreStatus::kOk;
}

// Every file's transaction, begun here or held by an exclusive transaction, rolled back (a
// store not inside one ignores it).
void RollBackAll(std::vector<TxnFile>& files, const std::vector<std::size_t>&) {
  for (TxnFile& f : files) f.store->RollbackBatch();
}

std::mutex recovery_mu;  // one recovery at a time in the process

// Writes the log `log` (held through `held`) anew with `logged`, whole and synced, in place of
// the old one; `held` then holds the new one. False when it could not be written.
bool Rewrite(const std::vector<LoggedFile>& logged, const fs::path& log, int& held) {
#ifdef _WIN32
  // A log open here cannot be renamed over, and one written in place could be torn by a power
  // cut: the old marks stay (see the trap in Finish), as they did before.
  (void)logged;
  (void)log;
  (void)held;
  return true;
#else
  // Named with this process's id, so that a crash here leaves a ".tmp" that a later recovery
  // removes once this process is gone.
  const fs::path temp =
      log.parent_path() / (std::to_string(Pid()) + "-r" + std::to_string(log_counter++) + ".tmp");
  const int fd = CreateHeld(temp);
  if (fd < 0) return false;
  const bool sync = DurabilityFromEnvironment() != Durability::kOff;
  if (!WriteAll(fd, Encode(logged)) || (sync && !SyncFd(fd)) || !Published(temp, log, fd)) {
    CloseFd(fd);
    std::error_code ec;
    fs::remove(temp, ec);
    return false;
  }
  if (sync) SyncFolder(log.parent_path());
  CloseFd(held);
  held = fd;
  return true;
#endif
}

// Finishes the logged transaction; true when nothing of it is left to do. `log` is its name,
// held by this process through `held`.
//
// Trap: a file that gets the writes here gets them at new addresses with new versions, so the
// log's mark for it would no longer tell whether it has them: committed here, then the log left
// by a crash (or by another file that failed), the next recovery would replay them once more
// and be refused for ever. So recovery does what an end does: every file that lacks the
// transaction takes the writes inside its own SQLite transaction (their write locks in the
// order of their names, as ends take them), the log is written anew with their new marks, and
// only then do they commit. A recovery killed at any point leaves a log whose marks are true of
// the files as they are.
bool Finish(std::vector<LoggedFile>& logged, const OpenForRecovery& open, const fs::path& log,
            int& held) {
  std::vector<std::size_t> order(logged.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return logged[a].path < logged[b].path; });
  std::vector<std::unique_ptr<Store>> replayed;
  auto give_up = [&] {
    for (auto& store : replayed) store->RollbackBatch();
    return false;
  };
  for (std::size_t i : order) {
    LoggedFile& f = logged[i];
    if (f.file.writes.empty()) continue;
    std::unique_ptr<Store> store;
    if (open(fs::u8path(f.path), store) != StoreStatus::kOk || !store) return give_up();
    if (store->BeginBatch() != StoreStatus::kOk) return give_up();
    bool has = false;
    StoreStatus st = HasIt(*store, f, has);
    if (st == StoreStatus::kOk && has) {
      store->RollbackBatch();
      continue;
    }
    std::vector<std::pair<std::int64_t, Row>> applied;
    if (st == StoreStatus::kOk) st = ReplayWrites(*store, f.file, applied);
    if (st != StoreStatus::kOk) {
      store->RollbackBatch();
      return give_up();
    }
    MarkOf(f.file, applied, f);
    replayed.push_back(std::move(store));
  }
  if (replayed.empty()) return true;
  if (!Rewrite(logged, log, held)) return give_up();
  bool whole = true;
  const bool sync = DurabilityFromEnvironment() != Durability::kOff;
  for (auto& store : replayed) {
    if (store->CommitBatch() != StoreStatus::kOk) whole = false;
  }
  if (sync) {
    for (const LoggedFile& f : logged) {
      if (!f.file.writes.empty()) SyncPath(fs::u8path(f.path + "-wal"));
    }
  }
  return whole;
}

}  // namespace

StoreStatus CommitWithLog(std::vector<TxnFile>& files,
                          std::vector<std::vector<std::pair<std::int64_t, Row>>>& applied,
                          const OpenForRecovery& open) {
  applied.assign(files.size(), {});
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return files[a].identity < files[b].identity; });
  // 1. Every file's write lock, then the writes into each.
  std::vector<std::size_t> begun;
  // A file that an exclusive transaction holds has its write lock already (the order of those
  // was the order of the writes: others waited meanwhile).
  for (std::size_t i : order) {
    if (!files[i].held) {
      const StoreStatus st = files[i].store->BeginBatch();
      if (st != StoreStatus::kOk) {
        RollBackAll(files, begun);
        return st;
      }
    }
    begun.push_back(i);
  }
  for (std::size_t i : order) {
    const StoreStatus st = ReplayWrites(*files[i].store, files[i], applied[i]);
    if (st != StoreStatus::kOk) {
      RollBackAll(files, begun);
      return st;
    }
  }
  const bool sync = DurabilityFromEnvironment() != Durability::kOff;
  // One file needs no log: SQLite's own commit is all or none.
  if (files.size() == 1) {
    const StoreStatus st = files[0].store->CommitBatch();
    return st;
  }
  // 2. The log, whole and synced, under its name.
  std::vector<LoggedFile> logged(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    logged[i].path = files[i].identity;
    logged[i].file.versions = files[i].versions;
    logged[i].file.writes = files[i].writes;
    MarkOf(files[i], applied[i], logged[i]);
  }
  const fs::path folder = LogFolder(true);
  if (folder.empty()) {
    RollBackAll(files, begun);
    return StoreStatus::kPermission;
  }
  const std::string base = std::to_string(Pid()) + "-" + std::to_string(log_counter++);
  const fs::path name = folder / (base + ".log");
#ifdef _WIN32
  const fs::path temp = name;
#else
  const fs::path temp = folder / (base + ".tmp");
#endif
  const int fd = CreateHeld(temp);
  if (fd < 0) {
    const int err = errno;
    RollBackAll(files, begun);
    return err == ENOSPC                   ? StoreStatus::kFull
           : err == EACCES || err == EPERM ? StoreStatus::kPermission
                                           : StoreStatus::kIoError;
  }
  std::error_code ec;
  const std::vector<std::uint8_t> bytes = Encode(logged);
  if (!WriteAll(fd, bytes) || (sync && !SyncFd(fd)) || !Published(temp, name, fd)) {
    const int err = errno;
    CloseFd(fd);
    fs::remove(temp, ec);
    RollBackAll(files, begun);
    return err == ENOSPC ? StoreStatus::kFull : StoreStatus::kIoError;
  }
  if (sync) SyncFolder(folder);
  // 3. Each file commits. From here on the transaction is in: a file that fails to commit now
  // gets it from recovery, which this process runs at once.
  bool all = true;
  for (std::size_t i : order) {
    if (files[i].store->CommitBatch() != StoreStatus::kOk) all = false;
    if (sync) SyncPath(fs::u8path(files[i].identity + "-wal"));
  }
  // 4. Done with: the log goes (a log left by a crash here is found whole and finished again:
  // every mark says the file has it).
  if (all) {
#ifdef _WIN32
    CloseFd(fd);
    fs::remove(name, ec);
#else
    fs::remove(name, ec);  // removed while held: no recovery takes it meanwhile
    CloseFd(fd);
#endif
    return StoreStatus::kOk;
  }
  CloseFd(fd);
  (void)RecoverTransactions(open);
  return StoreStatus::kOk;
}

int RecoverTransactions(const OpenForRecovery& open) {
  std::error_code ec;
  const fs::path folder = LogFolder(false);
  if (folder.empty()) return 0;
  std::lock_guard<std::mutex> g(recovery_mu);
  int left = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (p.extension() == ".tmp") {
      if (Gone(p)) fs::remove(p, ec);
      continue;
    }
    if (p.extension() != ".log") continue;
    const int fd = TakeHeld(p);
    if (fd < 0) continue;  // its end is still at work (or it is not ours to take)
    std::vector<std::uint8_t> bytes;
    std::vector<LoggedFile> logged;
    std::error_code rm;
    if (!ReadAll(fd, bytes)) {
      CloseFd(fd);
      ++left;
      continue;
    }
    if (!Decode(bytes, logged)) {
      // Never whole, so no file committed: nothing to undo.
      CloseFd(fd);
      fs::remove(p, rm);
      continue;
    }
    int held = fd;
    if (Finish(logged, open, p, held)) {
      fs::remove(p, rm);  // removed while held: no recovery takes it meanwhile
      CloseFd(held);
    } else {
      CloseFd(held);
      ++left;
    }
  }
  return left;
}

std::vector<fs::path> PendingTransactionLogs() {
  std::vector<fs::path> out;
  std::error_code ec;
  const fs::path folder = LogFolder(false);
  if (folder.empty()) return out;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".log") out.push_back(it->path());
  }
  return out;
}

}  // namespace sdoc::recman
