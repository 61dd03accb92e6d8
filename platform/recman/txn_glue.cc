// The process's transaction as the operations see it: each handle's view through the
// transaction's overlay of its file, begin, end and abort, and what an end leaves in the
// handles of every file it wrote.
#include "platform/recman/ops.h"

namespace sdoc::recman::ops {

// ---- transactions ----------------------------------------------------------------------

// The store that h's operations use now: the view through the transaction's overlay of the
// file while the process is in one, the file's own store otherwise.
void ChooseStore(Handle& h) {
  Transaction& x = Txn();
  if (!x.active) {
    h.store = h.file.store.get();
    return;
  }
  std::lock_guard<std::mutex> g(x.mu);
  if (!x.active) {
    h.store = h.file.store.get();
    return;
  }
  if (h.view_of != x.serial || !h.view) {
    std::unique_ptr<FileOverlay>& ov = x.files[h.identity];
    if (!ov) {
      ov = std::make_unique<FileOverlay>(h.def());
      ov->file().identity = h.identity;
      ov->file().store = h.file.store.get();
      x.backends[h.identity] = h.backend;
      // The store the end applies through stays open until then, even if h is closed.
      const std::shared_ptr<Handle> self = [&] {
        Table& t = Handles();
        std::lock_guard<std::mutex> tg(t.mu);
        for (const auto& s : t.slots) {
          if (s.get() == &h) return s;
        }
        return std::shared_ptr<Handle>();
      }();
      if (self) x.kept.push_back(self);
    }
    h.view = std::make_unique<OverlayStore>(*h.file.store, *ov, x.mu);
    h.view_of = x.serial;
  }
  h.store = h.view.get();
}

// Every handle of the process, open or kept for the transaction.
std::vector<std::shared_ptr<Handle>> AllHandles(Transaction& x) {
  std::vector<std::shared_ptr<Handle>> all;
  std::set<const Handle*> seen;
  for (const auto& h : x.kept) {
    if (seen.insert(h.get()).second) all.push_back(h);
  }
  Table& t = Handles();
  std::lock_guard<std::mutex> g(t.mu);
  for (const auto& h : t.slots) {
    if (h && h->pid == CurrentPid() && seen.insert(h.get()).second) all.push_back(h);
  }
  return all;
}

// After an end that applied the writes: the records the transaction inserted may have other
// addresses and versions in the store than in the view, and their places among duplicates
// other numbers; every handle's currency on them follows.
void FollowApplied(const std::vector<std::shared_ptr<Handle>>& all, const std::string& identity,
                   const std::vector<std::pair<std::int64_t, Row>>& applied) {
  std::map<std::int64_t, const Row*> by_view;
  for (const auto& [addr, row] : applied) by_view[addr] = &row;
  for (const auto& hp : all) {
    Handle& h = *hp;
    if (h.identity != identity) continue;
    if (h.has_current) {
      auto it = by_view.find(h.current_addr);
      if (it != by_view.end() && it->second->addr != 0) {
        const Row& r = *it->second;
        if (h.logical && h.logical_key < r.seqs.size()) {
          std::vector<std::uint8_t> k;
          if (h.def().IndexKey(h.logical_key, r.data, k) && k == h.logical_value) {
            h.logical_seq = r.seqs[h.logical_key];
          }
        }
        h.current_addr = r.addr;
        h.current_version = r.version;
      }
    }
    if (h.physical) {
      auto it = by_view.find(h.physical_addr);
      if (it != by_view.end() && it->second->addr != 0) h.physical_addr = it->second->addr;
    }
  }
}

// Ends the transaction (x.mu held): the record locks it held go, the handles closed in it
// close, and every handle reads the stores again.
void EndTransaction(Transaction& x) {
  // Files still held (an abort, or an end that applied nothing there) let other writers go.
  for (auto& [id, ov] : x.files) {
    TxnFile& f = ov->file();
    if (f.held) x.backends[id]->ReleaseWriters(f);
  }
  std::vector<std::shared_ptr<Handle>> all = AllHandles(x);
  for (const auto& h : all) {
    for (std::int64_t addr : h->txn_locks) {
      if (h->single_lock == addr) h->single_lock.reset();
      h->multi_locks.erase(addr);
      if (h->locks != nullptr) h->locks->UnlockRecord(addr);
    }
    h->txn_locks.clear();
  }
  x.active = false;
  x.bias = 0;
  x.files.clear();
  x.backends.clear();
  std::vector<std::shared_ptr<Handle>> kept = std::move(x.kept);
  x.kept.clear();
  all.clear();
  kept.clear();  // closes the handles that were closed inside
}

int DoBegin(bool exclusive, int bias) {
  Transaction& x = Txn();
  std::lock_guard<std::mutex> g(x.mu);
  if (x.active) return kTransactionActive;
  ++x.serial;
  x.exclusive = exclusive;
  x.bias = bias;
  x.active = true;
  return kOk;
}

int DoEnd(bool commit) {
  Transaction& x = Txn();
  std::lock_guard<std::mutex> g(x.mu);
  if (!x.active) return kNoTransaction;
  int status = kOk;
  if (commit) {
    // One commit per backend (a transaction whose files all belong to one data root, as they
    // do unless SDOC_ROOT changed on the way, is one commit).
    std::map<Backend*, std::vector<TxnFile>> by_backend;
    for (auto& [id, ov] : x.files) {
      if (!ov->Empty()) by_backend[x.backends[id]].push_back(ov->file());
    }
    const std::vector<std::shared_ptr<Handle>> all = AllHandles(x);
    for (auto& [backend, files] : by_backend) {
      std::vector<std::vector<std::pair<std::int64_t, Row>>> applied;
      const StoreStatus st = backend->CommitTransaction(files, applied);
      // The commit ended every hold, committed or rolled back with the rest.
      for (TxnFile& f : files) {
        if (f.held) x.files[f.identity]->file().held = false;
      }
      if (st != StoreStatus::kOk) {
        status = st == StoreStatus::kUnavailable ? kTransactionError : FromStore(st, kConflict);
        break;
      }
      for (std::size_t i = 0; i < files.size() && i < applied.size(); ++i) {
        FollowApplied(all, files[i].identity, applied[i]);
      }
    }
  }
  EndTransaction(x);
  return status;
}

}  // namespace sdoc::recman::ops
