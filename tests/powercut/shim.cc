// A preloaded library (LD_PRELOAD) that logs, in the order they happen, every operation that
// changes what a disk below one folder would hold after a power cut: files and folders made,
// renamed and removed, writes, truncations, syncs of files and folders, and the pages of
// shared writable mappings (looked at before every logged operation, at msync and at
// munmap: a store into a mapping makes no call, so its pages are logged as they are seen to
// change). powercut.cc builds the disk images from the log (log_format.h).
//
//   SDOC_POWERCUT_ROOT  the folder (absolute, no links in it) whose operations are logged
//   SDOC_POWERCUT_LOG   the log, appended to (outside the root)
//
// The program may add notes to the log in its order: sdoc_powercut_note (found with dlsym).
// Calls are serialised by one lock per process, so the log's order is the order in which
// the calls took effect; one process at a time should write below the root.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/powercut/log_format.h"

namespace {

using namespace sdoc::powercut;

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

struct Mapping {
  std::uint8_t* addr;
  std::size_t len;
  std::uint64_t ino;
  std::uint64_t off;
  std::vector<std::uint8_t> seen;
};

struct State {
  std::recursive_mutex mu;
  std::string root;  // no trailing '/'
  int log = -1;
  std::unordered_map<int, std::uint64_t> fds;  // descriptor -> inode, for files below the root
  std::unordered_map<int, bool> dirs;          // descriptor -> it is a folder below the root
  std::unordered_map<int, std::string> dir_paths;
  std::unordered_map<int, bool> ignored;  // descriptors of files that are never in an image
  std::vector<Mapping> maps;
  bool ready = false;
};

State& S() {
  static State* s = [] {
    auto* st = new State;
    const char* root = std::getenv("SDOC_POWERCUT_ROOT");
    const char* log = std::getenv("SDOC_POWERCUT_LOG");
    if (root != nullptr && log != nullptr) {
      st->root = root;
      while (st->root.size() > 1 && st->root.back() == '/') st->root.pop_back();
      st->log = static_cast<int>(
          ::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
      st->ready = st->log >= 0;
    }
    return st;
  }();
  return *s;
}

thread_local int busy = 0;  // inside the shim: calls made by it are not logged

std::uint64_t Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(t.tv_nsec);
}

void Emit(OpKind op, std::uint64_t ino, std::uint64_t off, const std::string& p1, const std::string& p2,
          const void* data, std::size_t len) {
  State& s = S();
  std::vector<std::uint8_t> b(kHeadSize);
  b.reserve(kHeadSize + p1.size() + p2.size() + len);
  PutHead(b, Head{op, Now(), ino, off, static_cast<std::uint32_t>(len),
                  static_cast<std::uint16_t>(p1.size()), static_cast<std::uint16_t>(p2.size())});
  b.insert(b.end(), p1.begin(), p1.end());
  b.insert(b.end(), p2.begin(), p2.end());
  const auto* d = static_cast<const std::uint8_t*>(data);
  if (len != 0 && d != nullptr) b.insert(b.end(), d, d + len);
  std::size_t done = 0;
  while (done < b.size()) {
    const long n = ::syscall(SYS_write, s.log, b.data() + done, b.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// The pages of every logged mapping that changed since they were last seen.
void LookAtMappings() {
  for (Mapping& m : S().maps) {
    for (std::size_t at = 0; at < m.len; at += 4096) {
      const std::size_t n = std::min<std::size_t>(4096, m.len - at);
      if (std::memcmp(m.addr + at, m.seen.data() + at, n) != 0) {
        std::memcpy(m.seen.data() + at, m.addr + at, n);
        Emit(kMapWrite, m.ino, m.off + at, "", "", m.addr + at, n);
      }
    }
  }
}

// `path` (absolute, or relative to `dirfd` / the current folder) relative to the root, lexically
// normalised; false when it is not below the root (or is the root itself, with `allow_root`).
bool Rel(int dirfd, const char* path, std::string& rel, bool allow_root = false) {
  State& s = S();
  if (!s.ready || path == nullptr) return false;
  std::string full;
  if (path[0] == '/') {
    full = path;
  } else {
    char buf[PATH_MAX];
    if (dirfd == AT_FDCWD) {
      if (::getcwd(buf, sizeof buf) == nullptr) return false;
      full = buf;
    } else {
      const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
      const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
      if (n <= 0) return false;
      full.assign(buf, static_cast<std::size_t>(n));
    }
    full += "/";
    full += path;
  }
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= full.size()) {
    std::size_t slash = full.find('/', from);
    if (slash == std::string::npos) slash = full.size();
    const std::string part = full.substr(from, slash - from);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    from = slash + 1;
  }
  std::string norm;
  for (const std::string& p : parts) norm += "/" + p;
  if (norm == s.root) {
    if (!allow_root) return false;
    rel.clear();
    return true;
  }
  if (norm.size() <= s.root.size() || norm.compare(0, s.root.size(), s.root) != 0 ||
      norm[s.root.size()] != '/') {
    return false;
  }
  rel = norm.substr(s.root.size() + 1);
  return true;
}

bool Skip(const std::string& rel) {
  // SQLite's shared-memory index is rebuilt from the WAL after a crash: never part of an image.
  return rel.size() > 4 && rel.compare(rel.size() - 4, 4, "-shm") == 0;
}

// The inode of descriptor `fd` when it is a file below the root (found through /proc for a
// descriptor opened before the shim saw it, or duplicated); 0 otherwise.
std::uint64_t FileOf(int fd) {
  State& s = S();
  if (!s.ready) return 0;
  auto it = s.fds.find(fd);
  if (it != s.fds.end()) return it->second;
  if (s.dirs.count(fd) != 0 || s.ignored.count(fd) != 0) return 0;
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  std::string rel;
  struct stat st {};
  if (n > 0 && Rel(AT_FDCWD, std::string(buf, static_cast<std::size_t>(n)).c_str(), rel) &&
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (Skip(rel)) {
      s.ignored[fd] = true;
      return 0;
    }
    s.fds[fd] = st.st_ino;
    return st.st_ino;
  }
  return 0;
}


// After an open that succeeded: the descriptor's file, and its creation when it was made.
void Opened(int fd, const std::string& rel, bool existed, int flags) {
  State& s = S();
  struct stat st {};
  if (fd < 0) return;
  // The number may have been a descriptor that the C library closed where no preloaded name
  // reaches (closedir): what was known of it is stale.
  s.fds.erase(fd);
  s.dirs.erase(fd);
  s.dir_paths.erase(fd);
  s.ignored.erase(fd);
  if (::fstat(fd, &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    s.dirs[fd] = true;
    s.dir_paths[fd] = rel;
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  if (Skip(rel)) {
    s.ignored[fd] = true;
    return;
  }
  s.fds[fd] = st.st_ino;
  if (!existed) Emit(kCreate, st.st_ino, 0, rel, "", nullptr, 0);
  if (existed && (flags & O_TRUNC) != 0) Emit(kTruncate, st.st_ino, 0, "", "", nullptr, 0);
}

using OpenAtFn = int (*)(int, const char*, int, ...);

int DoOpenAt(const char* real_name, int dirfd, const char* path, int flags, mode_t mode) {
  static auto real_openat = Real<OpenAtFn>("openat");
  (void)real_name;
  State& s = S();
  std::string rel;
  if (busy != 0 || !Rel(dirfd, path, rel, true)) return real_openat(dirfd, path, flags, mode);
  std::lock_guard<std::recursive_mutex> g(s.mu);
  ++busy;
  LookAtMappings();
  struct stat before {};
  const bool existed = ::fstatat(dirfd, path, &before, AT_SYMLINK_NOFOLLOW) == 0;
  const int fd = real_openat(dirfd, path, flags, mode);
  if (fd >= 0) Opened(fd, rel, existed, flags);
  --busy;
  return fd;
}

mode_t ModeArg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// A write of `n` bytes at `off` (already made) to the file `fd`, when it is one below the root.
void Wrote(int fd, std::uint64_t off, const void* data, std::size_t n) {
  const std::uint64_t ino = FileOf(fd);
  if (ino != 0 && n != 0) Emit(kWrite, ino, off, "", "", data, n);
}

void Synced(int fd) {
  State& s = S();
  auto d = s.dirs.find(fd);
  if (d != s.dirs.end()) {
    Emit(kSyncDir, 0, 0, s.dir_paths[fd], "", nullptr, 0);
    return;
  }
  const std::uint64_t ino = FileOf(fd);
  if (ino != 0) Emit(kSyncFile, ino, 0, "", "", nullptr, 0);
}

// Runs `call` under the lock with the mappings looked at first, unless the shim is idle here.
template <typename Call>
auto Logged(Call&& call) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.mu);
  ++busy;
  LookAtMappings();
  auto r = call();
  --busy;
  return r;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void sdoc_powercut_note(const char* text) {
  if (!S().ready) return;
  Logged([&] {
    Emit(kNote, 0, 0, "", "", text, std::strlen(text));
    return 0;
  });
}

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return DoOpenAt("open", AT_FDCWD, path, flags, mode);
}
__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return DoOpenAt("open64", AT_FDCWD, path, flags, mode);
}
__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return DoOpenAt("openat", dirfd, path, flags, mode);
}
__attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return DoOpenAt("openat64", dirfd, path, flags, mode);
}
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
  return DoOpenAt("open", AT_FDCWD, path, flags, 0);
}
__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
  return DoOpenAt("open", AT_FDCWD, path, flags, 0);
}
__attribute__((visibility("default"))) int __openat_2(int dirfd, const char* path, int flags) {
  return DoOpenAt("openat", dirfd, path, flags, 0);
}
__attribute__((visibility("default"))) int __openat64_2(int dirfd, const char* path, int flags) {
  return DoOpenAt("openat", dirfd, path, flags, 0);
}

