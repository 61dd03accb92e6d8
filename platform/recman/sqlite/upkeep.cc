// One thread per process, asleep while no store of the process is in use and no handle of it
// holds a checkpoint duty. Lock order: the list's mutex, then a store's own (tried, never
// waited for, except before a fork, when no caller can be waiting for the list). Duty work runs
// outside the list's mutex, under the duty's own, so a checkpoint that waits for readers never
// keeps this process's own held reads from being let go.
#include "platform/recman/sqlite/upkeep.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/host/host.h"


namespace sdoc::recman {
namespace {

using Clock = std::chrono::steady_clock;

// A checkpoint that waits for readers (RESTART) waits this long at most: held reads are let go
// within two ticks, so a reader that keeps it waiting longer is stopped or stuck, and the next
// try comes after kRestartBackoff.
constexpr int kRestartWaitMs = 300;
constexpr auto kRestartBackoff = std::chrono::seconds(2);
// A duty not held is tried again every this many ticks of an awake thread.
constexpr int kTakeEvery = 5;

int WaitBriefly(void*, int count) {
  if (count >= kRestartWaitMs) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

// The WAL-index header (the first 48 bytes of the shared memory, kept twice) and the
// checkpoint information after both copies: only the fields read here.
struct WalState {
  std::uint32_t frames = 0;     // mxFrame: frames of the WAL in use
  std::uint32_t salt[2] = {};   // change whenever the WAL starts again
  std::uint32_t backfilled = 0; // nBackfill: frames already copied into the file
};

bool ReadWalState(const volatile std::uint8_t* shm, WalState& out) {
  std::uint8_t a[48], b[48];
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  std::memcpy(a, const_cast<const std::uint8_t*>(shm), 48);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  std::memcpy(b, const_cast<const std::uint8_t*>(shm + 48), 48);
  if (std::memcmp(a, b, 48) != 0) return false;  // a writer is at work on it
  std::memcpy(&out.frames, a + 16, 4);
  std::memcpy(out.salt, a + 32, 8);
  std::memcpy(&out.backfilled, const_cast<const std::uint8_t*>(shm + 96), 4);
  return true;
}

class Duty {
 public:
  explicit Duty(WalDuty spec) : spec_(std::move(spec)) {}
  Duty(const Duty&) = delete;
  Duty& operator=(const Duty&) = delete;

  // Returns whether this handle holds the duty.
  bool Tick() {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return false;
    if (!held_) {
      if (tries_++ % kTakeEvery != 0 || !spec_.take()) return false;
      held_ = true;
    }
    if (db_ == nullptr && !Connect()) return true;
    Work();
    return true;
  }

  void Close() {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

 private:
  // A connection of the duty's own, so that no checkpoint ever waits for a handle's call, or
  // a handle's call for a checkpoint.
  bool Connect() {
    std::u8string name = spec_.path.u8string();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(std::string(name.begin(), name.end()).c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                        nullptr) != SQLITE_OK) {
      sqlite3_close_v2(db);
      return false;
    }
    sqlite3_busy_handler(db, WaitBriefly, nullptr);
    // A checkpoint syncs the WAL before it copies frames into the file and the file after,
    // whatever the processes that write ask for: an unsynced copy over a WAL started again
    // would leave a file that a power cut can damage.
    (void)sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    (void)sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 0", nullptr, nullptr, nullptr);
    // One read opens the WAL and maps the shared memory.
    if (sqlite3_exec(db, "SELECT count(*) FROM sdoc_file", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      sqlite3_close_v2(db);
      return false;
    }
    sqlite3_file* file = nullptr;
    sqlite3_file* wal = nullptr;
    volatile void* region = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2 ||
        file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || region == nullptr ||
        sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) != SQLITE_OK ||
        wal == nullptr || wal->pMethods == nullptr) {
      sqlite3_close_v2(db);
      return false;
    }
    db_ = db;
    shm_ = static_cast<volatile std::uint8_t*>(region);
    wal_ = wal;
    return true;
  }

  int Checkpoint(int mode) {
    int log = 0, copied = 0;
    return sqlite3_wal_checkpoint_v2(db_, "main", mode, &log, &copied);
  }

  void Work() {
    WalState s;
    if (!ReadWalState(shm_, s)) return;
    const auto now = Clock::now();
    // Frames that arrived since the last sync are synced within kSyncEvery: what a power cut
    // may take from `normal` is bounded by it (and by a tick).
    const bool arrived =
        s.frames != synced_.frames || s.salt[0] != synced_.salt[0] || s.salt[1] != synced_.salt[1];
    if (arrived && s.frames != 0 && now - last_sync_ >= kSyncEvery) {
      if (wal_->pMethods->xSync(wal_, SQLITE_SYNC_NORMAL) == SQLITE_OK) synced_ = s;
      last_sync_ = now;
    }
    const std::uint32_t waiting = s.frames > s.backfilled ? s.frames - s.backfilled : 0;
    // Once restarted, the WAL keeps its frames until the next writer starts it again: no
    // second RESTART for the same WAL unless frames came meanwhile.
    const bool restarted = s.salt[0] == restarted_.salt[0] && s.salt[1] == restarted_.salt[1];
    if (s.frames >= kRestartFrames && now >= restart_after_ && (waiting > 0 || !restarted)) {
      // Refused or cut short (a reader that did not let go): passive ones until the next try.
      if ((Checkpoint(SQLITE_CHECKPOINT_RESTART) & 0xFF) == SQLITE_BUSY) {
        restart_after_ = now + kRestartBackoff;
      } else {
        restarted_ = s;
      }
    } else if (waiting >= kPassiveFrames) {
      (void)Checkpoint(SQLITE_CHECKPOINT_PASSIVE);
    }
  }

  WalDuty spec_;
  std::mutex mu_;
  bool closed_ = false;
  bool held_ = false;
  unsigned tries_ = 0;
  sqlite3* db_ = nullptr;
  volatile std::uint8_t* shm_ = nullptr;
  sqlite3_file* wal_ = nullptr;
  WalState synced_;
  WalState restarted_;
  Clock::time_point last_sync_{};
  Clock::time_point restart_after_{};
};

struct Entry {
  Upkept* store;
  std::shared_ptr<Duty> duty;
};

struct List {
  // Held by the thread whenever it may be inside SQLite, and taken before a fork: a child
  // must never inherit SQLite's own mutexes locked by a thread that does not exist there.
  std::mutex work;
  std::mutex mu;
  std::vector<Entry> entries;
  std::atomic<int> awake{0};  // an int: waited for on the futex itself
  bool started = false;
};

List& TheList() {
  static auto* l = new List;  // never destroyed: the thread may outlive static teardown
  return *l;
}

void Loop() {
  List& l = TheList();
  std::vector<std::shared_ptr<Duty>> duties;
  for (;;) {
    // Cleared before the sweep: a call that comes after its store was swept sets it again.
    l.awake.store(0);
    bool busy = false;
    {
      std::lock_guard<std::mutex> w(l.work);
      {
        std::lock_guard<std::mutex> g(l.mu);
        for (const Entry& e : l.entries) {
          if (e.store->Sweep()) busy = true;
          if (e.duty) duties.push_back(e.duty);
        }
      }
      for (const auto& d : duties) {
        if (d->Tick()) busy = true;
      }
    }
    duties.clear();
    if (busy) {
      std::this_thread::sleep_for(kUpkeepTick);
    } else {
      l.awake.wait(0);
      std::this_thread::sleep_for(kUpkeepTick);
    }
  }
}

// A fork never carries a held read into the child: the child's copy of a connection would
// believe it holds locks that stay the parent's. The list's mutex is held across the fork, so
// the child finds it in a known state.
void BeforeFork() {
  List& l = TheList();
  l.work.lock();
  l.mu.lock();
  for (const Entry& e : l.entries) e.store->LockForFork();
}
void AfterForkInParent() {
  for (const Entry& e : TheList().entries) e.store->UnlockAfterFork();
  TheList().mu.unlock();
  TheList().work.unlock();
}
void AfterForkInChild() {
  List& l = TheList();
  // The stores and duties are the parent's: never used or closed here (their connections are
  // the parent's too).
  static auto* abandoned = new std::vector<Entry>;
  for (Entry& e : l.entries) {
    e.store->UnlockAfterFork();
    abandoned->push_back(std::move(e));
  }
  l.entries.clear();
  l.started = false;
  l.awake.store(0);
  new (&l.mu) std::mutex;
  new (&l.work) std::mutex;
}

}  // namespace

void UpkeepJoin(Upkept* store, WalDuty duty) {
  List& l = TheList();
  std::lock_guard<std::mutex> g(l.mu);
  l.entries.push_back(
      Entry{store, duty.take ? std::make_shared<Duty>(std::move(duty)) : nullptr});
  if (!l.started) {
    l.started = true;
    static std::once_flag once;
    std::call_once(once, [] { platform::AtFork(BeforeFork, AfterForkInParent, AfterForkInChild); });
    std::thread(Loop).detach();
  }
  UpkeepWake();
}

void UpkeepLeave(Upkept* store) {
  List& l = TheList();
  std::shared_ptr<Duty> duty;
  {
    std::lock_guard<std::mutex> g(l.mu);
    auto it = std::find_if(l.entries.begin(), l.entries.end(),
                           [store](const Entry& e) { return e.store == store; });
    if (it == l.entries.end()) return;
    duty = std::move(it->duty);
    l.entries.erase(it);
  }
  if (duty) duty->Close();  // waits for a checkpoint under way
}

void UpkeepWake() {
  List& l = TheList();
  if (l.awake.load(std::memory_order_relaxed)) return;
  if (l.awake.exchange(1) == 0) l.awake.notify_one();
}

}  // namespace sdoc::recman
