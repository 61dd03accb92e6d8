// Power cuts, simulated from a log of what reached the file system. A workload (module
// requests of SDOCA11, each storing an audit record, and transactions across three record
// manager files) runs under the logging shim (shim.cc) in a fresh data root, once with
// SDOC_SYNC=normal and once with full. Disk images are then built from the log, each cut at a
// random operation, under two rules for what a cut keeps:
//
//   ext4   roughly ext4 with data=ordered: names, sizes and appends reach the disk in the
//          order they were made (every sync of anything commits all of them so far, and a
//          random further stretch may have been committed); overwrites in place that no sync
//          covered are each kept or lost.
//   posix  strict POSIX: a name (made, renamed, removed) is durable only once its folder was
//          synced, and of what was not, each folder keeps nothing or a random first part;
//          writes that no sync covered are each kept, dropped or torn (some of their pages).
//
// Pages of shared mappings (the audit spools, the sequence counter) are writes in place that
// count as unsynced until an msync or fsync covers them.
//
// Each image is recovered and checked against the promises: every transaction is in all of
// its files or in none; with full, every request answered before the cut is there and so is
// its audit record; with normal, nothing answered more than a second before the cut is lost;
// and `sdoc verify` finds nothing wrong (what a cut explains is a note).
//
//   powercut run SDOC SHIM WORKDIR IMAGES [SEED]   the whole run; exit 1 on any violation
//   powercut workload MS                            (under the shim) the requests, for MS ms
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "interface/common_area.h"
#include "interface/fields.h"
#include "platform/suite/audit_frame.h"
#include "tests/powercut/log_format.h"
#include "sdoc/sdoc.h"

namespace fs = std::filesystem;

namespace {

// ---- the workload ----------------------------------------------------------------------

constexpr std::size_t kRecord = 71;
constexpr std::size_t kTagAt = 378;  // CommonArea bytes 378.. go into the audit record at 58
constexpr std::size_t kAuditTagAt = 58;
const char* const kTxnFiles[] = {"\\T0.DAT", "\\T1.DAT", "\\T2.DAT"};

void (*note_fn)(const char*) = nullptr;
void Note(const std::string& s) {
  if (note_fn != nullptr) note_fn(s.c_str());
}

void Text(std::uint8_t* p, std::string_view s) { std::memcpy(p, s.data(), s.size()); }

int Btrv(std::int16_t op, std::uint8_t* block, void* data, std::uint16_t& length, void* key,
         std::int16_t key_number) {
  std::uint8_t op_word[2], status[2], length_word[2], key_number_word[2];
  sdoc::WriteWord(sdoc::Word(op_word, 2), op);
  sdoc::WriteWord(sdoc::Word(length_word, 2), static_cast<std::int16_t>(length));
  sdoc::WriteWord(sdoc::Word(key_number_word, 2), key_number);
  void* const args[7] = {op_word, status, block, data, length_word, key, key_number_word};
  const int s = sdoc_btrv(args, 7);
  length = static_cast<std::uint16_t>(sdoc::ReadWord(sdoc::ConstWord(length_word, 2)));
  return s;
}

std::string Padded(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

int Workload(int millis) {
  note_fn = reinterpret_cast<void (*)(const char*)>(::dlsym(RTLD_DEFAULT, "sdoc_powercut_note"));
  std::vector<std::uint8_t> common(sdoc::kCommonAreaSize, ' ');
  std::uint8_t operation[5], record[kRecord], key1[30], status[7], key_number[4], open_mode[3];
  // The transactions' files: 16-byte records, key 0 bytes 1..8 unique.
  std::vector<std::uint8_t> layout(32, 0);
  layout[0] = 16;
  layout[2] = 0;
  layout[3] = 2;  // page 512
  layout[4] = 1;
  layout[10] = 32;
  layout[16] = 1;
  layout[18] = 8;
  layout[20] = 2;
  std::vector<std::array<std::uint8_t, 128>> blocks(3);
  for (int f = 0; f < 3; ++f) {
    std::string path = Padded(kTxnFiles[f], 44);
    std::uint16_t len = static_cast<std::uint16_t>(layout.size());
    std::array<std::uint8_t, 128> none{};
    if (Btrv(14, none.data(), layout.data(), len, path.data(), 0) != 0) return 20;
    std::uint8_t owner[8];
    std::memset(owner, ' ', sizeof owner);
    len = 0;
    if (Btrv(0, blocks[f].data(), owner, len, path.data(), 0) != 0) return 21;
  }
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  int r = 0, t = 0;
  while (std::chrono::steady_clock::now() < until) {
    const unsigned pick = rng() % 100;
    if (pick < 3) {
      // Idle for a while: the background syncs run, and what was answered before grows old.
      std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 400));
    } else if (pick < 75) {
      ++r;
      char tag[16];
      std::snprintf(tag, sizeof tag, "PC%08d", r);
      Text(common.data() + kTagAt, tag);
      std::memset(record, ' ', sizeof record);
      char key[24];
      std::snprintf(key, sizeof key, "R%08d", r);
      Text(record, key);
      Text(operation, "00002");
      Text(key_number, "0000");
      Text(open_mode, "000");
      std::memset(status, ' ', sizeof status);
      SDOCA11(common.data(), operation, record, key1, status, key_number, open_mode);
      if (std::memcmp(status, "0000000", 7) == 0) Note("R " + std::to_string(r));
    } else {
      ++t;
      std::array<std::uint8_t, 128> none{};
      std::uint8_t d[16];
      std::uint16_t len = 8;
      std::string k(44, ' ');
      if (Btrv(19, none.data(), d, len, k.data(), 0) != 0) return 22;
      bool ok = true;
      for (int f = 0; f < 3 && ok; ++f) {
        char rec[40];
        std::snprintf(rec, sizeof rec, "t%07d%08d", t, f);
        std::memcpy(d, rec, 16);
        len = 16;
        ok = Btrv(2, blocks[f].data(), d, len, k.data(), 0) == 0;
      }
      len = 8;
      if (!ok) {
        (void)Btrv(21, none.data(), d, len, k.data(), 0);
      } else if (Btrv(20, none.data(), d, len, k.data(), 0) == 0) {
        Note("T " + std::to_string(t));
      }
    }
  }
  return 0;
}

