#include "platform/recman/sqlite/txn_log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>

#include "platform/base/bytes.h"
#include "platform/base/cat.h"
#include "platform/host/files.h"
#include "platform/host/host.h"
#include "platform/recman/record_sum.h"
#include "platform/recman/transaction.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"

namespace sdoc::recman {
namespace {

namespace fs = std::filesystem;

// The first format's magic: files named by absolute path (see the log's bytes below).
constexpr char kMagic[8] = {'s', 'd', 'o', 'c', 'T', 'X', 'N', '1'};
constexpr std::uint8_t kMarkPresent = 1;  // the file has it when the record there has `version`
constexpr std::uint8_t kMarkGone = 2;     // ... when the record there no longer has `version`

std::atomic<std::uint64_t> log_counter{0};

// ---- the system's part: files that a dead process no longer holds ------------------------

int Pid() { return static_cast<int>(platform::ProcessId()); }
// The log gets its name only once it is whole and held, so no recovery ever takes a log that
// its end is still writing. Where a file open here cannot be renamed (Windows), the log is
// written under its final name: nobody else can open it meanwhile (CreateHeldFile).
bool Published(const fs::path& temp, const fs::path& name) {
  if (!platform::kOpenFilesCanBeRenamed) return temp == name;
  return platform::RenameReplacing(temp, name) == 0;
}
// The log `name`, held through `fd`, goes: removed while held where the system lets a file
// open here be removed, so that no recovery takes it meanwhile; else closed first.
void RemoveHeld(const fs::path& name, int fd) {
  std::error_code ec;
  if (platform::kOpenFilesCanBeRenamed) {
    fs::remove(name, ec);
    platform::CloseDescriptor(fd);
  } else {
    platform::CloseDescriptor(fd);
    fs::remove(name, ec);
  }
}
// A ".tmp" whose writer is gone: its end never reached a commit.
bool Gone(const fs::path& temp) {
  const std::string stem = temp.stem().string();
  const std::size_t dash = stem.find('-');
  if (dash == 0 || dash == std::string::npos) return false;
  const long pid = std::atol(stem.substr(0, dash).c_str());
  return pid > 0 && !platform::ProcessAlive(pid);
}

// The log folder below the data root (`_sdoc/txn`), made when `create`; empty when it cannot
// be had, or when a link stands in the place of either folder (the suite's folder follows no
// link below the root). A folder made here is synced with its parent before any log is
// written into it: under POSIX rules a name is durable only once its folder is synced, and a
// power cut that took the folder would take a log whose end had begun to commit, leaving
// half a transaction that nothing could finish.
fs::path LogFolder(bool create) {
  const fs::path suite = platform::DataRoot() / std::string(platform::kSuiteFolder);
  const fs::path folder = suite / "txn";
  std::error_code ec;
  for (const fs::path& p : {suite, folder}) {
    if (create && fs::create_directory(p, ec)) platform::SyncNewFolder(p);
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec || st.type() != fs::file_type::directory) return {};
  }
  return folder;
}

// ---- names of files, relative to the data root -------------------------------------------
//
// A log names its files relative to the root whose `_sdoc` holds it, so that a root copied,
// restored or mounted elsewhere while a log waits recovers within itself. The first format
// named them by absolute path: such a log is taken only when its paths lie in the root being
// opened; one that names another root's files is never replayed (it would write into that
// root), and stays to be reported.

bool SameName(const fs::path& a, const fs::path& b) { return platform::SameFileName(a, b); }

fs::path CanonicalRoot() {
  std::error_code ec;
  const fs::path root = platform::DataRoot();
  fs::path c = fs::weakly_canonical(root, ec);
  if (ec) c = fs::absolute(root, ec);
  return c;
}

// The part of `path` (absolute) below `root` (canonical) as '/'-separated UTF-8, or nullopt
// when the path is not below the root.
std::optional<std::string> Below(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || !SameName(*r, *p)) return std::nullopt;
  }
  std::string rel;
  for (; p != path.end(); ++p) {
    const std::u8string part = p->u8string();
    if (part.empty()) continue;
    if (!rel.empty()) rel += '/';
    rel.append(part.begin(), part.end());
  }
  if (rel.empty()) return std::nullopt;
  return rel;
}

// The log's name of a file of the root (its identity, an absolute path).
std::optional<std::string> NameInRoot(const std::string& identity) {
  std::error_code ec;
  fs::path p = fs::u8path(identity);
  const fs::path c = fs::weakly_canonical(p, ec);
  if (!ec) p = c;
  return Below(CanonicalRoot(), p);
}

