// The combiner on POSIX: the mapping "FILE-combine" and a robust process-shared mutex in it
// (combiner.h says what it does).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/recman/sqlite/combiner.h"

namespace sdoc::recman {
namespace {

constexpr std::uint64_t kMagic = 0x314E424D4F434453ULL;  // "SDCOMBN1"
constexpr std::size_t kSlots = 32;
constexpr std::size_t kMaxRecord = 4096;
constexpr std::size_t kMaxKeys = 24;
constexpr std::size_t kHeaderBytes = 4096;

enum State : std::uint32_t { kFree = 0, kFilling = 1, kPosted = 2, kTaken = 3, kDone = 4 };

struct Header {
  std::uint64_t magic;
  std::uint64_t dev;  // the data file the mapping belongs to
  std::uint64_t ino;
  pthread_mutex_t mu;
  // Counts the batches ended; writers whose write waits sleep on it (a futex), and the
  // leader wakes them once its batch is answered, when any sleeps.
  std::uint32_t ended;
  std::uint32_t sleepers;
};
static_assert(sizeof(Header) <= kHeaderBytes);

struct Slot {
  // The State in the low 32 bits, the number of the slot's claim above them: a slot that
  // changed hands meanwhile is never taken for the one looked at (Reap).
  std::uint64_t word;
  std::uint32_t kind;
  std::uint32_t unused;
  std::int32_t pid;  // the poster's process, and when it began (to tell a reused id)
  std::int32_t status;
  std::uint64_t start;
  std::uint32_t old_len;
  std::uint32_t rec_len;
  std::int64_t addr;
  std::int64_t version;
  std::int64_t out_addr;
  std::int64_t seqs[kMaxKeys];
  std::uint8_t old[kMaxRecord];
  std::uint8_t rec[kMaxRecord];
};
constexpr std::size_t kMapBytes = kHeaderBytes + kSlots * sizeof(Slot);

std::atomic<void (*)(int)> stage_hook{nullptr};
void Stage(int stage) {
  if (void (*hook)(int) = stage_hook.load(std::memory_order_acquire)) hook(stage);
}

std::atomic_ref<std::uint64_t> WordOf(Slot& s) { return std::atomic_ref<std::uint64_t>(s.word); }
std::uint32_t StateIn(std::uint64_t word) { return static_cast<std::uint32_t>(word); }
std::uint32_t StateOfSlot(Slot& s) { return StateIn(WordOf(s).load(std::memory_order_acquire)); }
// From `from` to `to`, the claim kept; false when the slot is not in `from`.
bool Move(Slot& s, State from, State to) {
  std::uint64_t w = WordOf(s).load(std::memory_order_acquire);
  while (StateIn(w) == from) {
    if (WordOf(s).compare_exchange_weak(w, (w & ~0xFFFFFFFFULL) | to, std::memory_order_acq_rel)) {
      return true;
    }
  }
  return false;
}

// When process `pid` began, in clock ticks since boot (field 22 of /proc/PID/stat); 0 when
// it is not there or has ended (a zombie, not yet waited for, has ended).
std::uint64_t StartOf(pid_t pid) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  const char* p = std::strrchr(buf, ')');  // the program's name may hold anything
  if (p == nullptr) return 0;
  if (p[1] != ' ' || p[2] == 'Z' || p[2] == 'X') return 0;
  int field = 2;
  for (++p; *p != '\0' && field < 22; ++p) {
    if (*p == ' ') ++field;
  }
  return std::strtoull(p, nullptr, 10);
}

// The futex calls on a word of the shared mapping (not private: other processes wait on it).
void SleepOn(std::uint32_t* word, std::uint32_t seen) {
  // A bound on the sleep, for a leader that dies (it wakes nobody): the mutex then tells.
  timespec bound{0, 20'000'000};
  (void)::syscall(SYS_futex, word, FUTEX_WAIT, seen, &bound, nullptr, 0);
}
void WakeAll(std::uint32_t* word) {
  (void)::syscall(SYS_futex, word, FUTEX_WAKE, 0x7FFFFFFF, nullptr, nullptr, 0);
}

bool SameFile(int fd, const std::string& path) {
  struct stat by_fd {}, by_name {};
  return ::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_name) == 0 &&
         by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

bool Alive(pid_t pid, std::uint64_t start) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  return StartOf(pid) == start;
}

