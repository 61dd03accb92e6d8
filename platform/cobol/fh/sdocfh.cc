// SDOCFH: a GnuCOBOL external file handler (cobc -fcallfh=SDOCFH) that keeps every indexed
// file of the program in our record manager, through its C entry sdoc_btrv, and hands every
// other organisation to libcob's own EXTFH as it came.
//
// One record-manager handle per open file. COBOL's file position indicator is kept here
// (Cursor): the record manager's currency follows it while reads move it, and a statement that
// moves the currency without moving the indicator (WRITE, a REWRITE or DELETE by prime key)
// first notes the indicator's record, so that the next sequential READ finds it again.
#include <cstddef>
#include <cstdio>

#include <libcob.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/cobol/fh/fh_name.h"
#include "sdoc/sdoc.h"

#define SDOCFH_EXPORT extern "C" __attribute__((visibility("default")))

namespace sdoc::cobol_fh {
namespace {

// Record-manager operations and statuses used here.
enum : int {
  kOpen = 0, kClose = 1, kInsert = 2, kUpdate = 3, kDelete = 4, kGetEqual = 5, kGetNext = 6,
  kGetPrevious = 7, kGetGreater = 8, kGetGreaterOrEqual = 9, kGetLess = 10,
  kGetLessOrEqual = 11, kGetFirst = 12, kGetLast = 13, kCreate = 14, kStat = 15,
  kGetPosition = 22, kGetDirect = 23, kUnlock = 27, kBegin = 1019, kEnd = 20, kAbort = 21,
  kKeyOnly = 50, kSingleWait = 100, kSingleNoWait = 200, kMultiWait = 300, kMultiNoWait = 400,
};
enum : int {
  kRmNotFound = 4, kRmDuplicate = 5, kRmEndOfFile = 9, kRmInvalidName = 11, kRmMissing = 12,
  kRmDiskFull = 18, kRmDataShort = 22, kRmNoRecord = 43, kRmExists = 59, kRmConflict = 80,
  kRmLocked = 84, kRmFileInUse = 85, kRmNoAccess = 94,
};

constexpr int kPageSize = 4096;
constexpr std::size_t kMaxFixed = kPageSize - 8;
constexpr std::size_t kMaxRecord = 65535;
constexpr std::size_t kMaxKey = 255;
constexpr int kMaxKeys = 24;
constexpr int kMaxSegments = 64;

// Key flags of the record manager's creation buffer.
constexpr unsigned kDuplicates = 1, kModifiable = 2, kNullKey = 8, kSegmented = 16;
constexpr unsigned kVariable = 1;

void Le16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v & 0xff);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xff);
}
unsigned Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
unsigned Be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }
std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
void Be32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

struct Segment {
  std::size_t pos = 0;  // from 0
  std::size_t len = 0;
};

struct Key {
  std::vector<Segment> segments;
  std::size_t length = 0;
  bool duplicates = false;
  bool suppressed = false;
  std::uint8_t suppress_char = ' ';
};

// Where the file position indicator stands.
enum class Cursor {
  kNone,         // undefined: READ NEXT/PREVIOUS answer 46
  kBeforeFirst,  // after OPEN: the first (or, reading back, the last) record along the key
  kPending,      // after START: the record START found is the next one read
  kOn,           // on a record that a READ returned
  kEnd,          // a READ ran off the end (10): another sequential READ answers 46
};

struct File {
  std::uint8_t block[128] = {};
  bool open = false;
  bool has_handle = false;  // false for an OPTIONAL file opened INPUT that does not exist
  int mode = OPEN_NOT_OPEN;
  int access = ACCESS_SEQ;
  unsigned lock_mode = 0;
  std::string name;
  std::vector<Key> keys;
  std::size_t fixed = 0;  // the record manager's record length (the fixed part when variable)
  bool variable = false;
  std::size_t min_len = 0, max_len = 0;

  Cursor cursor = Cursor::kNone;
  int key_of_reference = 0;
  std::uint32_t pending_address = 0;
  std::vector<std::uint8_t> pending_key;  // the key value that START found
  // Set when the record manager's currency left the indicator's record: its address and the
  // value of the key of reference there, to find it again.
  bool moved = false;
  std::uint32_t cursor_address = 0;
  std::vector<std::uint8_t> cursor_key;
  bool holds_single = false;

  // Sequential access: the prime key of the last successful READ (REWRITE and DELETE need
  // one, and may not change it), and of the last WRITE (each must be higher).
  bool read_done = false;
  std::vector<std::uint8_t> read_prime;
  std::vector<std::uint8_t> written_prime;
  // A copy of the record that the last READ returned, kept on a file with an alternate key
  // with duplicates: a REWRITE that changes such a key's value asks whether it is a duplicate.
  bool duplicate_keys = false;
  std::vector<std::uint8_t> last_read;

  std::uint8_t key[kMaxKey + 1] = {};
  std::vector<std::uint8_t> scratch;
};

std::mutex files_mu;
std::set<File*>& OpenFiles() {
  static std::set<File*> files;
  return files;
}

int Btrv(int op, std::uint8_t* block, std::uint8_t* data, std::size_t& length, std::uint8_t* key,
         int key_number) {
  std::uint8_t op_word[2], status[2], length_word[2], key_word[2];
  static std::uint8_t no_data[1];
  Le16(op_word, static_cast<unsigned>(op));
  Le16(length_word, static_cast<unsigned>(std::min(length, kMaxRecord)));
  Le16(key_word, static_cast<unsigned>(key_number) & 0xffff);
  void* const args[7] = {op_word, status, block, data ? data : no_data, length_word, key,
                         key_word};
  const int s = sdoc_btrv(args, 7);
  length = Le16(length_word);
  return s;
}

