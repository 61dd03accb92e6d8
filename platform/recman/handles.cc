// The table of handles: slots and generations, what a position block holds and how it is
// checked, the process's transaction state, and what a fork and the process's end do to them.
#include "platform/recman/ops.h"

namespace sdoc::recman::ops {

Table& Handles() {
  // Never destroyed: a child of fork must not close its parent's SQLite connections.
  static Table* t = new Table;
  return *t;
}

std::vector<std::shared_ptr<Handle>>& Abandoned() {
  static auto* v = new std::vector<std::shared_ptr<Handle>>;
  return *v;
}

Transaction& Txn() {
  static Transaction* x = new Transaction;  // never destroyed, like the table
  return *x;
}

// The pid is a system call away; it only changes in a child of fork.
long cached_pid = 0;

long CurrentPid() { return cached_pid; }

// Never called on Windows, which has no fork.
void InChildAfterFork() {
  cached_pid = platform::ProcessId();
  Table& t = Handles();
  new (&t.mu) std::mutex;
  // The inherited handles belong to the parent: their blocks answer 3 here (the pid differs),
  // and their SQLite connections must never be used or closed. Only their lock descriptors
  // go, so that the parent's locks end with the parent.
  for (auto& h : t.slots) {
    if (!h) continue;
    if (h->locks != nullptr) h->locks->AbandonInChild();
    Abandoned().push_back(std::move(h));
  }
  t.slots.clear();
  // The parent's transaction is the parent's: the child starts without one.
  Transaction& x = Txn();
  new (&x.mu) std::mutex;
  x.active = false;
  x.bias = 0;
  for (auto& k : x.kept) {
    if (k->locks != nullptr) k->locks->AbandonInChild();
    Abandoned().push_back(std::move(k));
  }
  x.kept.clear();
  for (auto& [id, ov] : x.files) (void)ov.release();  // its stores are the parent's
  x.files.clear();
  BackendsInChildAfterFork();
}

void AtExit() {
  Table& t = Handles();
  std::vector<std::shared_ptr<Handle>> mine;
  {
    std::lock_guard<std::mutex> g(t.mu);
    for (auto& h : t.slots) {
      if (h && h->pid == CurrentPid()) mine.push_back(std::move(h));
    }
    t.slots.clear();
  }
  mine.clear();  // closes each handle, or leaves it to the thread still using it
}

void Setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::random_device rd;
    Handles().secret = (std::uint64_t{rd()} << 32) ^ rd();
    cached_pid = platform::ProcessId();
    platform::AtFork(nullptr, nullptr, InChildAfterFork);
    std::atexit(AtExit);
  });
}

std::uint64_t BlockCheck(std::uint32_t pid, std::uint32_t slot, std::uint64_t gen) {
  std::uint64_t x =
      Handles().secret ^ (std::uint64_t{pid} << 32 | slot) ^ (gen * 0x9E3779B97F4A7C15ULL);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 29;
  return x;
}

void WriteBlock(PositionBlock block, std::uint32_t slot, std::uint64_t gen) {
  std::memset(block.data(), 0, block.size());
  std::memcpy(block.data(), kMagic, sizeof kMagic);
  const auto pid = static_cast<std::uint32_t>(CurrentPid());
  Put32(block, 8, pid);
  Put32(block, 12, slot);
  Put64(block, 16, gen);
  Put64(block, 24, BlockCheck(pid, slot, gen));
}

std::shared_ptr<Handle> FindHandle(std::span<const std::uint8_t, 128> block) {
  if (std::memcmp(block.data(), kMagic, sizeof kMagic) != 0) return nullptr;
  const std::uint32_t pid = Get32(block, 8);
  const std::uint32_t slot = Get32(block, 12);
  const std::uint64_t gen = Get64(block, 16);
  if (pid != static_cast<std::uint32_t>(CurrentPid())) return nullptr;
  if (Get64(block, 24) != BlockCheck(pid, slot, gen)) return nullptr;
  Table& t = Handles();
  std::lock_guard<std::mutex> g(t.mu);
  if (slot >= t.slots.size()) return nullptr;
  const auto& h = t.slots[slot];
  if (!h || h->generation != gen || h->pid != CurrentPid()) return nullptr;
  return h;
}

void CloseHandle(Handle& h) {
  h.store = nullptr;
  h.locks = nullptr;
  h.file.Close();
}

Handle::~Handle() { CloseHandle(*this); }

// ---- operations --------------------------------------------------------------------------

// Takes the handle that `block` names out of the table and lets it go: it closes at once, or
// when another thread's operation on it ends. False when the block names no open handle.
bool TakeOut(PositionBlock block) {
  std::shared_ptr<Handle> h;
  {
    Table& t = Handles();
    const std::uint32_t slot = Get32(block, 12);
    h = FindHandle(block);
    if (!h) return false;
    std::lock_guard<std::mutex> g(t.mu);
    if (slot >= t.slots.size() || t.slots[slot] != h) return false;  // closed meanwhile
    t.slots[slot].reset();
  }
  // Closed inside a transaction: the block is done with, but the file stays open with the
  // handle's locks until the transaction ends, so that its writes can be applied.
  Transaction& x = Txn();
  if (x.active) {
    std::lock_guard<std::mutex> g(x.mu);
    if (x.active) x.kept.push_back(std::move(h));
  }
  h.reset();
  return true;
}

}  // namespace sdoc::recman::ops
