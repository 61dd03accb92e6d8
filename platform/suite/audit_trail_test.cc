#include "platform/suite/audit_trail.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "interface/fields.h"
#include "platform/host/host.h"
#include "platform/suite/routines.h"
#include "platform/root/suite_files.h"
#include "platform/suite/test_root.h"

namespace sdoc::platform {
namespace {

using testing_support::ReadLines;
using testing_support::TempRoot;
using Record = std::array<std::uint8_t, kAuditRecordSize>;

Record RecordOf(std::string_view text) {
  Record r;
  WriteText(r, text);
  return r;
}

class AuditTrail : public ::testing::Test {
 protected:
  void SetUp() override { ForgetAuditWriter(); }
  void TearDown() override { ForgetAuditWriter(); }
  void AppendAll(int from, int to) {
    for (int i = from; i < to; ++i) ASSERT_EQ(AppendAuditRecord(RecordOf(std::to_string(i))), 0);
  }
  TempRoot root_;
};

TEST_F(AuditTrail, MissingTrailReadsEmpty) {
  const auto read = ReadAuditTrail();
  EXPECT_TRUE(read.ok);
  EXPECT_TRUE(read.entries.empty());
}

// A trail that cannot be read (here a folder in its place) is an error to report, never a
// crash of the reader nor an empty trail.
TEST_F(AuditTrail, UnreadableTrailIsAnError) {
  std::filesystem::create_directories(AuditTrailPath());
  const auto read = ReadAuditTrail();
  EXPECT_FALSE(read.ok);
  EXPECT_NE(read.error.find("audit.log"), std::string::npos) << read.error;
  EXPECT_TRUE(read.entries.empty());
}

TEST_F(AuditTrail, RecordsComeBackInOrderWithRisingSequence) {
  AppendAll(0, 5);
  const auto read = ReadAuditTrail();
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.entries.size(), 5u);
  EXPECT_FALSE(read.Skipped());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(read.entries[i].sequence, static_cast<std::uint64_t>(i + 1));
    EXPECT_EQ(read.entries[i].record, RecordOf(std::to_string(i)));
  }
  EXPECT_EQ(std::filesystem::file_size(AuditTrailPath()), 5 * kAuditFrameSize);
}

// The frame's check value is the CRC-32 of IEEE 802.3 over bytes 0..343, whatever way it is
// computed: a bit at a time here, against the frames of records with every byte value.
TEST(AuditFrame, CheckValueIsTheIeeeCrcOfTheFrameHead) {
  auto bitwise = [](const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
      c ^= p[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
  };
  const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ASSERT_EQ(bitwise(check, sizeof check), 0xCBF43926u);  // the reference's own check value
  for (std::uint64_t seed : {0ull, 1ull, 0x0123456789ABCDEFull, ~0ull}) {
    Record r;
    std::uint64_t x = seed;
    for (auto& b : r) b = static_cast<std::uint8_t>((x = x * 6364136223846793005ull + 1) >> 56);
    const auto f = BuildAuditFrame(seed, r);
    const std::uint32_t stored =
        f[344] | f[345] << 8 | f[346] << 16 | static_cast<std::uint32_t>(f[347]) << 24;
    EXPECT_EQ(stored, bitwise(f.data(), 344)) << seed;
  }
}

// What a crash (a power cut) during an append leaves at the end of the trail: the start of
// a frame cut short, zeros where the file system had made the file longer, or both. Readers
// say how many frames are whole and what the tail is; the next writer cuts the tail off and
// goes on after the last whole frame, numbering on from it, so that neither a damaged stretch
// nor a gap in the numbers is left inside the trail.
TEST_F(AuditTrail, ATornTailIsReportedAndTheNextWriterGoesOnAfterTheLastWholeFrame) {
  struct Case {
    const char* what;
    std::size_t keep;   // bytes of the third frame left
    std::size_t zeros;  // zero bytes after them
    TornTail::Kind kind;
  };
  const Case cases[] = {
      {"a frame cut short", kAuditFrameSize - 100, 0, TornTail::kCutFrame},
      {"the first bytes of a frame", 3, 0, TornTail::kCutFrame},
      {"zeros where a batch was to be", 0, 4 * kAuditFrameSize + 17, TornTail::kZeros},
      {"a cut frame, then zeros", 20, 3000, TornTail::kCutFrame},
      {"a whole frame lost", 0, 0, TornTail::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    AppendAll(0, 3);
    ForgetAuditWriter();  // the records are in the file
    std::filesystem::resize_file(AuditTrailPath(), 2 * kAuditFrameSize + c.keep);
    if (c.zeros != 0) {
      std::ofstream(AuditTrailPath(), std::ios::app | std::ios::binary)
          << std::string(c.zeros, '\0');
    }
    auto read = ReadAuditTrail();
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.file_frames, 2u);
    EXPECT_EQ(read.torn_tail_bytes, c.keep + c.zeros);
    EXPECT_EQ(read.torn_tail.kind, c.kind);
    EXPECT_EQ(read.torn_tail.sequence, c.keep >= 12 ? 3u : 0u);
    EXPECT_EQ(read.damaged_frames, 0u);

    AppendAll(3, 4);  // the next writer
    ForgetAuditWriter();
    read = ReadAuditTrail();
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[2].record, RecordOf("3"));
    EXPECT_EQ(read.entries[2].sequence, 3u);  // numbered on from the last whole frame
    EXPECT_FALSE(read.Skipped()) << read.damaged_frames << " damaged, "
                                 << read.torn_tail_bytes << " torn";
    EXPECT_EQ(std::filesystem::file_size(AuditTrailPath()), 3 * kAuditFrameSize);
  }
}