// The host path of the logged name `rel` in the root being opened, or nullopt when the name
// could lead outside it: an absolute name, an empty one, ".", "..", a separator of another
// system, or a link below the root that resolves elsewhere.
std::optional<fs::path> InRoot(const std::string& rel) {
  if (rel.empty() || rel.front() == '/') return std::nullopt;
  fs::path p = platform::DataRoot();
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', from);
    const std::string part = rel.substr(from, slash == std::string::npos ? slash : slash - from);
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string("\\:\0", 3)) != std::string::npos) {
      return std::nullopt;
    }
    p /= fs::u8path(part);
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec || !Below(CanonicalRoot(), resolved)) return std::nullopt;
  return p;
}

// ---- the log's bytes ----------------------------------------------------------------------
//
//   magic "sdocTXN2" (the first format: "sdocTXN1", files named by absolute path)
//   4      number of files; per file:
//            4+n  its name (relative to the root, '/'-separated, UTF-8)
//            1    mark kind, 8 mark address, 8 mark version
//            4    number of (address, version) pairs, each 8 + 8
//            4    number of writes, each: 1 kind, 8 address, 4+n old record, 4+n new record
//   4      CRC-32C of everything before it
// then any number of new marks that a recovery appended, each whole or torn:
//   magic "sdocMRK1", 4 number of files, per file 1 + 8 + 8 (kind, address, version), 4 CRC-32C
// The last whole set of marks holds; a torn one (a crash while it was appended, before any file
// committed) leaves the set before it, which was still true.

constexpr char kMagicRelative[8] = {'s', 'd', 'o', 'c', 'T', 'X', 'N', '2'};
constexpr char kMarksMagic[8] = {'s', 'd', 'o', 'c', 'M', 'R', 'K', '1'};
constexpr std::size_t kMarkBytes = 1 + 8 + 8;

void Put(std::vector<std::uint8_t>& b, std::uint64_t v, int bytes) {
  const std::size_t at = b.size();
  b.resize(at + static_cast<std::size_t>(bytes));
  PutLittleEndian(Bytes(b).subspan(at), v);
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
    v = GetLittleEndian(b_.subspan(pos_, static_cast<std::size_t>(bytes)));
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
    if (!Get(n, 4) || n > b_.size() - pos_) return false;
    out.assign(b_.begin() + pos_, b_.begin() + pos_ + n);
    pos_ += n;
    return true;
  }
  [[nodiscard]] std::size_t pos() const { return pos_; }

 private:
  ConstBytes b_;
  std::size_t pos_ = 0;
};

struct LoggedFile {
  std::string path;       // relative to the root (absolute in a first-format log)
  bool absolute = false;  // named by the first format
  std::uint8_t mark = 0;
  std::int64_t mark_addr = 0;
  std::int64_t mark_version = 0;
  TxnFile file;
};