class PosixCombiner final : public Combiner {
 public:
  PosixCombiner(std::uint8_t* map, int fd, std::string path)
      : map_(map), fd_(fd), path_(std::move(path)), pid_(::getpid()), start_(StartOf(pid_)) {}
  // The last user (no other holds the mapping's flock) removes the file: nothing is left
  // beside the data file once nobody has it open. A child of fork shares the parent's flock
  // and only lets its copy go.
  ~PosixCombiner() override {
    ::munmap(map_, kMapBytes);
    if (::getpid() == pid_ && ::flock(fd_, LOCK_EX | LOCK_NB) == 0 && SameFile(fd_, path_)) {
      ::unlink(path_.c_str());
    }
    ::close(fd_);
  }
  PosixCombiner(const PosixCombiner&) = delete;
  PosixCombiner& operator=(const PosixCombiner&) = delete;

  bool Fits(std::size_t bytes, std::size_t keys) const override {
    return bytes <= kMaxRecord && keys <= kMaxKeys;
  }

  bool Write(const PostedWrite& w, const CombinedWrites& leader, StoreStatus& status,
             std::int64_t& addr, std::span<std::int64_t> seqs) override {
    if (!Fits(std::max(w.old.size(), w.record.size()), seqs.size())) return false;
    Slot* s = Claim();
    if (s == nullptr) return false;
    s->kind = static_cast<std::uint32_t>(w.kind);
    s->pid = pid_;
    s->start = start_;
    s->addr = w.addr;
    s->version = w.version;
    s->old_len = static_cast<std::uint32_t>(w.old.size());
    s->rec_len = static_cast<std::uint32_t>(w.record.size());
    if (!w.old.empty()) std::memcpy(s->old, w.old.data(), w.old.size());
    if (!w.record.empty()) std::memcpy(s->rec, w.record.data(), w.record.size());
    s->status = static_cast<std::int32_t>(StoreStatus::kIoError);
    s->out_addr = 0;
    (void)Move(*s, kFilling, kPosted);

    // Whoever holds the mutex leads. A writer that finds it held sleeps until the batch under
    // way is answered: its own write may be in it, and needs no mutex to be taken then.
    Header* h = header();
    std::atomic_ref<std::uint32_t> ended(h->ended), sleepers(h->sleepers);
    for (;;) {
      const std::uint32_t seen = ended.load(std::memory_order_acquire);
      const int rc = ::pthread_mutex_trylock(&h->mu);
      if (rc == 0 || rc == EOWNERDEAD) {
        if (rc == EOWNERDEAD) {
          Recover(leader);
          ::pthread_mutex_consistent(&h->mu);
        }
        if (StateOfSlot(*s) != kDone) Lead(leader);
        ::pthread_mutex_unlock(&h->mu);
        ended.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) != 0) WakeAll(&h->ended);
        break;
      }
      if (rc != EBUSY) {
        // The mutex cannot be used (it never should be so): the write goes alone unless a
        // leader took it meanwhile.
        if (Move(*s, kPosted, kFree)) return false;
        for (int i = 0; i < 1000 && StateOfSlot(*s) != kDone; ++i) SleepOn(&h->ended, seen);
        break;
      }
      if (StateOfSlot(*s) == kDone) break;
      sleepers.fetch_add(1, std::memory_order_seq_cst);
      if (StateOfSlot(*s) != kDone) SleepOn(&h->ended, seen);
      sleepers.fetch_sub(1, std::memory_order_seq_cst);
      if (StateOfSlot(*s) == kDone) break;
    }
    if (StateOfSlot(*s) != kDone) {
      status = StoreStatus::kIoError;  // never answered: as a write whose end is unknown
      (void)Move(*s, kPosted, kFree);
      return true;
    }

    status = static_cast<StoreStatus>(s->status);
    addr = s->out_addr;
    std::copy_n(s->seqs, seqs.size(), seqs.begin());
    (void)Move(*s, kDone, kFree);
    return true;
  }

 private:
  Header* header() { return reinterpret_cast<Header*>(map_); }
  Slot* slot(std::size_t i) {
    return reinterpret_cast<Slot*>(map_ + kHeaderBytes) + i;
  }

  Slot* Claim() {
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < kSlots; ++i) {
        std::uint64_t w = WordOf(*slot(i)).load(std::memory_order_acquire);
        if (StateIn(w) != kFree) continue;
        const std::uint64_t claimed = (((w >> 32) + 1) << 32) | kFilling;
        if (WordOf(*slot(i)).compare_exchange_strong(w, claimed, std::memory_order_acq_rel)) {
          return slot(i);
        }
      }
      if (round == 0) Reap();
    }
    return nullptr;
  }

  // Frees the slots of posters that died (kill -9 between posting and taking their answer).
  // A slot being filled is left alone: its owner's id may not be in it yet.
  void Reap() {
    for (std::size_t i = 0; i < kSlots; ++i) {
      Slot& s = *slot(i);
      std::uint64_t w = WordOf(s).load(std::memory_order_acquire);
      const std::uint32_t st = StateIn(w);
      if (st != kPosted && st != kDone) continue;
      if (Alive(s.pid, s.start)) continue;
      (void)WordOf(s).compare_exchange_strong(w, (w & ~0xFFFFFFFFULL) | kFree);
    }
  }

  PostedWrite View(Slot& s) const {
    PostedWrite w;
    w.kind = static_cast<PostedWrite::Kind>(s.kind);
    w.addr = s.addr;
    w.version = s.version;
    w.old = ConstBytes(s.old, s.old_len);
    w.record = ConstBytes(s.rec, s.rec_len);
    return w;
  }

  // Holding the mutex: every posted write in one transaction, one commit.
  void Lead(const CombinedWrites& leader) {
    Stage(0);
    Slot* batch[kSlots];
    std::size_t n = 0;
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (Move(*slot(i), kPosted, kTaken)) batch[n++] = slot(i);
    }
    if (n == 0) return;
    StoreStatus st = leader.begin();
    bool open = st == StoreStatus::kOk;
    if (open) Stage(1);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      Slot& s = *batch[i];
      if (!open) {
        s.status = static_cast<std::int32_t>(st);
        continue;
      }
      WriteAnswer a;
      a.seqs = std::span<std::int64_t>(s.seqs, kMaxKeys);
      open = leader.run(View(s), a, n == 1);
      s.status = static_cast<std::int32_t>(a.status);
      s.out_addr = a.addr;
      if (!open) {
        // The transaction went with the failure: nothing of the batch is in the file.
        st = a.status;
        for (std::size_t j = 0; j < i; ++j) {
          if (batch[j]->status == static_cast<std::int32_t>(StoreStatus::kOk)) {
            batch[j]->status = static_cast<std::int32_t>(st);
          }
        }
        any = false;
        continue;
      }
      any = any || a.status == StoreStatus::kOk;
    }
    if (open) {
      const StoreStatus end = leader.end(any);
      Stage(2);
      if (end != StoreStatus::kOk) {
        for (std::size_t i = 0; i < n; ++i) {
          if (batch[i]->status == static_cast<std::int32_t>(StoreStatus::kOk)) {
            batch[i]->status = static_cast<std::int32_t>(end);
          }
        }
      }
    }
    for (std::size_t i = 0; i < n; ++i) (void)Move(*batch[i], kTaken, kDone);
  }

  // Holding the mutex after its holder died: the writes it had taken are answered from the
  // file, or posted again for the batch that follows.
  void Recover(const CombinedWrites& leader) {
    for (std::size_t i = 0; i < kSlots; ++i) {
      Slot& s = *slot(i);
      if (StateOfSlot(s) != kTaken) continue;
      // A poster that died is answered by nobody: its write, never acknowledged, goes.
      if (!Alive(s.pid, s.start)) {
        (void)Move(s, kTaken, kFree);
        continue;
      }
      WriteAnswer a;
      a.seqs = std::span<std::int64_t>(s.seqs, kMaxKeys);
      if (leader.found(View(s), a)) {
        s.status = static_cast<std::int32_t>(StoreStatus::kOk);
        s.out_addr = a.addr;
        (void)Move(s, kTaken, kDone);
      } else {
        (void)Move(s, kTaken, kPosted);
      }
    }
  }

  std::uint8_t* map_;
  int fd_;  // holds the flock that tells users apart from a file nobody uses
  std::string path_;
  pid_t pid_;
  std::uint64_t start_;
};

}  // namespace