#if !defined(_WIN32)  // fork, spools, tmpfs, or removing a trail under its writer
// While another writer has the trail open, bytes after the last whole frame may be its batch
// under way: a writer that opens the trail then leaves them as they are.
TEST_F(AuditTrail, ATailIsNotCutWhileAnotherWriterHasTheTrailOpen) {
  AppendAll(0, 2);
  ForgetAuditWriter();
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ForgetAuditWriter();
    if (AppendAuditRecord(RecordOf("child")) != 0) _exit(1);  // opens the trail, and holds it
    const char c = 'R';
    if (::write(ready[1], &c, 1) != 1) _exit(1);
    char d = 0;
    (void)::read(done[0], &d, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  std::ofstream(AuditTrailPath(), std::ios::app | std::ios::binary) << "SDAR half a frame";
  AppendAll(2, 3);
  ForgetAuditWriter();
  ASSERT_EQ(::write(done[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  const auto read = ReadAuditTrail();
  EXPECT_EQ(read.entries.size(), 4u);
  EXPECT_EQ(read.damaged_frames, 1u);  // left in place: it was not this writer's to cut
}
#endif  // !_WIN32

TEST_F(AuditTrail, DamagedFrameInTheMiddleIsPassedOver) {
  AppendAll(0, 3);
  ForgetAuditWriter();  // the records are in the file
  {
    std::fstream f(AuditTrailPath(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(kAuditFrameSize + 40);
    f.put('#');
  }
  const auto read = ReadAuditTrail();
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].record, RecordOf("0"));
  EXPECT_EQ(read.entries[1].record, RecordOf("2"));
  EXPECT_EQ(read.damaged_frames, 1u);
}

std::vector<std::filesystem::path>& SyncedFolders() {
  static std::vector<std::filesystem::path> folders;
  return folders;
}

// The suite's folder (and, on POSIX, the spools' folder) is synced with its parent when it is
// made, before the first record stored in it is answered.
TEST_F(AuditTrail, TheSuitesNewFoldersAreSyncedWithTheirParents) {
  SyncedFolders().clear();
  ObserveFolderSyncs([](const std::filesystem::path& f) { SyncedFolders().push_back(f); });
  AppendAll(0, 1);
  ObserveFolderSyncs(nullptr);
  const auto root = std::filesystem::path(std::getenv("SDOC_ROOT"));
  std::vector<std::filesystem::path> made = {root, root / "_sdoc"};
#if !defined(_WIN32)
  made.push_back(root / "_sdoc" / "spool");
#endif
  for (const auto& f : made) {
    EXPECT_GE(std::count(SyncedFolders().begin(), SyncedFolders().end(), f), 1) << f;
  }
}

// A data root that does not exist is never made for a record: the store is refused (ENOENT)
// and nothing appears there.
TEST_F(AuditTrail, ARootThatDoesNotExistIsNotMade) {
  const auto typo = root_.path() / "not" / "there";
  SetEnvironment("SDOC_ROOT", typo.string());
  EXPECT_EQ(AppendAuditRecord(RecordOf("x")), ENOENT);
  ForgetAuditWriter();
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "not"));
}

#if !defined(_WIN32)  // fork, spools, tmpfs, or removing a trail under its writer
TEST_F(AuditTrail, FollowsTheDataRootAndARemovedFile) {
  AppendAll(0, 1);
  TempRoot other;  // sets SDOC_ROOT to a second folder
  AppendAll(1, 2);
  EXPECT_EQ(ReadAuditTrail().entries.size(), 1u);
  EXPECT_EQ(ReadAuditTrail(root_.path() / "_sdoc" / "audit.log").entries.size(), 1u);

  std::filesystem::remove(AuditTrailPath());
  usleep(250'000);  // past the writer's recheck interval
  AppendAll(2, 3);
  const auto read = ReadAuditTrail();
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].record, RecordOf("2"));
}
#endif  // !_WIN32

#if !defined(_WIN32)  // fork, spools, tmpfs, or removing a trail under its writer
// Records waiting in the spool belong to the root they were stored under. When that root's
// trail was removed and the data root then changes, they go into a new trail of their own
// root, once, and nothing of them into the trail of the root that is current.
TEST_F(AuditTrail, ARemovedTrailsWaitingRecordsStayInTheirRootWhenTheRootChanges) {
  const auto a_trail = AuditTrailPath();
  AppendAll(0, 1);
  ASSERT_EQ(ReadAuditTrail().entries.size(), 1u);  // in the file, whose writer stays open
  AppendAll(1, 2);                                 // waits in the spool
  std::filesystem::remove(a_trail);
  TempRoot other;  // SDOC_ROOT: a second root
  AppendAll(2, 3);
  ForgetAuditWriter();

  auto read = ReadAuditTrail(a_trail);
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].record, RecordOf("1"));
  EXPECT_EQ(std::filesystem::file_size(a_trail), kAuditFrameSize);  // written once
  read = ReadAuditTrail(AuditTrailPath());
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].record, RecordOf("2"));
  EXPECT_EQ(std::filesystem::file_size(AuditTrailPath()), kAuditFrameSize);
}
#endif  // !_WIN32