int Btrv(int op, File& f, std::uint8_t* data, std::size_t& length, int key_number) {
  return Btrv(op, f.block, data, length, f.key, key_number);
}

void SetStatus(FCD3* fcd, int status) {
  fcd->fileStatus[0] = static_cast<unsigned char>('0' + status / 10);
  fcd->fileStatus[1] = static_cast<unsigned char>('0' + status % 10);
}

// What a record-manager status means to the statement, where the statement itself has no
// closer word for it.
int CommonStatus(int rm) {
  switch (rm) {
    case 0: return 0;
    case kRmLocked: return 51;
    case kRmFileInUse: return 61;
    case kRmNoAccess: return 37;
    case kRmInvalidName: return 31;
    case kRmDiskFull: return 24;
    default: return 30;
  }
}

std::size_t RecordLength(const FCD3* fcd) {
  return Be32(fcd->curRecLen);
}

// The program's keys from the key definition block.
bool ReadKeys(const FCD3* fcd, std::vector<Key>& keys) {
  const auto* kdb = reinterpret_cast<const unsigned char*>(fcd->kdbPtr);
  if (kdb == nullptr) return false;
  const KDB* k = fcd->kdbPtr;
  const unsigned n = Be16(k->nkeys);
  if (n == 0 || n > MF_MAXKEYS) return false;
  const unsigned kdb_len = Be16(k->kdbLen);
  keys.clear();
  for (unsigned i = 0; i < n; ++i) {
    const KDB_KEY& kk = k->key[i];
    Key key;
    key.duplicates = (kk.keyFlags & KEY_DUPS) != 0;
    key.suppressed = (kk.keyFlags & KEY_SPARSE) != 0;
    key.suppress_char = kk.sparse;
    const unsigned count = Be16(kk.count), offset = Be16(kk.offset);
    if (count == 0) return false;
    if (kdb_len != 0 && offset + count * sizeof(EXTKEY) > kdb_len) return false;
    for (unsigned c = 0; c < count; ++c) {
      const auto* e = reinterpret_cast<const EXTKEY*>(kdb + offset + c * sizeof(EXTKEY));
      Segment s{Be32(e->pos), Be32(e->len)};
      if (s.len == 0) return false;
      key.segments.push_back(s);
      key.length += s.len;
    }
    keys.push_back(std::move(key));
  }
  return true;
}

// The record manager's creation buffer for the program's file; empty when our files cannot
// hold it (too many keys or segments, a key too long).
std::vector<std::uint8_t> Definition(const File& f) {
  std::size_t segments = 0;
  for (const Key& k : f.keys) segments += k.segments.size();
  if (f.keys.size() > kMaxKeys || segments > kMaxSegments) return {};
  std::vector<std::uint8_t> d(16 + 16 * segments, 0);
  Le16(&d[0], static_cast<unsigned>(f.fixed));
  Le16(&d[2], kPageSize);
  Le16(&d[4], static_cast<unsigned>(f.keys.size()));
  Le16(&d[10], f.variable ? kVariable : 0);
  std::size_t at = 16;
  for (std::size_t i = 0; i < f.keys.size(); ++i) {
    const Key& k = f.keys[i];
    if (k.length > kMaxKey) return {};
    unsigned flags = 0;
    if (k.duplicates) flags |= kDuplicates;
    if (i != 0) flags |= kModifiable;
    if (k.suppressed) flags |= kNullKey;
    for (std::size_t s = 0; s < k.segments.size(); ++s) {
      std::uint8_t* seg = &d[at];
      Le16(seg, static_cast<unsigned>(k.segments[s].pos + 1));
      Le16(seg + 2, static_cast<unsigned>(k.segments[s].len));
      Le16(seg + 4, flags | (s + 1 < k.segments.size() ? kSegmented : 0));
      if (k.suppressed) seg[11] = k.suppress_char;
      at += 16;
    }
  }
  return d;
}

// Whether the file's definition (stat's answer) is the program's: the same record length and
// form and the same keys (segments, duplicates, suppression). Modifiability is the file's.
bool SameDefinition(const std::vector<std::uint8_t>& mine, const std::uint8_t* stat,
                    std::size_t stat_len) {
  if (stat_len < mine.size()) return false;
  if (Le16(&stat[0]) != Le16(&mine[0]) || Le16(&stat[4]) != Le16(&mine[4]) ||
      (Le16(&stat[10]) & kVariable) != (Le16(&mine[10]) & kVariable))
    return false;
  for (std::size_t at = 16; at < mine.size(); at += 16) {
    const unsigned mask = kDuplicates | kNullKey | kSegmented;
    if (Le16(&stat[at]) != Le16(&mine[at]) || Le16(&stat[at + 2]) != Le16(&mine[at + 2]) ||
        (Le16(&stat[at + 4]) & mask) != (Le16(&mine[at + 4]) & mask))
      return false;
    if ((Le16(&mine[at + 4]) & kNullKey) && stat[at + 11] != mine[at + 11]) return false;
  }
  return true;
}

// The value of key `k` in the record.
void KeyOf(const File& f, int k, const unsigned char* record, std::uint8_t* out) {
  std::size_t at = 0;
  for (const Segment& s : f.keys[k].segments) {
    std::memcpy(out + at, record + s.pos, s.len);
    at += s.len;
  }
}

bool ReadsAllowed(const File& f) { return f.mode == OPEN_INPUT || f.mode == OPEN_IO; }

