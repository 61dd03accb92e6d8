// The SQLite store under the record manager: files damaged behind its back, files of the first
// format, syncs that fail.
#include <gtest/gtest.h>
#include <sqlite3.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "platform/base/cat.h"
#include "platform/host/host.h"
#include "platform/recman/recman.h"
#include "platform/recman/record_sum.h"
#include "platform/recman/sqlite/failing_sync_vfs.h"
#if !defined(_WIN32)
#include "platform/recman/sqlite/lock_file.h"
#endif
#include "platform/recman/sqlite/maintenance.h"
#include "platform/recman/test_support.h"

namespace sdoc::recman::testing {
namespace {

using Block = std::array<std::uint8_t, 128>;

// ---- a damaged file ----------------------------------------------------------------------

TEST_F(RecmanTest, DamagedFilesAnswerWithoutACrash) {
  if (OnServer()) GTEST_SKIP() << "damages the SQLite file itself";
  ASSERT_EQ(Create("F.DAT", Layout71()), 0);
  {
    Handle71 h;
    ASSERT_EQ(Open(h.block, "F.DAT"), 0);
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(h.Insert(Record71(Cat("k", i), Cat("v", i % 7))), 0);
    }
    ASSERT_EQ(Close(h.block), 0);
  }
  const auto file = root_ / "F.DAT";
  const auto size = std::filesystem::file_size(file);
  std::vector<char> original(size);
  std::ifstream(file, std::ios::binary).read(original.data(), static_cast<std::streamsize>(size));
  auto exercise = [&](const char* what) {
    Handle71 h;
    const int s = Open(h.block, "F.DAT");
    EXPECT_TRUE(s == 0 || s == 30 || s == 2) << what << " open " << s;
    if (s != 0) return;
    for (int op : {12, 6, 6, 13, 7, 5, 24, 33, 34, 15}) {
      h.data.assign(100, 0);
      const int g = h.Get(static_cast<std::int16_t>(op), 0, "k5");
      EXPECT_TRUE(g == 0 || g == 2 || g == 4 || g == 8 || g == 9 || g == 22 || g == 30)
          << what << " op " << op << " " << g;
    }
    h.Insert(Record71("new", "new"));
    Close(h.block);
  };
  // Truncated at several places.
  for (std::uintmax_t cut : {size / 2, size - 1000, std::uintmax_t{4096}, std::uintmax_t{200}}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(original.data(), static_cast<std::streamsize>(cut));
    exercise("truncated");
  }
  // Garbage over pages past the header, then over the header.
  std::srand(11);
  for (std::size_t from :
       {std::size_t{4096}, std::size_t{8192}, std::size_t{0}, std::size_t{100}}) {
    std::vector<char> bad = original;
    for (std::size_t i = from; i < std::min(bad.size(), from + 3000); ++i) {
      bad[i] = static_cast<char>(std::rand());
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bad.data(), static_cast<std::streamsize>(bad.size()));
    exercise("garbage");
  }
}

// Bytes flipped inside the pages of a closed file: every read answers a record exactly as it
// was written, or 2 (or the file answers 30 at open); no altered record is ever read as good.
TEST_F(RecmanTest, FlippedBytesInPagesAreNeverReadAsGoodRecords) {
  if (OnServer()) GTEST_SKIP() << "damages the SQLite file itself";
  std::set<std::vector<std::uint8_t>> written;
  for (int i = 0; i < 200; ++i) written.insert(Record71(Cat("k", i), Cat("v", i % 9), Cat("r", i)));
  // SDOC_SOAK_SCALE (./run soak) makes more trials, a tenth of the scale times as many.
  const char* scale = std::getenv("SDOC_SOAK_SCALE");
  const unsigned trials = 12 * std::max(1, (scale == nullptr ? 0 : std::atoi(scale)) / 10);
  int opened = 0;
  for (unsigned trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(trial);
    ASSERT_EQ(Create("F.DAT", Layout71()), 0);
    {
      Handle71 h;
      ASSERT_EQ(Open(h.block, "F.DAT"), 0);
      for (const auto& r : written) ASSERT_EQ(h.Insert(r), 0);
      ASSERT_EQ(Close(h.block), 0);
    }
    const auto file = root_ / "F.DAT";
    std::vector<char> bytes(std::filesystem::file_size(file));
    std::ifstream(file, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::mt19937 random(trial);
    for (int flip = 0; flip < 8; ++flip) {
      const std::size_t at = 4096 + random() % (bytes.size() - 4096);  // past the first page
      bytes[at] = static_cast<char>(bytes[at] ^ (1 + random() % 255));
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Handle71 h;
    const int s = Open(h.block, "F.DAT");
    ASSERT_TRUE(s == 0 || s == 30 || s == 2) << s;
    if (s != 0) continue;
    ++opened;
    // Along both keys and physically, to the end or to the first refusal.
    for (const auto& [first, next, key] :
         {std::array<int, 3>{12, 6, 0}, std::array<int, 3>{12, 6, 1},
          std::array<int, 3>{33, 24, 0}}) {
      for (int g = h.Get(static_cast<std::int16_t>(first), static_cast<std::int16_t>(key)); g != 9;
           g = h.Get(static_cast<std::int16_t>(next), static_cast<std::int16_t>(key))) {
        if (g == 2) break;
        ASSERT_EQ(g, 0);
        EXPECT_EQ(written.count(h.data), 1u) << "an altered record read as good: " << h.K0();
      }
    }
    Close(h.block);
  }
  EXPECT_GT(opened, 0) << "no trial opened: nothing was read";
}

// A header damaged so that it still reads as a valid creation buffer (another page size) is
// refused at open: its checksum does not match.
TEST_F(RecmanTest, AFileWhoseHeaderWasAlteredAnswers30) {
  if (OnServer()) GTEST_SKIP() << "alters the SQLite file itself";
  ASSERT_EQ(Create("F.DAT", Layout71()), 0);
  const auto file = root_ / "F.DAT";
  std::vector<char> bytes(std::filesystem::file_size(file));
  std::ifstream(file, std::ios::binary)
      .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::string header = {71, 0, 0, 2, 2, 0};  // record length 71, page size 512, 2 keys
  const auto at = std::search(bytes.begin(), bytes.end(), header.begin(), header.end());
  ASSERT_NE(at, bytes.end());
  at[3] = 4;  // page size 1024: as valid as 512
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Block b{};
  EXPECT_EQ(Open(b, "F.DAT"), 30);
}

// Files of the first format, which keep no checksums, are read and written as they are.
TEST_F(RecmanTest, FilesOfTheFirstFormatAreReadAndWritten) {
  if (OnServer()) GTEST_SKIP() << "reads a SQLite file of the first format";
  std::filesystem::copy_file(SDOC_RECMAN_TESTDATA "/first-format-81.dat", root_ / "OLD.DAT");
  auto text = [](const std::vector<std::uint8_t>& d) {
    std::string t(d.begin(), d.begin() + 30);
    return t.substr(0, t.find_last_not_of(' ') + 1);
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Block b{};
    ASSERT_EQ(Open(b, "OLD.DAT"), 0);
    std::vector<std::uint8_t> data(81, ' '), key(10, ' ');
    std::vector<std::string> seen;
    std::uint16_t len = 81;
    for (int s = Btrv(12, b.data(), data.data(), len, key.data(), 0); s != 9;
         s = Btrv(6, b.data(), data.data(), len, key.data(), 0)) {
      ASSERT_EQ(s, 0);
      seen.push_back(text(data));
      len = 81;
    }
    std::vector<std::string> want;
    for (int i = 1; i <= 6; ++i) want.push_back(Cat("MOD00", i) + Cat("    Module number ", i));
    if (round == 1) {
      want[1] = "MOD002    Changed";
      want.push_back("MOD007    Added");
    }
    EXPECT_EQ(seen, want);
    if (round == 0) {
      std::string k = Padded("MOD002", 10);
      len = 81;
      ASSERT_EQ(Btrv(5, b.data(), data.data(), len, k.data(), 0), 0);
      std::string rec = Padded("MOD002    Changed", 81);
      len = 81;
      ASSERT_EQ(Btrv(3, b.data(), rec.data(), len, k.data(), 0), 0);
      rec = Padded("MOD007    Added", 81);
      len = 81;
      ASSERT_EQ(Btrv(2, b.data(), rec.data(), len, k.data(), 0), 0);
    }
    ASSERT_EQ(Close(b), 0);
  }
}

// With SDOC_SYNC=full a write whose commit cannot be synced answers 2. SQLite has then written
// the commit to its log but shows it to nobody (no handle sees it); it may still come back
// when the file is next recovered (after a crash, or a close while syncs still fail), so a 2
// on a write says that the write may or may not be there. Repeated through the same handle
// once syncs work, each write answers 0 and the file holds it once: the repeat replaces what
// the failed commit left in the log.
TEST_F(RecmanTest, AWriteThatAnswered2ForAFailedSyncCanBeRepeated) {
  if (OnServer()) GTEST_SKIP() << "fails the syncs of a SQLite file";
  sdoc::platform::SetEnvironment("SDOC_SYNC", "full");
  FailingSyncVfs vfs;
  ASSERT_EQ(Create("F.DAT", Layout71()), 0);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  ASSERT_EQ(h.Insert(Record71("B", "b")), 0);
  ASSERT_EQ(h.Insert(Record71("C", "c")), 0);
  Handle71 other;
  ASSERT_EQ(Open(other.block, "F.DAT"), 0);
  struct Write {
    const char* what;
    std::function<int()> once;
    std::function<int()> read_back;  // 0 when the write shows
  };
  const std::vector<Write> writes = {
      {"insert", [&] { return h.Insert(Record71("A", "a")); },
       [&] { return other.Get(5, 0, "A"); }},
      {"update", [&] { return h.Get(5, 0, "B") == 0 ? h.Update(Record71("B", "changed")) : -1; },
       [&] { return other.Get(5, 0, "B") == 0 && other.K1() == "changed" ? 0 : 1; }},
      {"delete", [&] { return h.Get(5, 0, "C") == 0 ? h.Delete() : -1; },
       [&] { return other.Get(5, 0, "C") == 4 ? 0 : 1; }},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.what);
    vfs.Fail(FailingSyncVfs::kLog);
    EXPECT_EQ(w.once(), 2);
    EXPECT_NE(w.read_back(), 0) << "a write that answered 2 shows at once";
    vfs.Fail(0);
    EXPECT_EQ(w.once(), 0);
    EXPECT_EQ(w.read_back(), 0);
  }
  EXPECT_GT(vfs.failed(), 0);
  ASSERT_EQ(Close(other.block), 0);
  ASSERT_EQ(Close(h.block), 0);
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  ASSERT_EQ(h.Get(5, 0, "A"), 0);
  EXPECT_NE(h.Get(6, 0) == 0 ? h.K0() : "", "A") << "the repeated insert is there once";
  ASSERT_EQ(h.Get(5, 0, "B"), 0);
  EXPECT_EQ(h.K1(), "changed");
  EXPECT_EQ(h.Get(5, 0, "C"), 4);
  Close(h.block);
  sdoc::platform::UnsetEnvironment("SDOC_SYNC");
}

// ---- new folders are durable ---------------------------------------------------------------

std::vector<std::filesystem::path>& SyncedFolders() {
  static std::vector<std::filesystem::path> folders;
  return folders;
}

// Under POSIX rules a name is durable once its directory is synced: every folder that a
// create makes is synced, and its parent, before the create answers (and so before the
// first write in it is answered); a create in a folder that exists syncs that folder only
// (for the file's name).
TEST_F(RecmanTest, EveryFolderACreateMakesIsSyncedWithItsParent) {
  if (OnServer()) GTEST_SKIP() << "folders are the SQLite backend's";
  SyncedFolders().clear();
  sdoc::platform::ObserveFolderSyncs(
      [](const std::filesystem::path& f) { SyncedFolders().push_back(f); });
  ASSERT_EQ(Create("\\QORN\\SISTEMAS\\NEW.DAT", Layout71()), 0);
  sdoc::platform::ObserveFolderSyncs(nullptr);
  const auto synced = [](const std::filesystem::path& f) {
    return std::count(SyncedFolders().begin(), SyncedFolders().end(), f) != 0;
  };
  EXPECT_TRUE(synced(root_ / "QORN")) << "the new folder itself";
  EXPECT_TRUE(synced(root_)) << "its name in the root";
  EXPECT_TRUE(synced(root_ / "QORN" / "SISTEMAS"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "QORN" / "SISTEMAS" / "NEW.DAT"));
}

// A restore or a rebuild puts its new file in place by a rename: the name is durable once the
// folder is synced, through the one folder sync of the platform, before the put answers.
TEST_F(RecmanTest, AReplacementsRenameSyncsTheFolderOfItsName) {
  if (OnServer()) GTEST_SKIP() << "folders are the SQLite backend's";
  ASSERT_EQ(Create("\\QORN\\OLD.DAT", Layout71()), 0);
  const std::filesystem::path folder = root_ / "QORN";
  const std::filesystem::path target = folder / "OLD.DAT";
  std::uint64_t records = 0;
  sdoc::recman::FileMaintenance& m = sdoc::recman::SqliteMaintenance();
  for (const bool kept : {false, true}) {
    ASSERT_EQ(m.Backup(target, folder / "staged.dat", records), 0);
    const std::unique_ptr<sdoc::recman::FileHold> hold = m.NewHold();
    ASSERT_EQ(hold->Hold(target), 0);
    SyncedFolders().clear();
    sdoc::platform::ObserveFolderSyncs(
        [](const std::filesystem::path& f) { SyncedFolders().push_back(f); });
    const int put = hold->Put(folder / "staged.dat", target, kept ? folder / "OLD.BAK" : "");
    sdoc::platform::ObserveFolderSyncs(nullptr);
    hold->Release();
    ASSERT_EQ(put, 0) << "kept " << kept;
    EXPECT_EQ(std::count(SyncedFolders().begin(), SyncedFolders().end(), folder), 1)
        << "kept " << kept;
    EXPECT_FALSE(std::filesystem::exists(folder / "staged.dat"));
    EXPECT_EQ(kept, std::filesystem::exists(folder / "OLD.BAK"));
  }
}

// ---- typed and flagged keys under the operators' checks ---------------------------------

// A file with every key flag and type the definition may carry: the check (sdoc verify)
// finds it sound, null keys included, and the salvage (sdoc rebuild) makes a file that walks
// every key as the first did.
TEST_F(RecmanTest, FilesWithTypedKeysPassTheCheckAndTheRebuild) {
  if (OnServer()) GTEST_SKIP() << "checks and salvages a SQLite file";
  std::vector<std::uint8_t> b(16, 0);
  b[0] = 32;
  b[3] = 4;  // 1024-byte pages
  b[4] = 5;
  // Variable-length records with blank truncation, pre-allocation (of no effect here),
  // balanced.
  b[10] = 1 | 2 | 4 | 32;
  b[14] = 10;
  auto seg = [&](std::uint16_t pos, std::uint16_t len, std::uint16_t flags, std::uint8_t type,
                 std::uint8_t null_value = 0) {
    std::vector<std::uint8_t> d(16, 0);
    d[0] = static_cast<std::uint8_t>(pos);
    d[2] = static_cast<std::uint8_t>(len);
    d[4] = static_cast<std::uint8_t>(flags);
    d[5] = static_cast<std::uint8_t>(flags >> 8);
    d[10] = type;
    d[11] = null_value;
    b.insert(b.end(), d.begin(), d.end());
  };
  seg(1, 4, 2 | 256, 15);                 // autoincrement
  seg(5, 2, 3 | 64 | 256 | 16, 1);        // descending integer, then
  seg(7, 4, 3 | 256 | 128, 3);            // a date, repeating duplicates
  seg(11, 6, 3 | 1024 | 256 | 8, 11, 0);  // case-insensitive zstring, null when all zero
  seg(17, 3, 3 | 256 | 512 | 16, 5, 0);   // a decimal, null if any segment is, then
  seg(20, 5, 3 | 32 | 512, 0, ' ');       // a collated string
  seg(25, 8, 3 | 256, 2);                 // a float
  std::vector<std::uint8_t> acs(265, 0);
  acs[0] = 0xAC;
  for (int i = 0; i < 256; ++i) acs[9 + i] = static_cast<std::uint8_t>(255 - i);  // reversed
  b.insert(b.end(), acs.begin(), acs.end());
  ASSERT_EQ(Create("\\TYPED.DAT", b), 0);
  Block block{};
  ASSERT_EQ(Open(block, "\\TYPED.DAT"), 0);
  std::mt19937 rng(7);
  for (int i = 0; i < 40; ++i) {
    std::vector<std::uint8_t> rec(32, 0);
    rec[4] = static_cast<std::uint8_t>(rng() % 7);
    rec[5] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xFF : 0);
    rec[6] = static_cast<std::uint8_t>(1 + rng() % 28);
    rec[7] = static_cast<std::uint8_t>(1 + rng() % 12);
    rec[8] = 0xE8;
    rec[9] = 0x07;
    if (rng() % 4 != 0) {
      rec[10] = static_cast<std::uint8_t>("aAbB"[rng() % 4]);
      rec[11] = static_cast<std::uint8_t>("xy"[rng() % 2]);
    }
    rec[16] = static_cast<std::uint8_t>(rng() % 10 << 4);
    rec[18] = static_cast<std::uint8_t>(rng() % 2 == 0 ? 0x0C : (rng() % 3 == 0 ? 0 : 0x1D));
    const bool blank = rng() % 4 == 0;  // a null segment: the record is not in key 3
    for (int j = 19; j < 24; ++j) {
      rec[j] = blank ? ' ' : static_cast<std::uint8_t>('a' + rng() % 3);
    }
    const double f = static_cast<double>(static_cast<int>(rng() % 200) - 100) / 8;
    std::memcpy(rec.data() + 24, &f, 8);
    rec.resize(32 + static_cast<std::size_t>(i % 3) * 50, static_cast<std::uint8_t>('0' + i % 10));
    std::vector<std::uint8_t> key(64, 0);
    std::uint16_t len = static_cast<std::uint16_t>(rec.size());
    ASSERT_EQ(Btrv(2, block.data(), rec.data(), len, key.data(), 0), 0);
  }
  // Each key's walk: the addresses along it, by get first then get next.
  auto walks = [&](Block& blk) {
    std::vector<std::vector<std::uint32_t>> all;
    for (std::int16_t k = 0; k < 5; ++k) {
      std::vector<std::uint32_t> along;
      std::vector<std::uint8_t> data(200), key(64), pos(4);
      for (std::int16_t op = 12;; op = 6) {
        std::uint16_t len = 200;
        if (Btrv(op, blk.data(), data.data(), len, key.data(), k) != 0) break;
        along.push_back(len);  // each record as long as it was written
        len = 4;
        EXPECT_EQ(Btrv(22, blk.data(), pos.data(), len, key.data(), k), 0);
        along.push_back(pos[0] | pos[1] << 8 | pos[2] << 16 |
                        static_cast<std::uint32_t>(pos[3]) << 24);
      }
      all.push_back(along);
    }
    return all;
  };
  const auto before = walks(block);
  EXPECT_EQ(before[0].size(), 80u);  // a length and an address per record
  EXPECT_LT(before[2].size(), 80u);  // some records' zstring is null
  EXPECT_LT(before[3].size(), 80u);
  ASSERT_EQ(Close(block), 0);

  FileCheck check;
  ASSERT_EQ(CheckDataFile(root_ / "TYPED.DAT", check), 0);
  EXPECT_TRUE(check.ours);
  EXPECT_TRUE(check.problems.empty()) << check.problems.front();
  EXPECT_EQ(check.records, 40u);

  Salvage salvage;
  ASSERT_EQ(SalvageDataFile(root_ / "TYPED.DAT", root_ / "AGAIN.DAT", salvage), 0);
  EXPECT_EQ(salvage.kept, 40u);
  EXPECT_EQ(salvage.lost, 0u);
  FileCheck again;
  ASSERT_EQ(CheckDataFile(root_ / "AGAIN.DAT", again), 0);
  EXPECT_TRUE(again.problems.empty());
  ASSERT_EQ(Open(block, "\\AGAIN.DAT"), 0);
  EXPECT_EQ(walks(block), before);
  ASSERT_EQ(Close(block), 0);
}

// ---- off the request path ---------------------------------------------------------------

// With `normal` no commit syncs, and yet a power cut must take at most about the last second
// of acknowledged writes: while writes arrive, the WAL is synced at least once a second, by
// the file's checkpoint duty, off the request path.
TEST_F(RecmanTest, WithNormalTheWalIsSyncedOffTheRequestPathWhileWritesArrive) {
  if (OnServer()) GTEST_SKIP() << "counts the syncs of a SQLite file";
  ASSERT_EQ(Create("F.DAT", Layout71()), 0);
  FailingSyncVfs vfs;
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  ASSERT_EQ(h.Insert(Record71("A", "a")), 0);
  for (int i = 0; i < 30; ++i) {  // about 1.5 s of slow writes
    ASSERT_EQ(h.Get(5, 0, "A"), 0);
    ASSERT_EQ(h.Update(Record71("A", "a", std::to_string(i))), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // (A request syncs the WAL only when it starts the WAL again, as SQLite does.)
  EXPECT_GE(vfs.log_syncs() - vfs.log_syncs_by_maker(), 1)
      << "no sync of the WAL off the request path while writes arrived";
  ASSERT_EQ(Close(h.block), 0);
}

#if !defined(_WIN32)
// Whether another open file description than this process's handles' holds the file's
// checkpoint duty: a fresh description asks (F_OFD_GETLK answers for every other one).
bool DutyTakenElsewhere(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kDutyLockOffset;
  fl.l_len = 1;
  const bool taken = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return taken;
}

// The checkpoint duty goes with its holder's death: while a process that opened the file
// first holds it, another process's handle does none of its work (no sync of the WAL off the
// request path); once the holder is killed (kill -9), that handle's upkeep takes the duty
// over and syncs the WAL while writes arrive. (The hand-over comes within a quarter second
// of a call; the bound here allows for a loaded machine.)
TEST_F(RecmanTest, TheCheckpointDutyPassesToAnotherHandleWhenItsHolderIsKilled) {
  if (OnServer()) GTEST_SKIP() << "the duty is the SQLite backend's";
  ASSERT_EQ(Create("F.DAT", Layout71()), 0);
  const std::filesystem::path file = root_ / "F.DAT";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    InChild() = true;
    Handle71 h;
    char c = Open(h.block, "F.DAT") == 0 ? 'R' : 'E';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(c, 'R');
  for (int waited = 0; waited < 10000 && !DutyTakenElsewhere(file); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(DutyTakenElsewhere(file)) << "the first process never took the duty";

  FailingSyncVfs vfs;  // counts this process's syncs
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  ASSERT_EQ(h.Insert(Record71("A", "a")), 0);
  auto write_a_while = [&](int rounds, const std::function<bool()>& done) {
    for (int i = 0; i < rounds && !done(); ++i) {
      ASSERT_EQ(h.Get(5, 0, "A"), 0);
      ASSERT_EQ(h.Update(Record71("A", "a", std::to_string(i))), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  auto upkeep_syncs = [&] { return vfs.log_syncs() - vfs.log_syncs_by_maker(); };
  write_a_while(40, [] { return false; });  // 0.8 s, four times the sync interval
  EXPECT_EQ(upkeep_syncs(), 0) << "this handle did the duty's work while another held it";

  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFSIGNALED(status));
  write_a_while(500, [&] { return upkeep_syncs() > 0; });  // up to 10 s
  EXPECT_GT(upkeep_syncs(), 0) << "nobody took the duty over from the killed holder";
  EXPECT_TRUE(DutyTakenElsewhere(file)) << "this process's handle holds the duty";
  ASSERT_EQ(Close(h.block), 0);
  EXPECT_FALSE(DutyTakenElsewhere(file)) << "the duty goes with its handle's close";
}
#endif  // !_WIN32

// A handle keeps its read open from call to call, and an open read keeps checkpoints from
// copying the WAL into the file past it. A handle that goes idle lets go of it by itself,
// without another call: a checkpoint afterwards copies every frame that another handle wrote
// meanwhile.
TEST_F(RecmanTest, AnIdleReaderLetsGoOfItsReadWithoutAnotherCall) {
  if (OnServer()) GTEST_SKIP() << "checkpoints a SQLite file";
  ASSERT_EQ(Create("F.DAT", Layout71()), 0);
  Handle71 reader, writer;
  ASSERT_EQ(Open(writer.block, "F.DAT"), 0);
  for (const char* k : {"A", "B"}) ASSERT_EQ(writer.Insert(Record71(k, k)), 0);
  ASSERT_EQ(Open(reader.block, "F.DAT"), 0);
  ASSERT_EQ(reader.Get(5, 0, "A"), 0);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(writer.Get(5, 0, "B"), 0);
    ASSERT_EQ(writer.Update(Record71("B", "B", std::to_string(i))), 0);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2((root_ / "F.DAT").string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
      SQLITE_OK);
  // Let go within two ticks of the upkeep thread (80 ms); the wait allows for a loaded machine.
  int log = -1, copied = -2;
  for (int waited = 0; waited < 2000 && copied != log; waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied),
              SQLITE_OK);
  }
  EXPECT_EQ(copied, log) << "frames that the idle reader kept from the file";
  sqlite3_close_v2(db);
  ASSERT_EQ(reader.Get(5, 0, "B"), 0);
  EXPECT_EQ(reader.Rest(), "299") << "its next read sees the writes";
  ASSERT_EQ(Close(reader.block), 0);
  ASSERT_EQ(Close(writer.block), 0);
}

}  // namespace
}  // namespace sdoc::recman::testing
