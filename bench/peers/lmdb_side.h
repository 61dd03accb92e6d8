// The same records straight in LMDB, a memory-mapped B+tree, as a candidate store beside
// SQLite: one database of records by address (8 bytes, big-endian, so that addresses sort)
// and one sorted-duplicates database per key, whose duplicates are the addresses, so that
// duplicates of one value come back in the order in which they got it. Readers take no lock:
// each get renews a read-only transaction on this process's reader slot.
//
// Durability: `lmdb` syncs the data at each commit but not the meta page (MDB_NOMETASYNC: a
// power cut may undo the last commit, never corrupts the file: the promise of `normal`);
// `lmdb-nosync` syncs nothing (MDB_NOSYNC: safe against a process crash only, as `off`).
#ifndef SDOC_BENCH_PEERS_LMDB_SIDE_H_
#define SDOC_BENCH_PEERS_LMDB_SIDE_H_

#include <lmdb.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "bench/peers/sides.h"

namespace peers {

class LmdbSide : public Side {
 public:
  LmdbSide(const std::string& dir, bool sync_data) {
    ::mkdir(dir.c_str(), 0755);
    Check(mdb_env_create(&env_), "env");
    Check(mdb_env_set_mapsize(env_, std::size_t{4} << 30), "mapsize");
    Check(mdb_env_set_maxdbs(env_, 4), "maxdbs");
    const unsigned flags = MDB_NOTLS | (sync_data ? MDB_NOMETASYNC : MDB_NOSYNC);
    Check(mdb_env_open(env_, dir.c_str(), flags, 0644), "open");
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn), "begin");
    Check(mdb_dbi_open(txn, "records", MDB_CREATE, &records_), "records");
    Check(mdb_dbi_open(txn, "k0", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED, &k0_), "k0");
    Check(mdb_dbi_open(txn, "k1", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED, &k1_), "k1");
    Check(mdb_txn_commit(txn), "commit");
    Check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &read_), "read");
    mdb_txn_reset(read_);
  }
  ~LmdbSide() override {
    EndWalk();
    mdb_txn_abort(read_);
    mdb_env_close(env_);
  }

  // Loads many records in one transaction.
  void Load(std::uint64_t n) {
    MDB_txn* txn = Write();
    std::uint8_t record[kRecord];
    for (std::uint64_t i = 0; i < n; ++i) {
      MakeRecord(record, Scramble(i, n));
      Put(txn, record, i + 1);
    }
    Check(mdb_txn_commit(txn), "commit");
  }

  void Insert(const std::uint8_t* record) override {
    MDB_txn* txn = Write();
    MDB_cursor* c = nullptr;
    Check(mdb_cursor_open(txn, records_, &c), "cursor");
    MDB_val k{}, v{};
    std::uint64_t last = 0;
    if (mdb_cursor_get(c, &k, &v, MDB_LAST) == 0) last = Addr(k);
    mdb_cursor_close(c);
    Put(txn, record, last + 1);
    Check(mdb_txn_commit(txn), "commit");
  }
  bool Get(std::uint64_t i, std::uint8_t* record) override {
    EndWalk();
    Check(mdb_txn_renew(read_), "renew");
    std::uint8_t addr[8];
    const bool found = Find(read_, i, addr, record);
    mdb_txn_reset(read_);
    return found;
  }
  bool Walk(bool first, std::uint8_t* record) override {
    // The walk keeps its read transaction, as a SQLite statement stepping along does.
    if (first || walk_ == nullptr) {
      EndWalk();
      Check(mdb_txn_renew(read_), "renew");
      Check(mdb_cursor_open(read_, k1_, &walk_), "cursor");
    }
    MDB_val k{}, v{};
    const int rc = mdb_cursor_get(walk_, &k, &v, first ? MDB_FIRST : MDB_NEXT);
    if (rc == MDB_NOTFOUND) return false;
    Check(rc, "walk");
    MDB_val data{};
    Check(mdb_get(read_, records_, &v, &data), "record");
    std::memcpy(record, data.mv_data, kRecord);
    return true;
  }
  void GetUpdate(std::uint64_t i, std::uint64_t tag) override {
    MDB_txn* txn = Write();
    std::uint8_t addr[8], record[kRecord];
    if (!Find(txn, i, addr, record)) Fail("lmdb get equal", 4);
    PutTag(record + 50, tag);
    MDB_val k{8, addr}, v{kRecord, record};
    Check(mdb_put(txn, records_, &k, &v, 0), "update");
    Check(mdb_txn_commit(txn), "commit");
  }
  void Delete(std::uint64_t i) override {
    MDB_txn* txn = Write();
    std::uint8_t addr[8], record[kRecord];
    if (!Find(txn, i, addr, record)) Fail("lmdb get equal", 4);
    MDB_val a{8, addr};
    MDB_val k0{20, record}, k1{30, record + 20};
    Check(mdb_del(txn, k0_, &k0, &a), "delete k0");
    Check(mdb_del(txn, k1_, &k1, &a), "delete k1");
    Check(mdb_del(txn, records_, &a, nullptr), "delete");
    Check(mdb_txn_commit(txn), "commit");
  }

 private:
  static void Check(int rc, const char* what) {
    if (rc != 0) {
      std::fprintf(stderr, "peers_c: lmdb %s: %s\n", what, mdb_strerror(rc));
      std::exit(1);
    }
  }
  static std::uint64_t Addr(const MDB_val& v) {
    std::uint64_t a = 0;
    const auto* p = static_cast<const std::uint8_t*>(v.mv_data);
    for (int b = 0; b < 8; ++b) a = a << 8 | p[b];
    return a;
  }
  // The walk's read transaction ends before anything else this process does with the file.
  void EndWalk() {
    if (walk_ == nullptr) return;
    mdb_cursor_close(walk_);
    walk_ = nullptr;
    mdb_txn_reset(read_);
  }
  MDB_txn* Write() {
    EndWalk();
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn), "begin");
    return txn;
  }
  void Put(MDB_txn* txn, const std::uint8_t* record, std::uint64_t addr) {
    std::uint8_t a[8];
    for (int b = 0; b < 8; ++b) a[b] = static_cast<std::uint8_t>(addr >> (56 - 8 * b));
    MDB_val k{8, a}, v{kRecord, const_cast<std::uint8_t*>(record)};
    Check(mdb_put(txn, records_, &k, &v, MDB_APPEND), "put");
    MDB_val k0{20, const_cast<std::uint8_t*>(record)},
        k1{30, const_cast<std::uint8_t*>(record + 20)};
    Check(mdb_put(txn, k0_, &k0, &k, 0), "put k0");
    Check(mdb_put(txn, k1_, &k1, &k, 0), "put k1");
  }
  // Get equal on key 0: the first duplicate (the lowest address), then its record.
  bool Find(MDB_txn* txn, std::uint64_t i, std::uint8_t* addr, std::uint8_t* record) {
    std::uint8_t key[20];
    PutKey0(key, i);
    MDB_val k{20, key}, a{};
    const int rc = mdb_get(txn, k0_, &k, &a);
    if (rc == MDB_NOTFOUND) return false;
    Check(rc, "get k0");
    std::memcpy(addr, a.mv_data, 8);
    MDB_val data{};
    Check(mdb_get(txn, records_, &a, &data), "get");
    std::memcpy(record, data.mv_data, kRecord);
    return true;
  }

  MDB_env* env_ = nullptr;
  MDB_dbi records_ = 0, k0_ = 0, k1_ = 0;
  MDB_txn* read_ = nullptr;
  MDB_cursor* walk_ = nullptr;
};

}  // namespace peers

#endif  // SDOC_BENCH_PEERS_LMDB_SIDE_H_