__attribute__((visibility("default"))) int close(int fd) {
  static auto real = Real<int (*)(int)>("close");
  State& s = S();
  if (busy != 0 || !s.ready) return real(fd);
  std::lock_guard<std::recursive_mutex> g(s.mu);
  s.fds.erase(fd);
  s.dirs.erase(fd);
  s.dir_paths.erase(fd);
  s.ignored.erase(fd);
  return real(fd);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (busy != 0 || !S().ready) return real(fd, buf, n);
  return Logged([&] {
    const std::uint64_t ino = FileOf(fd);
    if (ino == 0) return real(fd, buf, n);
    off_t off;
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0 && (fl & O_APPEND) != 0) {
      struct stat st {};
      off = ::fstat(fd, &st) == 0 ? st.st_size : 0;
    } else {
      off = ::lseek(fd, 0, SEEK_CUR);
    }
    const ssize_t w = real(fd, buf, n);
    if (w > 0) Wrote(fd, static_cast<std::uint64_t>(off), buf, static_cast<std::size_t>(w));
    return w;
  });
}

__attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (busy != 0 || !S().ready) return real(fd, buf, n, off);
  return Logged([&] {
    const ssize_t w = real(fd, buf, n, off);
    if (w > 0) Wrote(fd, static_cast<std::uint64_t>(off), buf, static_cast<std::size_t>(w));
    return w;
  });
}
__attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void* buf, size_t n,
                                                        off_t off) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  if (busy != 0 || !S().ready) return real(fd, buf, n, off);
  return Logged([&] {
    const ssize_t w = real(fd, buf, n, off);
    if (w > 0) Wrote(fd, static_cast<std::uint64_t>(off), buf, static_cast<std::size_t>(w));
    return w;
  });
}