void Unlock(File& f, int which) {
  std::size_t len = 0;
  (void)Btrv(kUnlock, f, nullptr, len, which);
}

// Before a statement moves the record manager's currency away from the indicator's record:
// notes that record, once.
void NoteCursor(File& f) {
  if (f.cursor != Cursor::kOn || f.moved) return;
  std::uint8_t address[4];
  std::size_t len = sizeof address;
  if (Btrv(kGetPosition, f, address, len, f.key_of_reference) != 0) {
    f.cursor = Cursor::kNone;
    return;
  }
  f.cursor_address = static_cast<std::uint32_t>(Le16(address) | (Le16(address + 2) << 16));
  f.cursor_key.assign(f.key, f.key + f.keys[f.key_of_reference].length);
  f.moved = true;
}

// The lock a READ takes: none outside I-O, a single lock (released by the next READ, REWRITE,
// DELETE, UNLOCK or CLOSE) for WITH LOCK and for every READ of an AUTOMATIC file, a multiple one
// (kept until UNLOCK or CLOSE) for KEPT LOCK and on a file that locks multiple records.
int LockBias(const File& f, int opt) {
  if (f.mode != OPEN_IO || (opt & COB_READ_NO_LOCK)) return 0;
  const bool asked = (opt & (COB_READ_LOCK | COB_READ_KEPT_LOCK)) != 0 ||
                     (f.lock_mode & FCD_LOCK_AUTO_LOCK) != 0;
  if (!asked) return 0;
  if ((opt & COB_READ_KEPT_LOCK) || (f.lock_mode & FCD_LOCK_MULTI)) return kMultiNoWait;
  return kSingleNoWait;
}

// How long a locked READ waits for a record another process holds before it answers 51:
// SDOCFH_LOCK_WAIT seconds when set; else 10 for a READ ... WITH WAIT, none for the others.
double WaitLimit(bool wait) {
  const char* v = std::getenv("SDOCFH_LOCK_WAIT");
  if (v == nullptr || *v == '\0') return wait ? 10.0 : 0.0;
  const double s = std::atof(v);
  return s < 0 ? 0 : s;
}

// A read with the no-wait lock `bias`, tried again while the record is held, up to the wait
// limit: the record manager's own wait would have no bound, and a bounded wait can never
// close a cycle of waiters for good.
int LockedRead(int op, int bias, File& f, std::uint8_t* data, std::size_t& len, int key_number,
               int opt) {
  if (bias == 0) return Btrv(op, f, data, len, key_number);
  const double limit = WaitLimit((opt & COB_READ_WAIT_LOCK) != 0);
  const std::size_t capacity = len;
  std::uint8_t key_in[sizeof f.key];
  std::memcpy(key_in, f.key, sizeof f.key);
  std::uint8_t address[4] = {};  // get direct reads the record's address from the data buffer
  if (op == kGetDirect) std::memcpy(address, data, sizeof address);
  double waited = 0;
  long pause_ns = 1'000'000;
  for (;;) {
    len = capacity;
    const int s = Btrv(op + bias, f, data, len, key_number);
    if (s != kRmLocked || waited >= limit) return s;
    std::memcpy(f.key, key_in, sizeof f.key);
    if (op == kGetDirect) std::memcpy(data, address, sizeof address);
    timespec ts{0, pause_ns};
    nanosleep(&ts, nullptr);
    waited += static_cast<double>(pause_ns) / 1e9;
    pause_ns = std::min(pause_ns * 2, 100'000'000L);
  }
}

// The status of a read that placed `len` bytes (or failed with `rm`), and the record's length
// given back to the program.
int ReadResult(File& f, FCD3* fcd, int rm, std::size_t len, int not_found) {
  if (rm == kRmDataShort) {
    // A record longer than the program's: as much as fits, and 04.
    Be32(fcd->curRecLen, static_cast<std::uint32_t>(f.max_len));
    return 4;
  }
  if (rm == kRmNotFound || rm == kRmEndOfFile) return not_found;
  if (rm != 0) return CommonStatus(rm);
  Be32(fcd->curRecLen, static_cast<std::uint32_t>(len));
  return (len < f.min_len || len > f.max_len) ? 4 : 0;
}

void AfterRead(File& f, const FCD3* fcd, int status, int bias) {
  if (status == 0 || status == 4) {
    f.cursor = Cursor::kOn;
    f.moved = false;
    if (bias == kSingleNoWait) f.holds_single = true;
    f.read_done = true;
    f.read_prime.resize(f.keys[0].length);
    KeyOf(f, 0, fcd->recPtr, f.read_prime.data());
    if (f.duplicate_keys) f.last_read.assign(fcd->recPtr, fcd->recPtr + f.max_len);
  } else {
    f.read_done = false;
  }
}

// ---- the statements ----

// Opens the file's handle; `rm_mode` is the record manager's open mode.
int OpenHandle(File& f, int rm_mode) {
  std::memset(f.key, 0, sizeof f.key);
  std::memcpy(f.key, f.name.data(), f.name.size());
  std::size_t len = 0;
  return Btrv(kOpen, f, nullptr, len, rm_mode);
}

int CreateFile(File& f, const std::vector<std::uint8_t>& def, bool replace) {
  std::memset(f.key, 0, sizeof f.key);
  std::memcpy(f.key, f.name.data(), f.name.size());
  std::vector<std::uint8_t> d = def;
  std::size_t len = d.size();
  std::uint8_t block[128] = {};
  return Btrv(kCreate, block, d.data(), len, f.key, replace ? 0 : -1);
}