void SetCombinerStageHook(void (*hook)(int stage)) {
  stage_hook.store(hook, std::memory_order_release);
}

int CombinerPostedWrites(const std::filesystem::path& path) {
  const int fd = ::open((path.string() + "-combine").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // A file still being made is shorter than the mapping: reading past its end is SIGBUS.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < kMapBytes) {
    ::close(fd);
    return -1;
  }
  void* p = ::mmap(nullptr, kMapBytes, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return -1;
  int n = 0;
  for (std::size_t i = 0; i < kSlots; ++i) {
    auto* s = reinterpret_cast<Slot*>(static_cast<std::uint8_t*>(p) + kHeaderBytes) + i;
    if (StateOfSlot(*s) == kPosted) ++n;
  }
  ::munmap(p, kMapBytes);
  return n;
}

std::unique_ptr<Combiner> OpenCombiner(const std::filesystem::path& path) {
  struct stat data {};
  if (::stat(path.c_str(), &data) != 0) return nullptr;
  const std::string name = path.string() + "-combine";
  // Every user holds a shared flock on the file for as long as it has it mapped. The first
  // (it gets the flock exclusively) makes it afresh: whatever a user that died left in it is
  // nobody's. A file that the last user removed between our open and our flock is not the
  // one under the name: taken again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return nullptr;
    const bool first = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!first && ::flock(fd, LOCK_SH) != 0) {
      ::close(fd);
      return nullptr;
    }
    if (!SameFile(fd, name)) {
      ::close(fd);
      continue;
    }
    void* p = MAP_FAILED;
    struct stat st {};
    // Its space allocated before it is mapped: a store into a page that the file system
    // cannot back would kill the process with SIGBUS.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (static_cast<std::size_t>(st.st_size) >= kMapBytes ||
         (first && ::posix_fallocate(fd, 0, kMapBytes) == 0))) {
      p = ::mmap(nullptr, kMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (p != MAP_FAILED) {
      auto* h = static_cast<Header*>(p);
      if (first) {
        std::memset(p, 0, kMapBytes);
        pthread_mutexattr_t attr;
        ::pthread_mutexattr_init(&attr);
        ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        const int rc = ::pthread_mutex_init(&h->mu, &attr);
        ::pthread_mutexattr_destroy(&attr);
        if (rc == 0) {
          h->dev = data.st_dev;
          h->ino = data.st_ino;
          std::atomic_thread_fence(std::memory_order_release);
          h->magic = kMagic;
        }
        // Shared from here on; others that wait for it see the file made.
        if (rc != 0 || ::flock(fd, LOCK_SH) != 0) {
          ::munmap(p, kMapBytes);
          p = MAP_FAILED;
        }
      } else {
        std::atomic_thread_fence(std::memory_order_acquire);
        if (h->magic != kMagic || h->dev != data.st_dev || h->ino != data.st_ino) {
          ::munmap(p, kMapBytes);  // another file's, or its maker died making it
          p = MAP_FAILED;
        }
      }
    }
    if (p == MAP_FAILED) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<PosixCombiner>(static_cast<std::uint8_t*>(p), fd, name);
  }
  return nullptr;
}

}  // namespace sdoc::recman