__attribute__((visibility("default"))) int ftruncate(int fd, off_t size) {
  static auto real = Real<int (*)(int, off_t)>("ftruncate");
  if (busy != 0 || !S().ready) return real(fd, size);
  return Logged([&] {
    const int r = real(fd, size);
    const std::uint64_t ino = FileOf(fd);
    if (r == 0 && ino != 0) Emit(kTruncate, ino, static_cast<std::uint64_t>(size), "", "", nullptr, 0);
    return r;
  });
}
__attribute__((visibility("default"))) int ftruncate64(int fd, off_t size) {
  return ftruncate(fd, size);
}

// Room allocated: the file grows to cover it (its bytes read as zeros).
int Allocated(int fd, off_t off, off_t len, int r) {
  struct stat st {};
  const std::uint64_t ino = FileOf(fd);
  if (r == 0 && ino != 0 && ::fstat(fd, &st) == 0) {
    (void)off;
    (void)len;
    Emit(kTruncate, ino, static_cast<std::uint64_t>(st.st_size), "", "", nullptr, 0);
  }
  return r;
}
__attribute__((visibility("default"))) int posix_fallocate(int fd, off_t off, off_t len) {
  static auto real = Real<int (*)(int, off_t, off_t)>("posix_fallocate");
  if (busy != 0 || !S().ready) return real(fd, off, len);
  return Logged([&] { return Allocated(fd, off, len, real(fd, off, len)); });
}
__attribute__((visibility("default"))) int posix_fallocate64(int fd, off_t off, off_t len) {
  return posix_fallocate(fd, off, len);
}
__attribute__((visibility("default"))) int fallocate(int fd, int mode, off_t off, off_t len) {
  static auto real = Real<int (*)(int, int, off_t, off_t)>("fallocate");
  if (busy != 0 || !S().ready) return real(fd, mode, off, len);
  return Logged([&] { return Allocated(fd, off, len, real(fd, mode, off, len)); });
}