void CloseHandle(File& f) {
  if (!f.has_handle) return;
  std::size_t len = 0;
  (void)Btrv(kClose, f, nullptr, len, 0);
  f.has_handle = false;
}

int DoOpen(File& f, FCD3* fcd, int mode) {
  if (f.open) return 41;
  const char* text = reinterpret_cast<const char*>(fcd->fnamePtr);
  auto name = NameInRoot(std::string_view(text ? text : "", text ? Be16(fcd->fnameLen) : 0));
  if (!name) return 31;
  if (!ReadKeys(fcd, f.keys)) return 30;
  f.name = *name;
  f.access = fcd->accessFlags & 0x7f;
  f.lock_mode = fcd->lockMode;
  f.variable = fcd->recordMode == REC_MODE_VARIABLE;
  f.max_len = Be32(fcd->maxRecLen);
  f.min_len = f.variable ? Be32(fcd->minRecLen) : f.max_len;
  if (f.min_len > f.max_len) f.min_len = f.max_len;
  std::size_t key_end = 0;
  for (const Key& k : f.keys)
    for (const Segment& s : k.segments) key_end = std::max(key_end, s.pos + s.len);
  if (key_end > f.max_len || f.max_len > kMaxRecord) return 30;
  // A record manager's record is fixed up to kMaxFixed bytes; longer COBOL records, and
  // every RECORD VARYING file, are variable-length there with the keys in the fixed part.
  if (!f.variable && f.max_len > kMaxFixed) f.variable = true;
  f.fixed = f.variable ? std::max<std::size_t>(key_end, 4) : std::max<std::size_t>(f.max_len, 4);
  if (f.fixed > kMaxFixed) return 30;
  const std::vector<std::uint8_t> def = Definition(f);
  if (def.empty()) return 30;
  f.scratch.assign(std::max<std::size_t>(f.max_len, 16 + 16 * kMaxSegments + 16), 0);
  f.duplicate_keys = false;
  for (std::size_t k = 1; k < f.keys.size(); ++k) f.duplicate_keys |= f.keys[k].duplicates;
  f.last_read.clear();

  const bool exclusive = (f.lock_mode & FCD_LOCK_EXCL_LOCK) != 0 || mode == OPEN_OUTPUT;
  const bool optional = (fcd->otherFlags & OTH_OPTIONAL) != 0;
  int status = 0;
  if (mode == OPEN_OUTPUT) {
    const int c = CreateFile(f, def, true);
    if (c != 0) return CommonStatus(c);
  }
  int rm = OpenHandle(f, exclusive ? -4 : (mode == OPEN_INPUT ? -2 : 0));
  if (rm == kRmMissing) {
    if (!optional) return 35;
    if (mode == OPEN_INPUT) {
      f.open = true;
      f.has_handle = false;
      f.mode = mode;
      f.cursor = Cursor::kBeforeFirst;
      return 5;
    }
    const int c = CreateFile(f, def, false);
    if (c != 0 && c != kRmExists) return CommonStatus(c);
    rm = OpenHandle(f, exclusive ? -4 : 0);
    status = 5;
  }
  if (rm == kRmInvalidName) return 31;
  if (rm != 0) return CommonStatus(rm);
  f.has_handle = true;
  // The file's own definition must be the program's.
  std::size_t len = f.scratch.size();
  if (Btrv(kStat, f, f.scratch.data(), len, 0) != 0 ||
      !SameDefinition(def, f.scratch.data(), len)) {
    CloseHandle(f);
    return 39;
  }
  f.open = true;
  f.mode = mode;
  f.cursor = Cursor::kBeforeFirst;
  f.key_of_reference = 0;
  f.moved = false;
  f.holds_single = false;
  f.read_done = false;
  f.written_prime.clear();
  if (mode == OPEN_EXTEND && f.access == ACCESS_SEQ) {
    // Each WRITE must go past the highest prime key.
    len = f.scratch.size();
    if (Btrv(kGetLast + kKeyOnly, f, f.scratch.data(), len, 0) == 0)
      f.written_prime.assign(f.key, f.key + f.keys[0].length);
  }
  return status;
}

int DoClose(File& f) {
  if (!f.open) return 42;
  CloseHandle(f);
  f.open = false;
  f.mode = OPEN_NOT_OPEN;
  return 0;
}

int Opt(const FCD3* fcd) { return static_cast<int>(Be32(reinterpret_cast<const unsigned char*>(fcd->opt))); }

int DoReadRandom(File& f, FCD3* fcd, int opt) {
  if (!f.open || !ReadsAllowed(f)) return 47;
  f.read_done = false;
  if (!f.has_handle) return 23;
  const int k = Be16(fcd->refKey);
  if (k < 0 || k >= static_cast<int>(f.keys.size())) return 30;
  f.key_of_reference = k;
  const int bias = LockBias(f, opt);
  if (f.holds_single && bias != kSingleNoWait) {
    Unlock(f, 0);
    f.holds_single = false;
  }
  KeyOf(f, k, fcd->recPtr, f.key);
  std::size_t len = f.max_len;
  const int rm = LockedRead(kGetEqual, bias, f, fcd->recPtr, len, k, opt);
  const int status = ReadResult(f, fcd, rm, len, 23);
  AfterRead(f, fcd, status, bias);
  if (status != 0 && status != 4) f.cursor = rm == kRmLocked ? f.cursor : Cursor::kNone;
  return status;
}