#if !defined(_WIN32)  // fork, spools, tmpfs, or removing a trail under its writer
// A root removed with everything in it while records of it wait in the spool, then no
// SDOC_ROOT (the current directory is the root): at the end of the process the records go
// into a trail of their own root, never into the current directory.
TEST_F(AuditTrail, ARemovedRootsWaitingRecordsNeverGoIntoTheCurrentDirectory) {
  const auto before = std::filesystem::current_path();
  struct Back {
    std::filesystem::path to;
    ~Back() { std::filesystem::current_path(to); }
  } back{before};
  const auto here = root_.path() / "here";
  const auto gone = root_.path() / "gone";
  std::filesystem::create_directories(here);
  std::filesystem::create_directories(gone);  // a data root is never made for a new record
  std::filesystem::current_path(here);
  SetEnvironment("SDOC_ROOT", gone.string());
  AppendAll(0, 1);
  ASSERT_EQ(ReadAuditTrail().entries.size(), 1u);  // in the file, whose writer stays open
  AppendAll(1, 2);                                 // waits in the spool
  std::filesystem::remove_all(gone);
  UnsetEnvironment("SDOC_ROOT");
  ForgetAuditWriter();  // as at the end of the process

  EXPECT_FALSE(std::filesystem::exists(here / "_sdoc"));
  const auto read = ReadAuditTrail(gone / "_sdoc" / "audit.log");
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].record, RecordOf("1"));
}
#endif  // !_WIN32