__attribute__((visibility("default"))) int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  if (busy != 0 || !S().ready) return real(fd);
  // The sync is made outside the lock (it may take long); it counts once it has returned.
  {
    std::lock_guard<std::recursive_mutex> g(S().mu);
    ++busy;
    LookAtMappings();
    --busy;
  }
  const int r = real(fd);
  if (r == 0) Logged([&] {
      Synced(fd);
      return 0;
    });
  return r;
}
__attribute__((visibility("default"))) int fdatasync(int fd) {
  static auto real = Real<int (*)(int)>("fdatasync");
  if (busy != 0 || !S().ready) return real(fd);
  {
    std::lock_guard<std::recursive_mutex> g(S().mu);
    ++busy;
    LookAtMappings();
    --busy;
  }
  const int r = real(fd);
  if (r == 0) Logged([&] {
      Synced(fd);
      return 0;
    });
  return r;
}

__attribute__((visibility("default"))) void* mmap(void* addr, size_t len, int prot, int flags,
                                                  int fd, off_t off) {
  static auto real = Real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
  if (busy != 0 || !S().ready || (flags & MAP_SHARED) == 0 || (prot & PROT_WRITE) == 0 ||
      fd < 0) {
    return real(addr, len, prot, flags, fd, off);
  }
  return Logged([&] {
    void* p = real(addr, len, prot, flags, fd, off);
    const std::uint64_t ino = FileOf(fd);
    if (p != MAP_FAILED && ino != 0) {
      Mapping m{static_cast<std::uint8_t*>(p), len, ino, static_cast<std::uint64_t>(off), {}};
      m.seen.assign(m.addr, m.addr + len);
      S().maps.push_back(std::move(m));
    }
    return p;
  });
}
__attribute__((visibility("default"))) void* mmap64(void* addr, size_t len, int prot, int flags,
                                                    int fd, off_t off) {
  return mmap(addr, len, prot, flags, fd, off);
}

__attribute__((visibility("default"))) int munmap(void* addr, size_t len) {
  static auto real = Real<int (*)(void*, size_t)>("munmap");
  if (busy != 0 || !S().ready) return real(addr, len);
  return Logged([&] {
    auto& maps = S().maps;
    for (std::size_t i = 0; i < maps.size(); ++i) {
      if (maps[i].addr == addr) {
        maps.erase(maps.begin() + static_cast<long>(i));
        break;
      }
    }
    return real(addr, len);
  });
}

__attribute__((visibility("default"))) int msync(void* addr, size_t len, int flags) {
  static auto real = Real<int (*)(void*, size_t, int)>("msync");
  if (busy != 0 || !S().ready) return real(addr, len, flags);
  {
    std::lock_guard<std::recursive_mutex> g(S().mu);
    ++busy;
    LookAtMappings();
    --busy;
  }
  const int r = real(addr, len, flags);
  if (r == 0 && (flags & MS_SYNC) != 0) {
    Logged([&] {
      for (const Mapping& m : S().maps) {
        const auto* a = static_cast<const std::uint8_t*>(addr);
        if (a >= m.addr && a < m.addr + m.len) {
          // The pages of [addr, addr + len): logged as a sync of those bytes of the file.
          Emit(kSyncFile, m.ino, m.off + static_cast<std::uint64_t>(a - m.addr), "sub", "",
               nullptr, len);
        }
      }
      return 0;
    });
  }
  return r;
}