// READ NEXT / PREVIOUS.
int DoReadSequential(File& f, FCD3* fcd, int opt, bool forward) {
  if (!f.open || !ReadsAllowed(f)) return 47;
  f.read_done = false;
  if (!f.has_handle) return 10;
  if (f.cursor == Cursor::kNone || f.cursor == Cursor::kEnd) return 46;
  const int k = f.key_of_reference;
  const int bias = LockBias(f, opt);
  if (f.holds_single && bias != kSingleNoWait) {
    Unlock(f, 0);
    f.holds_single = false;
  }
  std::size_t len = f.max_len;
  int rm = 0;
  const bool locking = bias != 0;
  if (f.cursor == Cursor::kBeforeFirst) {
    rm = LockedRead(forward ? kGetFirst : kGetLast, bias, f, fcd->recPtr, len, k, opt);
  } else if (f.cursor == Cursor::kPending) {
    std::size_t n = f.scratch.size();
    Le16(f.scratch.data(), f.pending_address & 0xffff);
    Le16(f.scratch.data() + 2, f.pending_address >> 16);
    rm = LockedRead(kGetDirect, bias, f, f.scratch.data(), n, k, opt);
    if (rm == kRmNoRecord) {
      // Gone since START: the first record past the value START found.
      std::memcpy(f.key, f.pending_key.data(), f.pending_key.size());
      len = f.max_len;
      rm = LockedRead(forward ? kGetGreaterOrEqual : kGetLessOrEqual, bias, f, fcd->recPtr, len,
                      k, opt);
    } else if (rm == 0 || rm == kRmDataShort) {
      len = std::min(n, f.max_len);
      std::memcpy(fcd->recPtr, f.scratch.data(), len);
      if (n > f.max_len) rm = kRmDataShort;
    }
  } else {
    if (locking) NoteCursor(f);  // a refused lock leaves the indicator where it was
    if (f.moved) {
      std::size_t n = f.scratch.size();
      Le16(f.scratch.data(), f.cursor_address & 0xffff);
      Le16(f.scratch.data() + 2, f.cursor_address >> 16);
      const int back = Btrv(kGetDirect, f, f.scratch.data(), n, k);
      if (back == 0 || back == kRmDataShort) {
        rm = LockedRead(forward ? kGetNext : kGetPrevious, bias, f, fcd->recPtr, len, k, opt);
      } else {
        // The indicator's record is gone: the first record past its key value.
        std::memcpy(f.key, f.cursor_key.data(), f.cursor_key.size());
        rm = LockedRead(forward ? (f.keys[k].duplicates ? kGetGreaterOrEqual : kGetGreater)
                                : (f.keys[k].duplicates ? kGetLessOrEqual : kGetLess),
                        bias, f, fcd->recPtr, len, k, opt);
      }
    } else {
      rm = LockedRead(forward ? kGetNext : kGetPrevious, bias, f, fcd->recPtr, len, k, opt);
    }
  }
  const int status = ReadResult(f, fcd, rm, len, 10);
  if (rm == kRmLocked) {
    f.read_done = false;
    return status;  // the indicator stays: the same READ may be tried again
  }
  AfterRead(f, fcd, status, bias);
  if (status == 10) f.cursor = Cursor::kEnd;
  else if (status != 0 && status != 4) f.cursor = Cursor::kNone;
  return status;
}

int DoStart(File& f, FCD3* fcd, unsigned op) {
  if (!f.open || !ReadsAllowed(f)) return 47;
  f.read_done = false;
  if (!f.has_handle) return 23;
  const int k = Be16(fcd->refKey);
  if (k < 0 || k >= static_cast<int>(f.keys.size())) return 30;
  const std::size_t full = f.keys[k].length;
  std::size_t n = Be16(fcd->effKeyLen);
  if (n == 0 || n > full) n = full;
  std::uint8_t prefix[kMaxKey];
  KeyOf(f, k, fcd->recPtr, prefix);
  int rm_op = 0;
  std::uint8_t pad = 0;
  switch (op) {
    case OP_START_EQ: case OP_START_EQ_ANY: rm_op = n == full ? kGetEqual : kGetGreaterOrEqual; break;
    case OP_START_GT: rm_op = n == full ? kGetGreater : kGetGreater; pad = 0xff; break;
    case OP_START_GE: rm_op = kGetGreaterOrEqual; break;
    case OP_START_LT: rm_op = kGetLess; break;
    case OP_START_LE: rm_op = kGetLessOrEqual; pad = 0xff; break;
    case OP_START_FI: rm_op = kGetFirst; break;
    case OP_START_LA: rm_op = kGetLast; break;
    default: return 30;
  }
  std::memcpy(f.key, prefix, n);
  std::memset(f.key + n, pad, full - n);
  NoteCursor(f);
  std::size_t len = f.scratch.size();
  int rm = Btrv(rm_op, f, f.scratch.data(), len, k);
  if (rm == kRmDataShort) rm = 0;
  if (rm == 0 && n < full && (op == OP_START_EQ || op == OP_START_EQ_ANY) &&
      std::memcmp(f.key, prefix, n) != 0)
    rm = kRmNotFound;
  if (rm != 0) {
    f.cursor = Cursor::kNone;
    return (rm == kRmNotFound || rm == kRmEndOfFile) ? 23 : CommonStatus(rm);
  }
  std::uint8_t address[4];
  std::size_t alen = sizeof address;
  if (Btrv(kGetPosition, f, address, alen, k) != 0) {
    f.cursor = Cursor::kNone;
    return 30;
  }
  f.pending_address = static_cast<std::uint32_t>(Le16(address) | (Le16(address + 2) << 16));
  f.pending_key.assign(f.key, f.key + full);
  f.cursor = Cursor::kPending;
  f.key_of_reference = k;
  f.moved = false;
  return 0;
}