std::vector<std::uint8_t> Encode(const std::vector<LoggedFile>& files) {
  std::vector<std::uint8_t> b(kMagicRelative, kMagicRelative + sizeof kMagicRelative);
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

std::vector<std::uint8_t> EncodeMarks(const std::vector<LoggedFile>& files) {
  std::vector<std::uint8_t> b(kMarksMagic, kMarksMagic + sizeof kMarksMagic);
  Put(b, files.size(), 4);
  for (const LoggedFile& f : files) {
    Put(b, f.mark, 1);
    Put(b, static_cast<std::uint64_t>(f.mark_addr), 8);
    Put(b, static_cast<std::uint64_t>(f.mark_version), 8);
  }
  const std::uint32_t sum = Crc32c(0, b);
  Put(b, sum, 4);
  return b;
}

std::uint32_t SumAt(const std::vector<std::uint8_t>& b, std::size_t at) {
  return Get32(b, at);
}

bool Decode(const std::vector<std::uint8_t>& b, std::vector<LoggedFile>& files) {
  if (b.size() < sizeof kMagicRelative + 8) return false;
  const bool relative = std::memcmp(b.data(), kMagicRelative, sizeof kMagicRelative) == 0;
  if (!relative && std::memcmp(b.data(), kMagic, sizeof kMagic) != 0) return false;
  Reader r{ConstBytes(b.data(), b.size())};
  std::uint64_t skip, n;
  if (!r.Get(skip, 8) || !r.Get(n, 4)) return false;
  files.clear();
  for (std::uint64_t i = 0; i < n; ++i) {
    LoggedFile f;
    f.absolute = !relative;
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
  std::size_t at = r.pos();
  if (at + 4 > b.size() || Crc32c(0, ConstBytes(b.data(), at)) != SumAt(b, at)) return false;
  at += 4;
  // The marks a recovery appended: the last whole set holds.
  const std::size_t marks = sizeof kMarksMagic + 4 + files.size() * kMarkBytes;
  while (at + marks + 4 <= b.size() &&
         std::memcmp(b.data() + at, kMarksMagic, sizeof kMarksMagic) == 0 &&
         Crc32c(0, ConstBytes(b.data() + at, marks)) == SumAt(b, at + marks)) {
    Reader m{ConstBytes(b.data() + at + sizeof kMarksMagic, marks - sizeof kMarksMagic)};
    std::uint64_t count;
    if (!m.Get(count, 4) || count != files.size()) break;
    for (LoggedFile& f : files) {
      std::uint64_t kind = 0;
      (void)m.Get(kind, 1);
      f.mark = static_cast<std::uint8_t>(kind);
      (void)m.GetI(f.mark_addr);
      (void)m.GetI(f.mark_version);
    }
    at += marks + 4;
  }
  return true;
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

// Crash points for tests (negative: none).
std::atomic<int> cut_ends_after{-1};
std::atomic<int> cut_recoveries_after{-1};

// Appends the new marks of `logged` to its log, held through `held`, and syncs them: the
// log's bytes before stay as they were, so a crash meanwhile leaves the marks before, which
// are still true (no file has committed the new writes yet). The same on every system: a log
// open here cannot be renamed over on Windows. False when they could not be written.
bool AppendMarks(const std::vector<LoggedFile>& logged, int held) {
  const bool sync = DurabilityFromEnvironment() != Durability::kOff;
  return platform::SeekToEnd(held) && platform::WriteWhole(held, EncodeMarks(logged)) && (!sync || platform::SyncDescriptor(held));
}

// Where the files of a decoded log are in the root being opened; false (with `why`) for a log
// that is not this root's to replay.
bool PlaceFiles(std::vector<LoggedFile>& logged, std::vector<fs::path>& paths, std::string& why) {
  paths.clear();
  for (LoggedFile& f : logged) {
    if (f.absolute) {
      // The first format: taken when the file lies in this root, under its name in it.
      std::error_code ec;
      const fs::path abs = fs::u8path(f.path);
      fs::path c = fs::weakly_canonical(abs, ec);
      if (ec) c = abs;
      const std::optional<std::string> rel = Below(CanonicalRoot(), c);
      if (!rel) {
        why = "it names " + f.path +
              ", a file of another data root (the root was copied or restored while the end "
              "waited): it is not replayed here, where it could only write into that root";
        return false;
      }
      f.path = *rel;
      f.absolute = false;
    }
    const std::optional<fs::path> p = InRoot(f.path);
    if (!p) {
      why = "it names \"" + f.path + "\", which is no file inside this data root: not replayed";
      return false;
    }
    paths.push_back(*p);
  }
  return true;
}

// Finishes the logged transaction; true when nothing of it is left to do. `paths` are its
// files in the root being opened; the log is held by this process through `held`.
//
// Trap: a file that gets the writes here gets them at new addresses with new versions, so the
// log's mark for it would no longer tell whether it has them: committed here, then the log left
// by a crash (or by another file that failed), the next recovery would replay them once more
// and be refused for ever. So recovery does what an end does: every file that lacks the
// transaction takes the writes inside its own SQLite transaction (their write locks in the
// order of their names, as ends take them), the new marks are appended to the log and synced,
// and only then do they commit. A recovery killed at any point leaves a log whose marks are
// true of the files as they are.
bool Finish(std::vector<LoggedFile>& logged, const std::vector<fs::path>& paths,
            const OpenForRecovery& open, int held, std::string& why) {
  std::vector<std::size_t> order(logged.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return logged[a].path < logged[b].path; });
  std::vector<std::unique_ptr<Store>> replayed;
  std::vector<std::size_t> replayed_files;
  auto give_up = [&](const std::string& what) {
    for (auto& store : replayed) store->RollbackBatch();
    why = what;
    return false;
  };
  for (std::size_t i : order) {
    LoggedFile& f = logged[i];
    if (f.file.writes.empty()) continue;
    std::unique_ptr<Store> store;
    if (open(paths[i], store) != StoreStatus::kOk || !store) {
      return give_up("its file " + f.path + " is missing or cannot be opened");
    }
    if (store->BeginBatch() != StoreStatus::kOk) {
      return give_up("its file " + f.path + " cannot be written now");
    }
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
      return give_up("its file " + f.path + " cannot take its writes");
    }
    MarkOf(f.file, applied, f);
    replayed.push_back(std::move(store));
    replayed_files.push_back(i);
  }
  if (replayed.empty()) return true;
  if (!AppendMarks(logged, held)) return give_up("it cannot be written");
  bool whole = true;
  const bool sync = DurabilityFromEnvironment() != Durability::kOff;
  const int cut = cut_recoveries_after.load();
  for (std::size_t k = 0; k < replayed.size(); ++k) {
    if (cut >= 0 && static_cast<int>(k) == cut) {
      for (std::size_t j = k; j < replayed.size(); ++j) replayed[j]->RollbackBatch();
      why = "a recovery was cut short";
      return false;
    }
    if (replayed[k]->CommitBatch() != StoreStatus::kOk) whole = false;
    if (sync) platform::SyncFileAt(fs::path(paths[replayed_files[k]].string() + "-wal"));
  }
  if (!whole) why = "a file of it could not commit its writes";
  return whole;
}

}  // namespace