#if !defined(_WIN32)  // fork, spools, tmpfs, or removing a trail under its writer
TEST_F(AuditTrail, ConcurrentProcessesNeverInterleave) {
  constexpr int kChildren = 4;
  constexpr int kEach = 300;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ForgetAuditWriter();
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        failures += AppendAuditRecord(RecordOf(std::to_string(c) + ":" + std::to_string(i))) != 0;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto read = ReadAuditTrail();
  ASSERT_TRUE(read.ok);
  EXPECT_FALSE(read.Skipped());
  ASSERT_EQ(read.entries.size(), static_cast<std::size_t>(kChildren * kEach));
  std::set<std::uint64_t> sequences;
  std::map<int, int> next;  // each child's records in its own order
  for (const auto& e : read.entries) {
    sequences.insert(e.sequence);
    const std::string text(TrimmedText(ConstBytes(e.record)));
    const int child = std::stoi(text.substr(0, text.find(':')));
    EXPECT_EQ(std::stoi(text.substr(text.find(':') + 1)), next[child]++);
  }
  EXPECT_EQ(sequences.size(), read.entries.size());
}
#endif  // !_WIN32

#if !defined(_WIN32)  // fork, spools, tmpfs, or removing a trail under its writer
// Removing the trail, or renaming another file over its name, takes the records it held; a
// record stored afterwards must land in the trail that the name now shows, however soon.
TEST_F(AuditTrail, NoLaterRecordIsLostToARemovedOrReplacedTrail) {
  AppendAll(0, 1);
  ASSERT_EQ(ReadAuditTrail().entries.size(), 1u);  // in the file, whose writer stays open
  std::filesystem::remove(AuditTrailPath());
  AppendAll(1, 2);  // at once, well inside the writer's recheck interval
  auto read = ReadAuditTrail();
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].record, RecordOf("1"));

  const auto fresh = SuiteFolder() / "fresh.log";
  std::ofstream(fresh).close();
  std::filesystem::rename(fresh, AuditTrailPath());
  AppendAll(2, 3);
  read = ReadAuditTrail();
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].record, RecordOf("2"));
  EXPECT_FALSE(read.Skipped());
}
#endif  // !_WIN32

#if !defined(_WIN32)  // fork, spools, tmpfs, or removing a trail under its writer
// A writer killed with records in its spool loses none of them: a reader sees them at once,
// while the writer still lives and after it died, and the next writer that opens the trail
// moves them into it, once.
TEST_F(AuditTrail, AKilledWritersRecordsAreReadAndTakenOver) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ForgetAuditWriter();
    for (int i = 0; i < 10; ++i) {
      if (AppendAuditRecord(RecordOf("k" + std::to_string(i))) != 0) _exit(1);
    }
    const char c = 'R';
    if (::write(ready[1], &c, 1) != 1) _exit(1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  auto expect_killed_records = [](const AuditTrailRead& read, std::size_t total) {
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.entries.size(), total);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(read.entries[i].record, RecordOf("k" + std::to_string(i))) << i;
    }
    EXPECT_FALSE(read.Skipped());
  };
  expect_killed_records(ReadAuditTrail(), 10);  // still waiting in the living writer's spool
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  expect_killed_records(ReadAuditTrail(), 10);

  AppendAll(10, 11);  // opening the trail takes the dead writer's spool over
  ForgetAuditWriter();
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(SuiteFolder() / "spool", ec));
  const auto read = ReadAuditTrail();
  expect_killed_records(read, 11);
  EXPECT_EQ(read.entries[10].record, RecordOf("10"));
  EXPECT_EQ(std::filesystem::file_size(AuditTrailPath()), 11 * kAuditFrameSize);
}
#endif  // !_WIN32