bool LengthFits(const File& f, std::size_t len) {
  return len >= f.min_len && len <= f.max_len && len >= f.fixed;
}

// Whether key `k` of `record` is suppressed: every byte its suppression character.
bool Suppressed(const File& f, int k, const unsigned char* record) {
  const Key& key = f.keys[k];
  if (!key.suppressed) return false;
  for (const Segment& s : key.segments)
    for (std::size_t i = 0; i < s.len; ++i)
      if (record[s.pos + i] != key.suppress_char) return false;
  return true;
}

// The first alternate key with duplicates that `record` is in; -1 when none.
int FirstDuplicateKey(const File& f, const unsigned char* record) {
  for (std::size_t k = 1; k < f.keys.size(); ++k)
    if (f.keys[k].duplicates && !Suppressed(f, static_cast<int>(k), record))
      return static_cast<int>(k);
  return -1;
}

// After the insert of `record`, current along key `first` (FirstDuplicateKey): whether it gave
// an alternate key with duplicates a value that another record holds (02). Along `first` the
// new record is the last of its value, so the record before it tells; along any other such key
// the first record of the value and the one after it. Asked after the write, not before: a
// read just before a write makes the write wait for the other writers' commits once more.
bool MadeDuplicate(File& f, const unsigned char* record, int first) {
  std::uint8_t value[kMaxKey];
  for (std::size_t k = static_cast<std::size_t>(first); k < f.keys.size(); ++k) {
    const int key = static_cast<int>(k);
    if (!f.keys[k].duplicates || Suppressed(f, key, record)) continue;
    const std::size_t n = f.keys[k].length;
    KeyOf(f, key, record, value);
    std::size_t len = f.scratch.size();
    if (key == first) {
      if (Btrv(kGetPrevious + kKeyOnly, f, f.scratch.data(), len, key) == 0 &&
          std::memcmp(f.key, value, n) == 0)
        return true;
      continue;
    }
    std::memcpy(f.key, value, n);
    if (Btrv(kGetEqual + kKeyOnly, f, f.scratch.data(), len, key) != 0) continue;
    len = f.scratch.size();
    if (Btrv(kGetNext + kKeyOnly, f, f.scratch.data(), len, key) == 0 &&
        std::memcmp(f.key, value, n) == 0)
      return true;
  }
  return false;
}

// WRITE / REWRITE ... WITH LOCK in I-O: the address of the record just written (current:
// asked before anything moves the currency); false when no lock is asked for.
bool WrittenAddress(File& f, const FCD3* fcd, std::uint8_t (&address)[4]) {
  if (f.mode != OPEN_IO ||
      !(Be32(reinterpret_cast<const unsigned char*>(fcd->opt)) & COB_WRITE_LOCK))
    return false;
  NoteCursor(f);
  std::size_t alen = sizeof address;
  return Btrv(kGetPosition, f, address, alen, 0) == 0;
}

// Locks the record written, as a READ WITH LOCK would (kept on a file that locks multiple
// records).
void LockWritten(File& f, const std::uint8_t (&address)[4]) {
  std::memcpy(f.scratch.data(), address, sizeof address);
  std::size_t len = f.scratch.size();
  const int bias = (f.lock_mode & FCD_LOCK_MULTI) ? kMultiNoWait : kSingleNoWait;
  if (Btrv(kGetDirect + bias, f, f.scratch.data(), len, 0) == 0 && bias == kSingleNoWait)
    f.holds_single = true;
  if (f.cursor == Cursor::kOn) f.moved = true;
}

int DoWrite(File& f, FCD3* fcd) {
  if (!f.open) return 48;
  const bool sequential = f.access == ACCESS_SEQ;
  if (!(f.mode == OPEN_OUTPUT || f.mode == OPEN_EXTEND || (f.mode == OPEN_IO && !sequential)))
    return 48;
  f.read_done = false;
  const std::size_t len = f.variable ? RecordLength(fcd) : f.max_len;
  if (!LengthFits(f, len)) return 44;
  const std::size_t plen = f.keys[0].length;
  std::uint8_t prime[kMaxKey];
  KeyOf(f, 0, fcd->recPtr, prime);
  if (sequential && !f.written_prime.empty() &&
      std::memcmp(prime, f.written_prime.data(), plen) <= 0)
    return 21;
  NoteCursor(f);
  const int first_dup = FirstDuplicateKey(f, fcd->recPtr);
  std::size_t n = len;
  const int rm = Btrv(kInsert, f, fcd->recPtr, n, first_dup < 0 ? 0 : first_dup);
  if (f.cursor == Cursor::kOn) f.moved = true;
  if (rm == kRmDuplicate) return 22;
  if (rm != 0) return CommonStatus(rm);
  if (sequential) f.written_prime.assign(prime, prime + plen);
  std::uint8_t address[4];
  const bool lock = WrittenAddress(f, fcd, address);
  const bool dup = first_dup >= 0 && MadeDuplicate(f, fcd->recPtr, first_dup);
  if (lock) LockWritten(f, address);
  return dup ? 2 : 0;
}

// Makes the record whose prime key the record area holds current, unless it is already.
// `found` tells whether it was looked for (the record is then in the scratch buffer).
int FindByPrime(File& f, const unsigned char* record, bool* found = nullptr) {
  const std::size_t plen = f.keys[0].length;
  std::uint8_t prime[kMaxKey];
  KeyOf(f, 0, record, prime);
  if (f.cursor == Cursor::kOn && !f.moved && f.key_of_reference == 0 &&
      std::memcmp(f.key, prime, plen) == 0)
    return 0;
  NoteCursor(f);
  if (found != nullptr) *found = true;
  std::memcpy(f.key, prime, plen);
  std::size_t len = f.scratch.size();
  int rm = Btrv(kGetEqual, f, f.scratch.data(), len, 0);
  if (rm == kRmDataShort) rm = 0;
  if (f.cursor == Cursor::kOn) f.moved = true;
  return rm;
}

