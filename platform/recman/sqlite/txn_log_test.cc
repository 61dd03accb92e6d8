// The transaction log of a folder root, on every system: ends and recoveries cut short after
// some of their files committed (as a killed process leaves them), roots copied while a log
// waits, logs that name another root's files, and the folder the logs live in.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/recman/backend.h"
#include "platform/recman/record_sum.h"
#include "platform/recman/sqlite/txn_log.h"
#include "platform/recman/test_support.h"

namespace sdoc::recman::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kFiles = {"A.DAT", "B.DAT", "C.DAT"};

// 71-byte records, key 0 (bytes 1..20) unique: a transaction replayed twice into a file is
// refused there (5), as a recovery that lost track of what it did would be.
std::vector<std::uint8_t> UniqueLayout() { return CreationBuffer(71, 512, {{{1, 20, 2}}}); }

int Txn(std::int16_t op) {
  std::array<std::uint8_t, 128> none{};
  std::vector<std::uint8_t> d(8);
  std::string k(44, ' ');
  std::uint16_t len = 8;
  return Btrv(op, none.data(), d.data(), len, k.data(), 0);
}

// Rows of a data file, counted by SQLite itself: no open of ours, so no recovery runs.
int RowsOf(const fs::path& file) {
  sqlite3* db = nullptr;
  int n = -1;
  if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

std::vector<fs::path> Logs(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root / "_sdoc" / "txn", ec)) {
    if (e.path().extension() == ".log") out.push_back(e.path());
  }
  return out;
}

class TxnLogTest : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    if (OnServer()) GTEST_SKIP() << "the folder root's own log";
    for (const std::string& f : kFiles) ASSERT_EQ(Create(f, UniqueLayout()), 0);
  }
  void TearDown() override {
    CutEndsAfterCommitsForTesting(-1);
    CutRecoveriesAfterCommitsForTesting(-1);
    (void)Txn(21);
    (void)Txn(28);
    for (const fs::path& p : extra_) {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
    RecmanTest::TearDown();
  }

  // A transaction that inserts `key` into every file, its end stopped after `commits` of
  // them committed: the log waits in the root, and everything is closed.
  void EndCutAfter(int commits, const std::string& key = "moved") {
    std::vector<Handle71> h(kFiles.size());
    for (std::size_t i = 0; i < kFiles.size(); ++i) ASSERT_EQ(Open(h[i].block, kFiles[i]), 0);
    ASSERT_EQ(Txn(19), 0);
    for (Handle71& x : h) ASSERT_EQ(x.Insert(Record71(key, "v")), 0);
    CutEndsAfterCommitsForTesting(commits);
    EXPECT_NE(Txn(20), 0);
    CutEndsAfterCommitsForTesting(-1);
    (void)Txn(21);
    ASSERT_EQ(Txn(28), 0);
    ASSERT_EQ(Logs(root_).size(), 1u) << "the end left its log";
  }

  // Opens one file of the root that SDOC_ROOT names now (which recovers), then closes it.
  static void OpenOnce() {
    Handle71 h;
    ASSERT_EQ(Open(h.block, kFiles[0]), 0);
    ASSERT_EQ(Close(h.block), 0);
  }

  static std::vector<std::string> Unfinished() {
    std::vector<std::string> left;
    BackendOfRoot().FinishTransactions(left);
    return left;
  }

  fs::path Beside(const std::string& what) {
    const fs::path p = fs::path(root_.string() + "-" + what);
    fs::remove_all(p);
    extra_.push_back(p);
    return p;
  }

  std::vector<fs::path> extra_;
};

// A root copied (a backup restored elsewhere, a copy for tests) while an end's log waits in it
// finishes the transaction within the copy, whole, and writes nothing into the original, whose
// own log still waits there and finishes it there.
TEST_F(TxnLogTest, ACopyOfARootWithAWaitingLogRecoversInItselfAndLeavesTheOriginal) {
  EndCutAfter(1);
  std::vector<int> before;
  for (const std::string& f : kFiles) before.push_back(RowsOf(root_ / f));
  ASSERT_EQ(std::count(before.begin(), before.end(), 1), 1) << "one file committed";

  const fs::path copy = Beside("copy");
  fs::copy(root_, copy, fs::copy_options::recursive);
  sdoc::platform::SetEnvironment("SDOC_ROOT", copy.string());
  OpenOnce();
  for (const std::string& f : kFiles) EXPECT_EQ(RowsOf(copy / f), 1) << "the copy's " << f;
  EXPECT_TRUE(Logs(copy).empty());
  EXPECT_TRUE(Unfinished().empty());

  for (std::size_t i = 0; i < kFiles.size(); ++i) {
    EXPECT_EQ(RowsOf(root_ / kFiles[i]), before[i]) << "the original's " << kFiles[i];
  }
  EXPECT_EQ(Logs(root_).size(), 1u);
  sdoc::platform::SetEnvironment("SDOC_ROOT", root_.string());
  OpenOnce();
  for (const std::string& f : kFiles) EXPECT_EQ(RowsOf(root_ / f), 1) << "the original's " << f;
  EXPECT_TRUE(Logs(root_).empty());
}