#if !defined(_WIN32)  // fork, spools, tmpfs, or removing a trail under its writer
// A long-lived writer's records reach the file itself, not only its spool: a full spool
// goes in at once.
// After a power cut: the trail kept frames 1..3, a dead writer's spool kept frame 8 (its
// other pages never reached the disk) and the counter says 10 were drawn. The first writer
// after it takes frame 8 over, writes down that numbers up to 10 may be lost, and numbers on
// after the highest number there, so that no number is given twice and none is skipped.
TEST_F(AuditTrail, TheFirstWriterAfterACutWritesDownWhatItTookAndNumbersOn) {
  std::filesystem::create_directories(SuiteFolder() / "spool");
  {
    std::ofstream out(AuditTrailPath(), std::ios::binary);
    for (std::uint64_t n = 1; n <= 3; ++n) {
      const auto f = BuildAuditFrame(n, RecordOf("kept" + std::to_string(n)));
      out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    std::vector<std::uint8_t> counter(8, 0);
    counter[0] = 10;
    std::ofstream(SuiteFolder() / "audit.seq", std::ios::binary)
        .write(reinterpret_cast<const char*>(counter.data()), 8);
    std::vector<std::uint8_t> spool(64 + 64 * kAuditFrameSize, 0);
    std::memcpy(spool.data(), "SDSPOOL1", 8);
    spool[8] = 1;
    const auto f = BuildAuditFrame(8, RecordOf("spooled"));
    std::memcpy(spool.data() + 64, f.data(), f.size());
    std::ofstream(SuiteFolder() / "spool" / "999999-1-0.spool", std::ios::binary)
        .write(reinterpret_cast<const char*>(spool.data()), static_cast<std::streamsize>(spool.size()));
  }
  EXPECT_TRUE(ReadAuditCuts(AuditTrailPath()).empty());
  AppendAll(0, 1);
  ForgetAuditWriter();
  const std::vector<AuditCut> cuts = ReadAuditCuts(AuditTrailPath());
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].first, 0u);
  EXPECT_EQ(cuts[0].last, 10u);
  const auto read = ReadAuditTrail();
  std::vector<std::uint64_t> numbers;
  for (const auto& e : read.entries) numbers.push_back(e.sequence);
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2, 3, 8, 9}));
  EXPECT_EQ(read.orphan_spools, 0u) << "taken over";
}

TEST_F(AuditTrail, AFullSpoolGoesIntoTheTrail) {
  AppendAll(0, 65);
  // The spool holds 64: the 65th found it full (the flusher may have moved some before).
  EXPECT_GE(std::filesystem::file_size(AuditTrailPath()), kAuditFrameSize);
  EXPECT_EQ(ReadAuditTrail().entries.size(), 65u);
}
#endif  // !_WIN32

// Where no spool can be made (here a file holds the spools' folder's name), every record is
// written into the trail on its own, as before there were spools.
TEST_F(AuditTrail, WithoutASpoolEveryRecordIsWrittenAtOnce) {
  std::filesystem::create_directories(SuiteFolder());
  std::ofstream(SuiteFolder() / "spool").close();
  AppendAll(0, 3);
  EXPECT_EQ(std::filesystem::file_size(AuditTrailPath()), 3 * kAuditFrameSize);
  const auto read = ReadAuditTrail();
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.entries[2].record, RecordOf("2"));
}

// A frame written twice byte for byte (a batch written again after a short write) is one
// record; the same number with another record is two.
TEST_F(AuditTrail, AFrameRepeatedByteForByteIsOneRecord) {
  std::filesystem::create_directories(SuiteFolder());
  const auto a = BuildAuditFrame(7, RecordOf("a"));
  const auto b = BuildAuditFrame(7, RecordOf("b"));
  {
    std::ofstream out(AuditTrailPath(), std::ios::binary);
    for (const auto* f : {&a, &a, &b}) {
      out.write(reinterpret_cast<const char*>(f->data()), static_cast<std::streamsize>(f->size()));
    }
  }
  const auto read = ReadAuditTrail();
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].record, RecordOf("a"));
  EXPECT_EQ(read.entries[1].record, RecordOf("b"));
}