// After a REWRITE: whether it gave an alternate key with duplicates a new value that another
// record holds (02). `old` is the record as it was (empty when unknown: nothing is asked).
bool RewriteMadeDuplicate(File& f, const unsigned char* record,
                          const std::vector<std::uint8_t>& old) {
  if (old.size() < f.max_len) return false;
  std::uint8_t value[kMaxKey], before[kMaxKey];
  for (std::size_t k = 1; k < f.keys.size(); ++k) {
    const int key = static_cast<int>(k);
    if (!f.keys[k].duplicates || Suppressed(f, key, record)) continue;
    const std::size_t n = f.keys[k].length;
    KeyOf(f, key, record, value);
    KeyOf(f, key, old.data(), before);
    if (std::memcmp(value, before, n) == 0) continue;
    NoteCursor(f);
    // The first record of the value, and the one after it along the key.
    std::memcpy(f.key, value, n);
    std::size_t len = f.scratch.size();
    if (Btrv(kGetEqual + kKeyOnly, f, f.scratch.data(), len, key) != 0) continue;
    len = f.scratch.size();
    if (Btrv(kGetNext + kKeyOnly, f, f.scratch.data(), len, key) == 0 &&
        std::memcmp(f.key, value, n) == 0)
      return true;
  }
  return false;
}

int DoRewrite(File& f, FCD3* fcd) {
  if (!f.open || f.mode != OPEN_IO) return 49;
  const bool sequential = f.access == ACCESS_SEQ;
  const std::size_t len = f.variable ? RecordLength(fcd) : f.max_len;
  std::uint8_t prime[kMaxKey];
  KeyOf(f, 0, fcd->recPtr, prime);
  if (sequential) {
    if (!f.read_done) return 43;
    if (std::memcmp(prime, f.read_prime.data(), f.keys[0].length) != 0) {
      f.read_done = false;
      return 21;
    }
  }
  if (!LengthFits(f, len)) return 44;
  bool found = false;
  int rm = sequential ? 0 : FindByPrime(f, fcd->recPtr, &found);
  // The record as it was: the one just found by its prime key, else the one READ returned.
  std::vector<std::uint8_t> old;
  if (f.duplicate_keys && rm == 0) {
    if (found) old.assign(f.scratch.begin(), f.scratch.begin() + static_cast<long>(f.max_len));
    else old = f.last_read;
  }
  for (int attempt = 0; rm == 0; ++attempt) {
    std::size_t n = len;
    rm = Btrv(kUpdate, f, fcd->recPtr, n, sequential ? f.key_of_reference : 0);
    // Changed by another handle since this one read it, without a lock held: the
    // statement replaces the record whose prime key it names, as it stands now.
    if (rm != kRmConflict || attempt == 3) break;
    f.moved = f.cursor == Cursor::kOn;
    std::memcpy(f.key, prime, f.keys[0].length);
    std::size_t m = f.scratch.size();
    rm = Btrv(kGetEqual, f, f.scratch.data(), m, 0);
    if (rm == kRmDataShort) rm = 0;
  }
  f.holds_single = false;
  f.read_done = false;
  if (rm == kRmNotFound) return 23;
  if (rm == kRmDuplicate) return 22;
  if (rm != 0) return CommonStatus(rm);
  std::uint8_t address[4];
  const bool lock = WrittenAddress(f, fcd, address);
  const bool dup = f.duplicate_keys && RewriteMadeDuplicate(f, fcd->recPtr, old);
  if (lock) LockWritten(f, address);
  return dup ? 2 : 0;
}

int DoDelete(File& f, FCD3* fcd) {
  if (!f.open || f.mode != OPEN_IO) return 49;
  const bool sequential = f.access == ACCESS_SEQ;
  if (sequential && !f.read_done) return 43;
  f.read_done = false;
  int rm = sequential ? 0 : FindByPrime(f, fcd->recPtr);
  for (int attempt = 0; rm == 0; ++attempt) {
    std::size_t n = 0;
    rm = Btrv(kDelete, f, nullptr, n, sequential ? f.key_of_reference : 0);
    if (rm != kRmConflict || attempt == 3) break;
    f.moved = f.cursor == Cursor::kOn;
    KeyOf(f, 0, fcd->recPtr, f.key);
    std::size_t m = f.scratch.size();
    rm = Btrv(kGetEqual, f, f.scratch.data(), m, 0);
    if (rm == kRmDataShort) rm = 0;
  }
  f.holds_single = false;
  if (rm == kRmNotFound) return 23;
  return CommonStatus(rm);
}