void CutEndsAfterCommitsForTesting(int commits) { cut_ends_after.store(commits); }
void CutRecoveriesAfterCommitsForTesting(int commits) { cut_recoveries_after.store(commits); }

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
  // 2. The log, whole and synced, under its name; its files named relative to the root.
  std::vector<LoggedFile> logged(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::optional<std::string> rel = NameInRoot(files[i].identity);
    if (!rel) {
      // Not a file below the root (the root moved under the open handle): a log could never
      // find it again.
      RollBackAll(files, begun);
      return StoreStatus::kIoError;
    }
    logged[i].path = *rel;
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
  const fs::path temp = platform::kOpenFilesCanBeRenamed ? folder / (base + ".tmp") : name;
  const int fd = platform::CreateHeldFile(temp);
  if (fd < 0) {
    const int err = errno;
    RollBackAll(files, begun);
    return err == ENOSPC                   ? StoreStatus::kFull
           : err == EACCES || err == EPERM ? StoreStatus::kPermission
                                           : StoreStatus::kIoError;
  }
  std::error_code ec;
  const std::vector<std::uint8_t> bytes = Encode(logged);
  if (!platform::WriteWhole(fd, bytes) || (sync && !platform::SyncDescriptor(fd)) || !Published(temp, name)) {
    const int err = errno;
    platform::CloseDescriptor(fd);
    fs::remove(temp, ec);
    RollBackAll(files, begun);
    return err == ENOSPC ? StoreStatus::kFull : StoreStatus::kIoError;
  }
  // The log's name is durable before any file commits.
  if (sync) platform::SyncFolder(folder);
  // 3. Each file commits. From here on the transaction is in: a file that fails to commit now
  // gets it from recovery, which this process runs at once.
  bool all = true;
  const int cut = cut_ends_after.load();
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t i = order[k];
    if (cut >= 0 && static_cast<int>(k) == cut) {
      // As a crash here: the files not yet committed drop their writes, the log stays.
      for (std::size_t j = k; j < order.size(); ++j) files[order[j]].store->RollbackBatch();
      platform::CloseDescriptor(fd);
      return StoreStatus::kIoError;
    }
    if (files[i].store->CommitBatch() != StoreStatus::kOk) all = false;
    if (sync) platform::SyncFileAt(fs::u8path(files[i].identity + "-wal"));
  }
  // 4. Done with: the log goes (a log left by a crash here is found whole and finished again:
  // every mark says the file has it).
  if (all) {
    RemoveHeld(name, fd);
    return StoreStatus::kOk;
  }
  platform::CloseDescriptor(fd);
  (void)RecoverTransactions(open);
  return StoreStatus::kOk;
}

int RecoverTransactions(const OpenForRecovery& open, std::vector<std::string>* left_why) {
  std::error_code ec;
  const fs::path folder = LogFolder(false);
  if (folder.empty()) return 0;
  std::lock_guard<std::mutex> g(recovery_mu);
  int left = 0;
  auto leave = [&](const fs::path& p, const std::string& why) {
    ++left;
    if (left_why != nullptr) left_why->push_back(p.filename().string() + ": " + why);
  };
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (p.extension() == ".tmp") {
      if (Gone(p)) fs::remove(p, ec);
      continue;
    }
    if (p.extension() != ".log") continue;
    const int fd = platform::TakeHeldFile(p);
    if (fd < 0) continue;  // its end is still at work (or it is not ours to take)
    std::vector<std::uint8_t> bytes;
    std::vector<LoggedFile> logged;
    std::error_code rm;
    if (!platform::ReadWhole(fd, bytes)) {
      platform::CloseDescriptor(fd);
      leave(p, "it cannot be read");
      continue;
    }
    if (!Decode(bytes, logged)) {
      // Never whole, so no file committed: nothing to undo.
      platform::CloseDescriptor(fd);
      fs::remove(p, rm);
      continue;
    }
    std::vector<fs::path> paths;
    std::string why;
    if (!PlaceFiles(logged, paths, why) || !Finish(logged, paths, open, fd, why)) {
      platform::CloseDescriptor(fd);
      leave(p, "the end of a transaction that a crash cut short, which cannot be finished: " +
                   why);
      continue;
    }
    RemoveHeld(p, fd);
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