// ---- the log ------------------------------------------------------------------------------

using namespace sdoc::powercut;

// The bytes of a file read whole, as the one coder takes them.
sdoc::ConstBytes Span(const std::string& b) {
  return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
}


struct Op {
  OpKind kind;
  std::uint64_t time, ino, off;
  std::uint32_t len;
  std::string p1, p2, data;
};

std::vector<Op> ReadLog(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Op> ops;
  std::size_t at = 0;
  while (at + kHeadSize <= b.size()) {
    const Head h = GetHead(Span(b).subspan(at, kHeadSize));
    Op op;
    op.kind = h.kind;
    op.time = h.time;
    op.ino = h.ino;
    op.off = h.off;
    op.len = h.len;
    const std::size_t l1 = h.name1, l2 = h.name2;
    at += kHeadSize;
    const std::size_t data = DataSize(h);
    if (at + l1 + l2 + data > b.size()) break;
    op.p1 = b.substr(at, l1);
    op.p2 = b.substr(at + l1, l2);
    op.data = b.substr(at + l1 + l2, data);
    at += l1 + l2 + data;
    ops.push_back(std::move(op));
  }
  return ops;
}

// ---- images -------------------------------------------------------------------------------

enum class Rule { kExt4, kPosix };

std::string Parent(const std::string& p) {
  const std::size_t s = p.rfind('/');
  return s == std::string::npos ? "" : p.substr(0, s);
}
std::string Leaf(const std::string& p) {
  const std::size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

struct Entry {
  bool dir = false;
  std::uint64_t ino = 0;
};
using Tree = std::map<std::string, std::map<std::string, Entry>>;  // folder -> its names

void ApplyName(const Op& op, Tree& t) {
  switch (op.kind) {
    case kCreate:
      t[Parent(op.p1)][Leaf(op.p1)] = Entry{false, op.ino};
      break;
    case kMkdir:
      t[Parent(op.p1)][Leaf(op.p1)] = Entry{true, 0};
      t[op.p1];
      break;
    case kRename: {
      auto& from = t[Parent(op.p1)];
      auto it = from.find(Leaf(op.p1));
      if (it == from.end()) break;
      const Entry e = it->second;
      from.erase(it);
      t[Parent(op.p2)][Leaf(op.p2)] = e;
      if (e.dir) {
        Tree moved;
        for (auto i = t.begin(); i != t.end();) {
          if (i->first == op.p1 || i->first.rfind(op.p1 + "/", 0) == 0) {
            moved[op.p2 + i->first.substr(op.p1.size())] = i->second;
            i = t.erase(i);
          } else {
            ++i;
          }
        }
        for (auto& [k, v] : moved) t[k] = v;
      }
      break;
    }
    case kUnlink:
    case kRmdir:
      t[Parent(op.p1)].erase(Leaf(op.p1));
      break;
    default:
      break;
  }
}

bool IsName(OpKind k) { return k >= kCreate && k <= kRmdir; }
bool IsData(OpKind k) { return k == kWrite || k == kTruncate || k == kMapWrite; }

void ApplyData(const Op& op, std::string& bytes, const std::vector<bool>* pages = nullptr) {
  if (op.kind == kTruncate) {
    bytes.resize(op.off, '\0');
    return;
  }
  const std::size_t end = op.off + op.data.size();
  if (bytes.size() < end) bytes.resize(end, '\0');
  if (pages == nullptr) {
    std::memcpy(bytes.data() + op.off, op.data.data(), op.data.size());
    return;
  }
  // Torn: only the pages (4 KiB of the file) that `pages` keeps.
  std::size_t i = 0;
  for (std::size_t at = op.off; at < end; ++i) {
    const std::size_t page_end = std::min(end, (at / 4096 + 1) * 4096);
    if ((*pages)[i]) std::memcpy(bytes.data() + at, op.data.data() + (at - op.off), page_end - at);
    at = page_end;
  }
}

std::size_t PagesOf(const Op& op) {
  if (op.data.empty()) return 0;
  return (op.off + op.data.size() - 1) / 4096 - op.off / 4096 + 1;
}

struct FileModel {
  std::string durable, current;
  std::vector<std::size_t> pending;  // data ops since the last sync, in order
};

// The image of the first `cut` operations under `rule`, written below `out`.
void BuildImage(const std::vector<Op>& ops, std::size_t cut, Rule rule, std::mt19937& rng,
                const fs::path& out) {
  std::map<std::uint64_t, FileModel> files;
  Tree durable, current;
  durable[""];
  current[""];
  std::vector<std::size_t> names;     // ext4: every name operation, in order
  std::size_t names_committed = 0;    // ext4: how many of them a sync committed
  std::map<std::string, std::vector<std::size_t>> unsynced;  // posix: per folder
  auto commit_all = [&] { names_committed = names.size(); };
  for (std::size_t i = 0; i < cut; ++i) {
    const Op& op = ops[i];
    if (IsName(op.kind)) {
      ApplyName(op, current);
      names.push_back(i);
      unsynced[Parent(op.kind == kRename ? op.p2 : op.p1)].push_back(i);
      if (op.kind == kRename && Parent(op.p1) != Parent(op.p2)) unsynced[Parent(op.p1)].push_back(i);
    } else if (IsData(op.kind)) {
      FileModel& f = files[op.ino];
      ApplyData(op, f.current);
      f.pending.push_back(i);
    } else if (op.kind == kSyncFile) {
      FileModel& f = files[op.ino];
      if (op.p1 == "sub") {
        // msync of a range: the writes inside it are durable, the others stay pending.
        // (msync writes whole pages: the range is widened to its pages.)
        const std::uint64_t from = op.off / 4096 * 4096;
        const std::uint64_t to = (op.off + op.len + 4095) / 4096 * 4096;
        std::vector<std::size_t> left;
        for (std::size_t k : f.pending) {
          const Op& w = ops[k];
          if (w.kind != kTruncate && w.off >= from && w.off + w.data.size() <= to) {
            ApplyData(w, f.durable);
          } else {
            left.push_back(k);
          }
        }
        f.pending = left;
      } else {
        f.durable = f.current;
        f.pending.clear();
      }
      commit_all();
    } else if (op.kind == kSyncDir) {
      auto& list = unsynced[op.p1];
      for (std::size_t k : list) ApplyName(ops[k], durable);
      list.clear();
      commit_all();
    }
  }
  // What the cut keeps of what no sync covered.
  if (rule == Rule::kExt4) {
    const std::size_t extra = names.size() == names_committed
                                  ? 0
                                  : rng() % (names.size() - names_committed + 1);
    durable = Tree{};
    durable[""];
    for (std::size_t n = 0; n < names_committed + extra; ++n) ApplyName(ops[names[n]], durable);
  } else {
    for (auto& [folder, list] : unsynced) {
      if (list.empty() || rng() % 2 == 0) continue;  // nothing of this folder's new names
      const std::size_t keep = 1 + rng() % list.size();
      for (std::size_t n = 0; n < keep; ++n) ApplyName(ops[list[n]], durable);
    }
  }
  std::map<std::uint64_t, std::string> image;
  for (auto& [ino, f] : files) {
    std::string bytes = f.durable;
    if (rule == Rule::kExt4) {
      // Growth (appends, truncations) in order, a random first part of it; overwrites each
      // kept or lost.
      std::size_t growth = 0;
      std::size_t size = f.durable.size();
      std::vector<bool> grows;
      for (std::size_t k : f.pending) {
        const Op& w = ops[k];
        const bool g = w.kind == kTruncate || w.off + w.data.size() > size;
        if (w.kind == kTruncate) size = w.off; else size = std::max<std::size_t>(size, w.off + w.data.size());
        grows.push_back(g);
        growth += g ? 1 : 0;
      }
      const std::size_t kept_growth = growth == 0 ? 0 : rng() % (growth + 1);
      std::size_t seen = 0;
      for (std::size_t n = 0; n < f.pending.size(); ++n) {
        const Op& w = ops[f.pending[n]];
        if (grows[n]) {
          if (seen++ < kept_growth) ApplyData(w, bytes);
        } else if (rng() % 2 == 0) {
          ApplyData(w, bytes);
        }
      }
    } else {
      for (std::size_t k : f.pending) {
        const Op& w = ops[k];
        const unsigned how = rng() % 3;
        if (how == 0) continue;  // dropped
        if (how == 1 || w.kind == kTruncate) {
          ApplyData(w, bytes);
          continue;
        }
        std::vector<bool> pages(PagesOf(w));
        for (std::size_t p = 0; p < pages.size(); ++p) pages[p] = rng() % 2 == 0;
        ApplyData(w, bytes, &pages);
      }
    }
    image[ino] = std::move(bytes);
  }
  fs::remove_all(out);
  fs::create_directories(out);
  std::function<void(const std::string&, const fs::path&)> write_folder =
      [&](const std::string& folder, const fs::path& to) {
        auto it = durable.find(folder);
        if (it == durable.end()) return;
        for (const auto& [name, e] : it->second) {
          const std::string path = folder.empty() ? name : folder + "/" + name;
          if (e.dir) {
            fs::create_directories(to / name);
            write_folder(path, to / name);
          } else {
            std::ofstream o(to / name, std::ios::binary);
            const std::string& bytes = image[e.ino];
            o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
          }
        }
      };
  write_folder("", out);
}

// ---- checks -------------------------------------------------------------------------------

// What a recovered image holds: the module's records, the transactions' records per file and
// the audit records' tags (a child process opens the files, which recovers them first).
struct Found {
  std::set<int> records;
  std::set<int> txn[3];
  std::set<int> audit;
  std::string trouble;
};

int NumberAfter(const std::string& s, std::size_t from, std::size_t n) {
  int v = 0;
  for (std::size_t i = from; i < from + n && i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

void ReadAuditTags(const fs::path& root, std::set<int>& tags) {
  using namespace sdoc::platform::audit_frame;
  auto take = [&](const std::uint8_t* f) {
    const std::string rec(reinterpret_cast<const char*>(f + kRecordAt), 325);
    if (rec.compare(kAuditTagAt, 2, "PC") == 0) tags.insert(NumberAfter(rec, kAuditTagAt + 2, 8));
  };
  auto scan = [&](const std::string& b, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at + sdoc::platform::kAuditFrameSize <= to; ++at) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(b.data() + at);
      if (p[0] == 'S' && ValidFrame(p)) {
        take(p);
        at += sdoc::platform::kAuditFrameSize - 1;
      }
    }
  };
  std::ifstream t(root / "_sdoc" / "audit.log", std::ios::binary);
  const std::string trail((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
  scan(trail, 0, trail.size());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root / "_sdoc" / "spool", ec)) {
    std::ifstream s(e.path(), std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
    if (b.size() < 64 || b.compare(0, 8, "SDSPOOL1") != 0) continue;
    const std::size_t count = std::min<std::uint64_t>(sdoc::Get64(Span(b), 8), 64);
    scan(b, 64, std::min(b.size(), 64 + count * sdoc::platform::kAuditFrameSize));
  }
}

Found Recover(const fs::path& root) {
  Found found;
  int fds[2];
  if (::pipe(fds) != 0) return found;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::setenv("SDOC_ROOT", root.c_str(), 1);
    std::string out;
    auto scan = [&](const std::string& name, std::size_t width, char kind) {
      std::array<std::uint8_t, 128> b{};
      std::string path = Padded(name, 44);
      std::uint8_t owner[8];
      std::memset(owner, ' ', 8);
      std::uint16_t len = 0;
      const int s = Btrv(0, b.data(), owner, len, path.data(), -2);
      if (s == 12) return;  // no such file: nothing of it was durable
      if (s != 0) {
        out += "E open " + name + " " + std::to_string(s) + "\n";
        return;
      }
      std::vector<std::uint8_t> d(width);
      std::string k(44, ' ');
      len = static_cast<std::uint16_t>(width);
      for (int st = Btrv(33, b.data(), d.data(), len, k.data(), 0); st == 0;
           len = static_cast<std::uint16_t>(width), st = Btrv(24, b.data(), d.data(), len, k.data(), 0)) {
        out += std::string(1, kind) + " " + std::string(d.begin(), d.begin() + 16) + "\n";
      }
      std::uint16_t z = 0;
      (void)Btrv(1, b.data(), owner, z, path.data(), 0);
    };
    scan("\\portal\\SDOCA11.Dat", kRecord, 'R');
    for (int f = 0; f < 3; ++f) scan(kTxnFiles[f], 16, static_cast<char>('0' + f));
    (void)!::write(fds[1], out.data(), out.size());
    _exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) found.trouble = "the recovering process died";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 3) continue;
    if (line[0] == 'E') {
      found.trouble += line.substr(2) + "; ";
    } else if (line[0] == 'R') {
      found.records.insert(NumberAfter(line, 3, 8));
    } else {
      found.txn[line[0] - '0'].insert(NumberAfter(line, 3, 7));
    }
  }
  ReadAuditTags(root, found.audit);
  return found;
}