// A log of the first format, which named its files by absolute path, as software before this
// one left it: each file gets one insert of the record `key`, and its mark says it lacks it.
void WriteFirstFormatLog(const fs::path& log, const std::vector<fs::path>& files,
                         const std::string& key) {
  std::vector<std::uint8_t> b = {'s', 'd', 'o', 'c', 'T', 'X', 'N', '1'};
  auto put = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto put_bytes = [&](const std::vector<std::uint8_t>& bytes) {
    put(bytes.size(), 4);
    b.insert(b.end(), bytes.begin(), bytes.end());
  };
  put(files.size(), 4);
  for (const fs::path& f : files) {
    const std::string path = f.string();
    put_bytes(std::vector<std::uint8_t>(path.begin(), path.end()));
    put(1, 1);                     // the file has it when the record at address 1 ...
    put(1, 8);
    put(0x5eed5eed5eedULL, 8);     // ... has a version no record there has
    put(0, 4);                     // no versions before
    put(1, 4);                     // one write: an insert
    put(1, 1);
    put(1, 8);
    put_bytes({});
    put_bytes(Record71(key, "v"));
  }
  put(Crc32c(0, b), 4);
  fs::create_directories(log.parent_path());
  std::ofstream(log, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                             static_cast<std::streamsize>(b.size()));
}

// The first format's logs: one whose files lie in the root being opened is finished there;
// one that names another root's files (a root copied or restored elsewhere while it waited) is
// never replayed, neither into that root nor into this one, and verify reports it.
TEST_F(TxnLogTest, AFirstFormatLogIsFinishedInItsOwnRootAndReportedInAnother) {
  const fs::path other = Beside("other");
  sdoc::platform::SetEnvironment("SDOC_ROOT", other.string());
  fs::create_directories(other);
  for (const std::string& f : kFiles) ASSERT_EQ(Create(f, UniqueLayout()), 0);
  sdoc::platform::SetEnvironment("SDOC_ROOT", root_.string());

  struct Case {
    const char* what;
    fs::path names;  // the root whose files the log names
    bool finished;
  };
  const Case cases[] = {{"this root's files", fs::canonical(root_), true},
                        {"another root's files", fs::canonical(other), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<fs::path> named;
    for (const std::string& f : {kFiles[1], kFiles[2]}) named.push_back(c.names / f);
    const fs::path log = root_ / "_sdoc" / "txn" / "999999-1.log";
    WriteFirstFormatLog(log, named, c.what);
    OpenOnce();
    // The first case's record, and nothing of the second.
    EXPECT_EQ(RowsOf(root_ / kFiles[1]), 1);
    EXPECT_EQ(RowsOf(root_ / kFiles[2]), 1);
    EXPECT_EQ(RowsOf(other / kFiles[1]), 0) << "nothing written into the other root";
    EXPECT_EQ(RowsOf(other / kFiles[2]), 0) << "nothing written into the other root";
    const std::vector<std::string> left = Unfinished();
    if (c.finished) {
      EXPECT_TRUE(left.empty()) << left.front();
      EXPECT_FALSE(fs::exists(log));
    } else {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_NE(left[0].find("another data root"), std::string::npos) << left[0];
      EXPECT_NE(left[0].find(named[0].string()), std::string::npos) << left[0];
      EXPECT_TRUE(fs::exists(log)) << "kept, to be reported";
    }
  }
}

// Under POSIX rules a name is durable only once its folder is synced: the log folder that an
// end makes is synced with its parent before the end's log is written there (a power cut
// would otherwise take the folder, the log with it, and leave half a transaction).
std::vector<fs::path>& SyncedFolders() {
  static std::vector<fs::path> folders;
  return folders;
}

TEST_F(TxnLogTest, TheLogFolderIsSyncedWithItsParentWhenAnEndMakesIt) {
  ASSERT_TRUE(sdoc::platform::MakeDurableFolders(root_ / "_sdoc"));
  ASSERT_FALSE(fs::exists(root_ / "_sdoc" / "txn"));
  std::vector<Handle71> h(2);
  for (std::size_t i = 0; i < h.size(); ++i) ASSERT_EQ(Open(h[i].block, kFiles[i]), 0);
  ASSERT_EQ(Txn(19), 0);
  for (Handle71& x : h) ASSERT_EQ(x.Insert(Record71("k", "v")), 0);
  SyncedFolders().clear();
  sdoc::platform::ObserveFolderSyncs([](const fs::path& f) { SyncedFolders().push_back(f); });
  ASSERT_EQ(Txn(20), 0);
  sdoc::platform::ObserveFolderSyncs(nullptr);
  const auto synced = [](const fs::path& f) {
    return std::count(SyncedFolders().begin(), SyncedFolders().end(), f) != 0;
  };
  EXPECT_TRUE(synced(root_ / "_sdoc" / "txn")) << "the new folder, and the log's name in it";
  EXPECT_TRUE(synced(root_ / "_sdoc")) << "the new folder's name in its parent";
}

// A recovery stopped after one file committed its part (killed there) leaves a log whose marks
// are true of the files: the next recovery finishes the others and replays nothing twice.
TEST_F(TxnLogTest, ARecoveryCutAfterOneFileIsFinishedByTheNext) {
  EndCutAfter(0);
  for (const std::string& f : kFiles) ASSERT_EQ(RowsOf(root_ / f), 0);
  CutRecoveriesAfterCommitsForTesting(1);
  OpenOnce();
  CutRecoveriesAfterCommitsForTesting(-1);
  int committed = 0;
  for (const std::string& f : kFiles) committed += RowsOf(root_ / f);
  ASSERT_EQ(committed, 1) << "the recovery stopped after one file";
  ASSERT_EQ(Logs(root_).size(), 1u);

  OpenOnce();
  const std::vector<std::string> left = Unfinished();
  EXPECT_TRUE(left.empty()) << left.front();
  for (const std::string& f : kFiles) EXPECT_EQ(RowsOf(root_ / f), 1) << f;
  EXPECT_TRUE(Logs(root_).empty());
}

}  // namespace
}  // namespace sdoc::recman::testing