// A relative SDOC_ROOT is resolved when the writer takes it: a process that changes directory
// afterwards goes on writing into that trail; a new value of SDOC_ROOT is resolved again.
TEST_F(AuditTrail, ARelativeRootIsResolvedOnceForEachValue) {
  const auto before = std::filesystem::current_path();
  struct Back {
    std::filesystem::path to;
    ~Back() { std::filesystem::current_path(to); }
  } back{before};
  for (const char* d : {"a", "b"}) std::filesystem::create_directories(root_.path() / d / "data");
  SetEnvironment("SDOC_ROOT", "data");
  std::filesystem::current_path(root_.path() / "a");
  AppendAll(0, 1);
  std::filesystem::current_path(root_.path() / "b");
  AppendAll(1, 2);
  SetEnvironment("SDOC_ROOT", "./data");
  AppendAll(2, 3);
  ForgetAuditWriter();
  std::filesystem::current_path(before);
  auto read = ReadAuditTrail(root_.path() / "a" / "data" / "_sdoc" / "audit.log");
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].record, RecordOf("0"));
  EXPECT_EQ(read.entries[1].record, RecordOf("1"));
  read = ReadAuditTrail(root_.path() / "b" / "data" / "_sdoc" / "audit.log");
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].record, RecordOf("2"));
}

#if !defined(_WIN32)  // fork, spools, tmpfs, or removing a trail under its writer
// The same with a relative SDOC_ROOT: the root a record was stored under is the folder it
// named then. Records waiting when the trail there was removed go into a new trail there once
// SDOC_ROOT names another folder, and the spool there is removed when it is let go.
TEST_F(AuditTrail, ARelativeRootsWaitingRecordsStayInTheFolderItNamedThen) {
  const auto before = std::filesystem::current_path();
  struct Back {
    std::filesystem::path to;
    ~Back() { std::filesystem::current_path(to); }
  } back{before};
  for (const char* d : {"a", "b"}) std::filesystem::create_directories(root_.path() / d / "data");
  const auto a_suite = root_.path() / "a" / "data" / "_sdoc";
  const auto b_suite = root_.path() / "b" / "data" / "_sdoc";
  SetEnvironment("SDOC_ROOT", "data");
  std::filesystem::current_path(root_.path() / "a");
  AppendAll(0, 1);
  ASSERT_EQ(ReadAuditTrail().entries.size(), 1u);  // in the file, whose writer stays open
  AppendAll(1, 2);                                 // waits in the spool
  std::filesystem::remove(a_suite / "audit.log");
  SetEnvironment("SDOC_ROOT", "../b/data");
  AppendAll(2, 3);
  ForgetAuditWriter();
  std::filesystem::current_path(before);

  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(a_suite / "spool", ec)) << ec.message();
  auto read = ReadAuditTrail(a_suite / "audit.log");
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].record, RecordOf("1"));
  read = ReadAuditTrail(b_suite / "audit.log");
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].record, RecordOf("2"));
}
#endif  // !_WIN32