__attribute__((visibility("default"))) int mkdir(const char* path, mode_t mode) {
  static auto real = Real<int (*)(const char*, mode_t)>("mkdir");
  std::string rel;
  if (busy != 0 || !Rel(AT_FDCWD, path, rel)) return real(path, mode);
  return Logged([&] {
    const int r = real(path, mode);
    if (r == 0) Emit(kMkdir, 0, 0, rel, "", nullptr, 0);
    return r;
  });
}
__attribute__((visibility("default"))) int mkdirat(int dirfd, const char* path, mode_t mode) {
  static auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
  std::string rel;
  if (busy != 0 || !Rel(dirfd, path, rel)) return real(dirfd, path, mode);
  return Logged([&] {
    const int r = real(dirfd, path, mode);
    if (r == 0) Emit(kMkdir, 0, 0, rel, "", nullptr, 0);
    return r;
  });
}

int Renamed(int r, const std::string& from, const std::string& to) {
  if (r == 0) Emit(kRename, 0, 0, from, to, nullptr, 0);
  return r;
}
__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  std::string a, b;
  if (busy != 0 || !Rel(AT_FDCWD, from, a) || !Rel(AT_FDCWD, to, b)) return real(from, to);
  return Logged([&] { return Renamed(real(from, to), a, b); });
}
__attribute__((visibility("default"))) int renameat(int fd1, const char* from, int fd2,
                                                    const char* to) {
  static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  std::string a, b;
  if (busy != 0 || !Rel(fd1, from, a) || !Rel(fd2, to, b)) return real(fd1, from, fd2, to);
  return Logged([&] { return Renamed(real(fd1, from, fd2, to), a, b); });
}
__attribute__((visibility("default"))) int renameat2(int fd1, const char* from, int fd2,
                                                     const char* to, unsigned flags) {
  static auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  std::string a, b;
  if (busy != 0 || !Rel(fd1, from, a) || !Rel(fd2, to, b)) return real(fd1, from, fd2, to, flags);
  return Logged([&] { return Renamed(real(fd1, from, fd2, to, flags), a, b); });
}

int Removed(const char* path, int dirfd, int r, bool dir, const std::string& rel) {
  (void)path;
  (void)dirfd;
  if (r == 0 && !Skip(rel)) Emit(dir ? kRmdir : kUnlink, 0, 0, rel, "", nullptr, 0);
  return r;
}
__attribute__((visibility("default"))) int unlink(const char* path) {
  static auto real = Real<int (*)(const char*)>("unlink");
  std::string rel;
  if (busy != 0 || !Rel(AT_FDCWD, path, rel)) return real(path);
  return Logged([&] { return Removed(path, AT_FDCWD, real(path), false, rel); });
}
__attribute__((visibility("default"))) int unlinkat(int dirfd, const char* path, int flags) {
  static auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  std::string rel;
  if (busy != 0 || !Rel(dirfd, path, rel)) return real(dirfd, path, flags);
  return Logged([&] {
    return Removed(path, dirfd, real(dirfd, path, flags), (flags & AT_REMOVEDIR) != 0, rel);
  });
}
__attribute__((visibility("default"))) int rmdir(const char* path) {
  static auto real = Real<int (*)(const char*)>("rmdir");
  std::string rel;
  if (busy != 0 || !Rel(AT_FDCWD, path, rel)) return real(path);
  return Logged([&] { return Removed(path, AT_FDCWD, real(path), true, rel); });
}
// C's remove(3) calls unlink or rmdir inside the C library, where no preloaded name reaches.
__attribute__((visibility("default"))) int remove(const char* path) {
  static auto real = Real<int (*)(const char*)>("remove");
  std::string rel;
  if (busy != 0 || !Rel(AT_FDCWD, path, rel)) return real(path);
  return Logged([&] {
    struct stat st {};
    const bool dir = ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
    return Removed(path, AT_FDCWD, real(path), dir, rel);
  });
}

}  // extern "C"