// `sdoc verify` on the image: its exit status and what it printed.
int Verify(const std::string& sdoc, const fs::path& root, std::string& said) {
  const std::string cmd = "'" + sdoc + "' verify --root '" + root.string() + "' 2>&1";
  said.clear();
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
  const int st = ::pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct Ack {
  std::uint64_t time;
  char kind;
  int n;
};

int Run(const std::string& sdoc, const std::string& shim, const fs::path& work, int images,
        unsigned seed) {
  int total_violations = 0;
  std::printf("%-7s %-6s %7s %11s  %s\n", "sync", "rule", "images", "violations", "images with each kind");
  for (const char* mode : {"normal", "full"}) {
    const fs::path dir = work / mode;
    fs::remove_all(dir);
    fs::create_directories(dir / "root");
    const fs::path root = fs::canonical(dir / "root");
    const fs::path log = dir / "ops.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("LD_PRELOAD", shim.c_str(), 1);
      ::setenv("SDOC_POWERCUT_ROOT", root.c_str(), 1);
      ::setenv("SDOC_POWERCUT_LOG", log.c_str(), 1);
      ::setenv("SDOC_ROOT", root.c_str(), 1);
      ::setenv("SDOC_SYNC", mode, 1);
      const std::string self = fs::read_symlink("/proc/self/exe").string();
      ::execl(self.c_str(), self.c_str(), "workload", "2500", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "powercut: the workload failed (%d)\n", status);
      return 2;
    }
    const std::vector<Op> ops = ReadLog(log);
    if (ops.size() < 100) {
      std::fprintf(stderr, "powercut: the log holds %zu operations: is the shim loaded?\n",
                   ops.size());
      return 2;
    }
    for (Rule rule : {Rule::kExt4, Rule::kPosix}) {
      std::mt19937 rng(seed + (rule == Rule::kExt4 ? 0 : 7919) + (mode[0] == 'f' ? 104729 : 0));
      int violations = 0;
      std::string first;
      std::map<std::string, int> kinds;  // images with each kind of violation
      for (int i = 0; i < images; ++i) {
        const std::size_t cut = 1 + rng() % ops.size();
        const std::uint64_t cut_time = ops[cut - 1].time;
        const fs::path img = dir / ("image-" + std::to_string(i));
        BuildImage(ops, cut, rule, rng, img);
        std::vector<Ack> acks;
        for (std::size_t k = 0; k < cut; ++k) {
          if (ops[k].kind != kNote) continue;
          acks.push_back({ops[k].time, ops[k].data[0], std::atoi(ops[k].data.c_str() + 2)});
        }
        std::string said;
        // A cut before the suite's folder reached the disk leaves a folder that verify rightly
        // calls no data root: nothing to verify there.
        const bool no_root = !fs::is_directory(img / "_sdoc");
        const int verified = no_root ? 0 : Verify(sdoc, img, said);
        const Found found = Recover(img);
        std::vector<std::string> wrong;
        std::set<std::string> kinds_here;
        if (!found.trouble.empty()) {
          wrong.push_back("recovery: " + found.trouble);
          kinds_here.insert("recovery failed");
        }
        if (verified != 0) {
          wrong.push_back("sdoc verify exit " + std::to_string(verified) + ": " + said);
          kinds_here.insert("verify wrong");
        }
        std::set<int> any;
        for (const auto& t : found.txn) any.insert(t.begin(), t.end());
        for (int t : any) {
          if (!found.txn[0].count(t) || !found.txn[1].count(t) || !found.txn[2].count(t)) {
            wrong.push_back("transaction " + std::to_string(t) + " is in some of its files only");
            kinds_here.insert("half transaction");
            break;
          }
        }
        const bool full = mode[0] == 'f';
        for (const Ack& a : acks) {
          if (!full && a.time + 1'000'000'000ULL > cut_time) continue;
          const char* age = full ? "" : " (more than a second before the cut)";
          if (a.kind == 'R' && !found.records.count(a.n)) {
            wrong.push_back("answered insert " + std::to_string(a.n) + " lost" + age);
            kinds_here.insert("write lost");
          }
          if (a.kind == 'R' && !found.audit.count(a.n)) {
            wrong.push_back("audit record of answered request " + std::to_string(a.n) + " lost" + age);
            kinds_here.insert("audit record lost");
          }
          if (a.kind == 'T' && !found.txn[0].count(a.n)) {
            wrong.push_back("answered transaction " + std::to_string(a.n) + " lost" + age);
            kinds_here.insert("transaction lost");
          }
          if (wrong.size() > 4) break;
        }
        for (const std::string& k : kinds_here) ++kinds[k];
        if (!wrong.empty()) {
          ++violations;
          if (first.empty()) {
            first = "image " + std::to_string(i) + " (cut at " + std::to_string(cut) + " of " +
                    std::to_string(ops.size()) + "): " + wrong[0];
            const fs::path keep =
                dir / (std::string("first-violation-") + (rule == Rule::kExt4 ? "ext4" : "posix"));
            fs::remove_all(keep);
            fs::rename(img, keep);
            continue;
          }
        }
        fs::remove_all(img);
      }
      for (char& c : first) c = c == '\n' ? ' ' : c;
      std::string by_kind;
      for (const auto& [k, n] : kinds) by_kind += (by_kind.empty() ? "" : ", ") + k + " " + std::to_string(n);
      std::printf("%-7s %-6s %7d %11d  %s\n", mode, rule == Rule::kExt4 ? "ext4" : "posix", images,
                  violations, by_kind.c_str());
      if (!first.empty()) std::printf("        first: %s\n", first.substr(0, 600).c_str());
      std::fflush(stdout);
      total_violations += violations;
    }
  }
  return total_violations == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "workload") == 0) return Workload(std::atoi(argv[2]));
  if (argc >= 6 && std::strcmp(argv[1], "run") == 0) {
    return Run(argv[2], argv[3], argv[4], std::atoi(argv[5]),
               argc >= 7 ? static_cast<unsigned>(std::atoi(argv[6])) : 1u);
  }
  std::fprintf(stderr,
               "usage: powercut run SDOC SHIM WORKDIR IMAGES [SEED] | powercut workload MS\n");
  return 2;
}