int Dispatch(File& f, FCD3* fcd, unsigned op) {
  switch (op) {
    case OP_OPEN_INPUT: case OP_OPEN_INPUT_NOREWIND: case OP_OPEN_INPUT_REVERSED:
      return DoOpen(f, fcd, OPEN_INPUT);
    case OP_OPEN_OUTPUT: case OP_OPEN_OUTPUT_NOREWIND: return DoOpen(f, fcd, OPEN_OUTPUT);
    case OP_OPEN_IO: return DoOpen(f, fcd, OPEN_IO);
    case OP_OPEN_EXTEND: return DoOpen(f, fcd, OPEN_EXTEND);
    case OP_CLOSE: case OP_CLOSE_LOCK: case OP_CLOSE_NO_REWIND: case OP_CLOSE_REEL:
    case OP_CLOSE_REMOVE: case OP_CLOSE_NOREWIND:
      return DoClose(f);
    case OP_READ_RAN: return DoReadRandom(f, fcd, Opt(fcd));
    case OP_READ_RAN_LOCK: return DoReadRandom(f, fcd, Opt(fcd) | COB_READ_LOCK);
    case OP_READ_RAN_KEPT_LOCK: return DoReadRandom(f, fcd, Opt(fcd) | COB_READ_KEPT_LOCK);
    case OP_READ_RAN_NO_LOCK: return DoReadRandom(f, fcd, Opt(fcd) | COB_READ_NO_LOCK);
    case OP_READ_SEQ: return DoReadSequential(f, fcd, Opt(fcd), true);
    case OP_READ_SEQ_LOCK: return DoReadSequential(f, fcd, Opt(fcd) | COB_READ_LOCK, true);
    case OP_READ_SEQ_KEPT_LOCK:
      return DoReadSequential(f, fcd, Opt(fcd) | COB_READ_KEPT_LOCK, true);
    case OP_READ_SEQ_NO_LOCK: return DoReadSequential(f, fcd, Opt(fcd) | COB_READ_NO_LOCK, true);
    case OP_READ_PREV: return DoReadSequential(f, fcd, Opt(fcd), false);
    case OP_READ_PREV_LOCK: return DoReadSequential(f, fcd, Opt(fcd) | COB_READ_LOCK, false);
    case OP_READ_PREV_KEPT_LOCK:
      return DoReadSequential(f, fcd, Opt(fcd) | COB_READ_KEPT_LOCK, false);
    case OP_READ_PREV_NO_LOCK:
      return DoReadSequential(f, fcd, Opt(fcd) | COB_READ_NO_LOCK, false);
    case OP_START_EQ: case OP_START_EQ_ANY: case OP_START_GT: case OP_START_GE:
    case OP_START_LT: case OP_START_LE: case OP_START_LA: case OP_START_FI:
      return DoStart(f, fcd, op);
    case OP_WRITE: return DoWrite(f, fcd);
    case OP_REWRITE: return DoRewrite(f, fcd);
    case OP_DELETE: return DoDelete(f, fcd);
    case OP_UNLOCK:
      if (!f.open) return 42;
      if (f.has_handle) {
        Unlock(f, 0);
        Unlock(f, -2);
      }
      f.holds_single = false;
      return 0;
    default:
      return 30;
  }
}

int Transaction(int op) {
  std::uint8_t block[128] = {};
  std::uint8_t key[kMaxKey + 1] = {};
  std::size_t len = 0;
  return Btrv(op, block, nullptr, len, key, 0);
}

}  // namespace
}  // namespace sdoc::cobol_fh

using sdoc::cobol_fh::File;

// The handler: every statement on a file of the program.
SDOCFH_EXPORT int SDOCFH(unsigned char* opcode, FCD3* fcd) {
  if (opcode == nullptr || fcd == nullptr) return 0;
  if (fcd->fileOrg != ORG_INDEXED) return EXTFH(opcode, fcd);
  const unsigned op = sdoc::cobol_fh::Be16(opcode);
  auto* f = static_cast<File*>(fcd->fileHandle);
  if (f == nullptr) {
    f = new File();
    fcd->fileHandle = f;
  }
  const int status = sdoc::cobol_fh::Dispatch(*f, fcd, op);
  fcd->openMode = static_cast<unsigned char>(f->open ? f->mode : OPEN_NOT_OPEN);
  {
    std::lock_guard<std::mutex> g(sdoc::cobol_fh::files_mu);
    if (f->open) {
      sdoc::cobol_fh::OpenFiles().insert(f);
    } else {
      // libcob frees the FCD at CLOSE and makes a new one at the next OPEN: a file that is
      // not open keeps nothing here.
      sdoc::cobol_fh::OpenFiles().erase(f);
      delete f;
      fcd->fileHandle = nullptr;
    }
  }
  sdoc::cobol_fh::SetStatus(fcd, status);
  return 0;
}

// Units of work across the program's files (GnuCOBOL does not hand COMMIT and ROLLBACK to a
// handler): CALL "SDOCFHBEGIN", "SDOCFHCOMMIT", "SDOCFHROLLBACK". RETURN-CODE is 0, or the
// record manager's status (37: a unit of work is open already; 39: none is open).
SDOCFH_EXPORT int SDOCFHBEGIN() { return sdoc::cobol_fh::Transaction(sdoc::cobol_fh::kBegin); }
SDOCFH_EXPORT int SDOCFHCOMMIT() { return sdoc::cobol_fh::Transaction(sdoc::cobol_fh::kEnd); }
SDOCFH_EXPORT int SDOCFHROLLBACK() {
  return sdoc::cobol_fh::Transaction(sdoc::cobol_fh::kAbort);
}

// UNLOCK for every file of the program (GnuCOBOL does not hand UNLOCK to a handler): lets go of
// every record lock this process holds through the handler.
SDOCFH_EXPORT int SDOCFHUNLOCK() {
  std::lock_guard<std::mutex> g(sdoc::cobol_fh::files_mu);
  for (File* f : sdoc::cobol_fh::OpenFiles()) {
    if (!f->has_handle) continue;
    sdoc::cobol_fh::Unlock(*f, 0);
    sdoc::cobol_fh::Unlock(*f, -2);
    f->holds_single = false;
  }
  return 0;
}