#if !defined(_WIN32)  // fork, spools, tmpfs, or removing a trail under its writer
// Runs `body` in a child process whose data root is a 64 KiB file system of its own (a tmpfs
// in a private mount namespace). Returns the child's wait status, or -1 when this machine
// cannot give a process such a file system.
template <typename Body>
int InTinyFileSystem(const std::filesystem::path& where, Body body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    bool ns = ::unshare(CLONE_NEWNS) == 0;
    if (!ns && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
      const std::string uid = "0 " + std::to_string(getuid()) + " 1";
      const std::string gid = "0 " + std::to_string(getgid()) + " 1";
      auto put = [](const char* file, const std::string& text) {
        const int fd = ::open(file, O_WRONLY);
        const bool ok =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return ok;
      };
      ns = put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", uid) &&
           put("/proc/self/gid_map", gid);
    }
    if (!ns || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") != 0) {
      _exit(77);
    }
    ForgetAuditWriter();
    const std::string failure = body();
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    _exit(failure.empty() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return -1;
  return status;
}

// Fills the file system that holds `file` to the last byte.
void Fill(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(512, 'f');
  while (out.write(block.data(), block.size())) out.flush();
}

// A full disk makes the store fail, never kills the process, and takes no record that was
// acknowledged before: once there is room again, every one of them reads back.
TEST_F(AuditTrail, AFullDiskRefusesTheStoreAndLosesNothingAcknowledged) {
  const auto where = root_.path();
  const int status = InTinyFileSystem(where, [&]() -> std::string {
    std::filesystem::create_directories(SuiteFolder());
    const auto filler = where / "filler";
    // First use on a full disk: the counter file cannot get its block either.
    Fill(filler);
    if (AppendAuditRecord(RecordOf("x")) == 0) return "stored on a full disk";
    std::filesystem::remove(filler);

    int acknowledged = 0;
    if (AppendAuditRecord(RecordOf("0")) != 0) return "no store with room";
    ++acknowledged;
    Fill(filler);
    int code = 0;
    while (acknowledged < 100 &&
           (code = AppendAuditRecord(RecordOf(std::to_string(acknowledged)))) == 0) {
      ++acknowledged;
    }
    if (code == 0) return "the disk never filled";
    std::filesystem::remove(filler);
    if (AppendAuditRecord(RecordOf("after")) != 0) return "no store after room came back";

    const auto read = ReadAuditTrail();
    if (read.entries.size() != static_cast<std::size_t>(acknowledged) + 1) {
      return "read " + std::to_string(read.entries.size()) + " records, " +
             std::to_string(acknowledged) + " acknowledged + 1";
    }
    for (int i = 0; i < acknowledged; ++i) {
      if (read.entries[i].record != RecordOf(std::to_string(i))) {
        return "record " + std::to_string(i) + " changed";
      }
    }
    if (read.entries.back().record != RecordOf("after")) return "last record changed";
    return "";
  });
  if (status == -1) GTEST_SKIP() << "no private tmpfs on this machine";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                              : "exit " + std::to_string(WEXITSTATUS(status)));
}
#endif  // !_WIN32

class Audfile : public AuditTrail {
 protected:
  int Call(std::string_view op_text) {
    WriteText(op_, op_text);
    void* args[] = {common_.data(), op_.data(),         record_.data(),   key_.data(),
                    status_.data(), key_number_.data(), open_mode_.data()};
    return platform::Audfile(args, 7);
  }
  std::vector<std::uint8_t> common_ = std::vector<std::uint8_t>(kCommonAreaSize, ' ');
  std::array<std::uint8_t, 5> op_;
  Record record_ = RecordOf("Sdoca01 record");
  std::array<std::uint8_t, 60> key_{};
  std::array<std::uint8_t, 7> status_ = {'0', '0', '0', '0', '0', '0', '5'};
  std::array<std::uint8_t, 4> key_number_ = {'0', '0', '0', '0'};
  std::array<std::uint8_t, 3> open_mode_ = {'0', '0', '0'};
};

TEST_F(Audfile, StoresTheRecordAndLeavesTheStatus) {
  EXPECT_EQ(Call("00002"), 0);
  EXPECT_EQ(std::string(status_.begin(), status_.end()), "0000005");
  const auto read = ReadAuditTrail();
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].record, record_);
}

TEST_F(Audfile, RefusedStoreIsLoggedAndAnsweredNonZero) {
  EXPECT_NE(Call("00005"), 0);
  EXPECT_TRUE(ReadAuditTrail().entries.empty());
  // A trail that cannot be opened: a folder in its place.
  std::filesystem::create_directories(AuditTrailPath());
  ForgetAuditWriter();
  EXPECT_NE(Call("00002"), 0);
  EXPECT_EQ(std::string(status_.begin(), status_.end()), "0000005");
  const auto lines = ReadLines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("AUDFILE could not store"), std::string::npos);
}

}  // namespace
}  // namespace sdoc::platform
