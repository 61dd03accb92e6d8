// Several processes on one file, on Windows: locks, waits, conflicts, exclusive opens, dead
// holders and durability against TerminateProcess. Windows has no fork: each child is this
// program started again with SDOC_RECMAN_TEST_ACTION naming what it does; it reads its
// parent's signals on standard input, reports on standard output and through its exit code,
// and never runs a gtest assertion.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/cat.h"
#include "platform/host/host.h"
#include "platform/recman/backend.h"
#include "platform/recman/test_support.h"

namespace sdoc::recman::testing {
namespace {

constexpr const char* kActionVariable = "SDOC_RECMAN_TEST_ACTION";
constexpr UINT kKilled = 137;  // the exit code a terminated child gets from us

// ---- the child's side ------------------------------------------------------------------

void Tell(char c) {
  DWORD n = 0;
  (void)::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), &c, 1, &n, nullptr);
}

// The parent's next signal, or 0 when it closed its end.
char Heard() {
  char c = 0;
  DWORD n = 0;
  return ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1 ? c : 0;
}

int Unlock(Handle71& h) {
  std::uint16_t len = 71;
  return Btrv(27, h.block.data(), h.data.data(), len, h.key.data(), 0);
}

// A request of the process's session that takes no file (begin, end, abort a transaction).
int SessionOp(std::int16_t op) {
  std::array<std::uint8_t, 128> none{};
  std::uint8_t data[8] = {}, key[8] = {};
  std::uint16_t len = sizeof data;
  return Btrv(op, none.data(), data, len, key, 0);
}

// One side of a cycle: in a concurrent transaction, changes `mine` ...
int ChangeInTransaction(Handle71& h, const char* mine) {
  if (SessionOp(1019) != 0) return 1;
  return h.Get(5, 0, mine) == 0 && h.Update(Record71(mine, "y")) == 0 ? 0 : 2;
}
// ... then waits to lock `theirs`: 0 when its transaction ended; 78 when the wait answered 78
// (and the transaction aborted); other values say what failed.
int WaitInTransaction(Handle71& h, const char* theirs) {
  const int s = h.Get(105, 0, theirs);
  if (s == 78) return SessionOp(21) == 0 ? 78 : 4;
  if (s != 0) return 100 + s;
  return SessionOp(20) == 0 ? 0 : 5;
}

constexpr int kWriters = 3, kEach = 100;

const std::map<std::string, int (*)()>& Actions() {
  static const auto* actions = new std::map<std::string, int (*)()>{
      {"hold-A",
       [] {
         Handle71 h;
         if (RecmanTest::Open(h.block, "F.DAT") != 0 || h.Get(205, 0, "A") != 0) return 1;
         Tell('L');
         Heard();
         if (Unlock(h) != 0) return 2;
         Tell('U');
         Heard();
         return 0;
       }},
      {"hold-B-a-while",
       [] {
         Handle71 h;
         if (RecmanTest::Open(h.block, "F.DAT") != 0 || h.Get(205, 0, "B") != 0) return 1;
         Tell('L');
         ::Sleep(100);
         Tell('U');  // before the unlock: the parent can only have waited
         if (Unlock(h) != 0) return 2;
         Heard();
         return 0;
       }},
      {"hold-A-and-C",
       [] {
         Handle71 h;
         if (RecmanTest::Open(h.block, "F.DAT") != 0 || h.Get(405, 0, "A") != 0 ||
             h.Get(405, 0, "C") != 0) {
           return 1;
         }
         Tell('L');
         for (;;) ::Sleep(INFINITE);
       }},
      {"change-C",
       [] {
         Handle71 o;
         if (RecmanTest::Open(o.block, "F.DAT") != 0 || o.Get(5, 0, "C") != 0) return 1;
         return o.Update(Record71("C", "changed")) == 0 && RecmanTest::Close(o.block) == 0 ? 0 : 2;
       }},
      {"exclusive",
       [] {
         std::array<std::uint8_t, 128> b{};
         if (RecmanTest::Open(b, "F.DAT", -4) != 0) return 1;
         Tell('X');
         Heard();
         if (RecmanTest::Close(b) != 0) return 2;
         Tell('C');
         Heard();
         return RecmanTest::Open(b, "F.DAT", -4) == 85 ? 0 : 3;  // the parent has it open
       }},
      {"position-block",
       [] {
         // The parent's position block, as it sent it: answers 3 here.
         std::array<std::uint8_t, 128> b{};
         for (std::uint8_t& c : b) c = static_cast<std::uint8_t>(Heard());
         Handle71 h;
         h.block = b;
         return h.Get(12, 0) == 3 && RecmanTest::Close(h.block) == 3 ? 0 : 1;
       }},
      {"cycle-B-then-A",
       [] {
         Handle71 h;
         if (RecmanTest::Open(h.block, "F.DAT") != 0) return 10;
         if (const int failed = ChangeInTransaction(h, "B"); failed != 0) return failed;
         Tell('R');
         if (Heard() != 'g') return 3;
         return WaitInTransaction(h, "A");
       }},
      {"insert-until-killed",
       [] {
         Handle71 h;
         if (RecmanTest::Open(h.block, "F.DAT") != 0) return 1;
         for (std::uint32_t i = 0;; ++i) {
           if (h.Insert(Record71(Cat("n", i), "v")) != 0) return 2;
           DWORD n = 0;
           if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), &i, sizeof i, &n, nullptr)) {
             return 3;
           }
         }
       }},
  };
  return *actions;
}

int Writer(const std::string& tag) {
  Handle71 h;
  if (RecmanTest::Open(h.block, "F.DAT") != 0) return 1;
  for (int i = 0; i < kEach; ++i) {
    if (h.Insert(Record71(tag, std::to_string(i))) != 0) return 2;
  }
  return RecmanTest::Close(h.block) == 0 ? 0 : 3;
}

const bool kRanAsChild = [] {
  const char* action = std::getenv(kActionVariable);
  if (action == nullptr || *action == '\0') return false;
  InChild() = true;
  const std::string a(action);
  int code = 99;
  if (a.starts_with("writer-")) {
    code = Writer(a.substr(7));
  } else if (const auto it = Actions().find(a); it != Actions().end()) {
    code = it->second();
  }
  ::ExitProcess(static_cast<UINT>(code));
}();

// ---- the parent's side -----------------------------------------------------------------

// A child running `action`, with a pipe each way.
class Child {
 public:
  explicit Child(const std::string& action) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read = nullptr, out_write = nullptr;
    if (!::CreatePipe(&in_read, &to_, &inherit, 0) ||
        !::CreatePipe(&from_, &out_write, &inherit, 0)) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    ::SetHandleInformation(to_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(from_, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = out_write;
    // The child inherits this process's environment, SDOC_ROOT included.
    platform::SetEnvironment(kActionVariable, action);
    started_ = ::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                                &pi_) != 0;
    platform::UnsetEnvironment(kActionVariable);
    ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    EXPECT_TRUE(started_) << "cannot start a child for " << action;
  }
  ~Child() {
    if (started_ && ::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) Kill();
    for (HANDLE h : {to_, from_, pi_.hProcess, pi_.hThread}) {
      if (h != nullptr) ::CloseHandle(h);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Send(char c) {
    DWORD n = 0;
    (void)::WriteFile(to_, &c, 1, &n, nullptr);
  }
  // The child's next byte, or 0 at the end of its output.
  char Receive() {
    char c = 0;
    return ReadExactly(&c, 1) ? c : 0;
  }
  bool ReadExactly(void* into, DWORD n) {
    auto* p = static_cast<char*>(into);
    while (n > 0) {
      DWORD got = 0;
      if (!::ReadFile(from_, p, n, &got, nullptr) || got == 0) return false;
      p += got;
      n -= got;
    }
    return true;
  }
  // Whether the child has written something that is not read yet.
  bool HasSaid() {
    DWORD available = 0;
    return ::PeekNamedPipe(from_, nullptr, 0, nullptr, &available, nullptr) && available > 0;
  }
  [[nodiscard]] std::int64_t pid() const { return pi_.dwProcessId; }
  // As a task manager's End task does: the process ends at once, nothing of ours runs.
  void Kill() { ::TerminateProcess(pi_.hProcess, kKilled); }
  int ExitCode() {
    if (!started_) return -1;
    ::WaitForSingleObject(pi_.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  HANDLE to_ = nullptr, from_ = nullptr;
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

class Processes : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    ASSERT_EQ(Create("F.DAT", Layout71()), 0);
    Handle71 h;
    ASSERT_EQ(Open(h.block, "F.DAT"), 0);
    for (const char* k : {"A", "B", "C"}) ASSERT_EQ(h.Insert(Record71(k, k)), 0);
    ASSERT_EQ(Close(h.block), 0);
  }
};

TEST_F(Processes, NoWaitLockAndWritesOfALockedRecordAnswer84) {
  Child child("hold-A");
  ASSERT_EQ(child.Receive(), 'L');
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  EXPECT_EQ(h.Get(205, 0, "A"), 84);
  EXPECT_EQ(h.Get(405, 0, "A"), 84);
  ASSERT_EQ(h.Get(5, 0, "A"), 0) << "plain reads are never blocked";
  EXPECT_EQ(h.Update(Record71("A", "x")), 84);
  EXPECT_EQ(h.Delete(), 84);
  EXPECT_EQ(h.Get(205, 0, "B"), 0) << "only the held record is locked";
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'U');
  EXPECT_EQ(h.Get(205, 0, "A"), 0);
  child.Send('q');
  EXPECT_EQ(child.ExitCode(), 0);
  Close(h.block);
}

TEST_F(Processes, AWaitingLockEndsWhenTheHolderUnlocks) {
  Child child("hold-B-a-while");
  ASSERT_EQ(child.Receive(), 'L');
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  ASSERT_EQ(h.Get(105, 0, "B"), 0);  // waits
  EXPECT_TRUE(child.HasSaid()) << "the lock came only after the holder said it lets go";
  EXPECT_EQ(child.Receive(), 'U');
  EXPECT_EQ(h.K0(), "B");
  child.Send('q');
  EXPECT_EQ(child.ExitCode(), 0);
  Close(h.block);
}

TEST_F(Processes, AKilledHoldersLocksAreReleased) {
  Child child("hold-A-and-C");
  ASSERT_EQ(child.Receive(), 'L');
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  EXPECT_EQ(h.Get(205, 0, "A"), 84);
  EXPECT_EQ(h.Get(205, 0, "C"), 84);
  child.Kill();
  EXPECT_EQ(child.ExitCode(), static_cast<int>(kKilled));
  EXPECT_EQ(h.Get(205, 0, "A"), 0);
  EXPECT_EQ(h.Get(405, 0, "C"), 0);
  Close(h.block);
}

TEST_F(Processes, ConflictWithAWriteOfAnotherProcess) {
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  ASSERT_EQ(h.Get(5, 0, "C"), 0);
  Child child("change-C");
  ASSERT_EQ(child.ExitCode(), 0);
  EXPECT_EQ(h.Update(Record71("C", "mine")), 80);
  EXPECT_EQ(h.Delete(), 80);
  ASSERT_EQ(h.Get(5, 0, "C"), 0);
  EXPECT_EQ(h.K1(), "changed");
  EXPECT_EQ(h.Update(Record71("C", "mine")), 0);
  Close(h.block);
}

TEST_F(Processes, ExclusiveOpenAcrossProcesses) {
  Child child("exclusive");
  ASSERT_EQ(child.Receive(), 'X');
  std::array<std::uint8_t, 128> b{};
  EXPECT_EQ(Open(b, "F.DAT"), 85);
  EXPECT_EQ(Open(b, "F.DAT", -2), 85);
  EXPECT_EQ(Create("F.DAT", Layout71()), 85) << "no replacing a file in use";
  child.Send('c');
  ASSERT_EQ(child.Receive(), 'C');
  ASSERT_EQ(Open(b, "F.DAT"), 0);
  child.Send('o');
  EXPECT_EQ(child.ExitCode(), 0);
  Close(b);
}

TEST_F(Processes, APositionBlockFromAnotherProcessAnswers3) {
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  Child child("position-block");
  for (std::uint8_t c : h.block) child.Send(static_cast<char>(c));
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_EQ(h.Get(12, 0), 0) << "the parent's handle still works";
  Close(h.block);
}

TEST_F(Processes, WritersWaitForEachOther) {
  std::vector<std::unique_ptr<Child>> writers;
  for (int w = 0; w < kWriters; ++w) writers.push_back(std::make_unique<Child>(Cat("writer-w", w)));
  for (auto& w : writers) EXPECT_EQ(w->ExitCode(), 0);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  std::vector<std::uint8_t> stat(64);
  std::uint16_t len = 64;
  ASSERT_EQ(Btrv(15, h.block.data(), stat.data(), len, h.key.data(), 0), 0);
  EXPECT_EQ(stat[6] | stat[7] << 8, 3 + kWriters * kEach);
  // Each writer's duplicates are in its own order.
  ASSERT_EQ(h.Get(5, 0, "w1"), 0);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(h.K1(), std::to_string(i));
    if (i + 1 < kEach) {
      ASSERT_EQ(h.Get(6, 0), 0);
    }
  }
  Close(h.block);
}

// Two processes, each in a transaction that changed one record, each waiting to lock the
// other's: the wait that closes the cycle answers 78, and once its transaction aborts the
// other one goes on and ends.
TEST_F(Processes, AWaitThatClosesACycleAnswers78) {
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  ASSERT_EQ(ChangeInTransaction(h, "A"), 0);
  Child child("cycle-B-then-A");
  ASSERT_EQ(child.Receive(), 'R');
  // A cycle that nobody breaks would hold both for ever: a watch ends the child after a
  // minute, which lets this side's wait go on, so that the test fails instead of hanging.
  std::atomic<bool> over{false};
  std::thread watch([&] {
    for (int i = 0; i < 600 && !over; ++i) ::Sleep(100);
    if (!over) child.Kill();
  });
  child.Send('g');
  ::Sleep(200);  // the child is waiting by now (if not, it closes the cycle itself)
  const int mine = WaitInTransaction(h, "B");
  const int theirs = child.ExitCode();
  over = true;
  watch.join();
  EXPECT_TRUE((mine == 78 && theirs == 0) || (mine == 0 && theirs == 78))
      << "this process " << mine << ", the other " << theirs;
  // The side that went on holds nothing any more: both records lock at once.
  EXPECT_EQ(h.Get(205, 0, "A"), 0);
  EXPECT_EQ(h.Get(205, 0, "B"), 0);
  Close(h.block);
}

// Who has the file open, as sdoc stat --locks lists them: each handle's process, program and
// the records it holds; a process that was ended shows no longer, and the last handle to
// close takes the list away.
TEST_F(Processes, TheHoldersOfAFileAreListedWithTheRecordsTheyHold) {
  const std::string name = Path("F.DAT");
  const auto holders = [&] {
    std::vector<FileHolder> out;
    const ConstBytes bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    EXPECT_EQ(BackendOfRoot().Holders(bytes, out), FileStatus::kOk);
    return out;
  };
  EXPECT_TRUE(holders().empty());
  Child child("hold-A-and-C");
  ASSERT_EQ(child.Receive(), 'L');
  std::vector<FileHolder> listed = holders();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].pid, child.pid());
  EXPECT_EQ(listed[0].program, "recman_windows_p") << "the program's name, 16 bytes of it";
  EXPECT_FALSE(listed[0].exclusive);
  EXPECT_EQ(listed[0].record_count, 2u);
  EXPECT_EQ(listed[0].records.size(), 2u);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  ASSERT_EQ(h.Get(205, 0, "B"), 0);
  listed = holders();
  ASSERT_EQ(listed.size(), 2u);
  child.Kill();
  EXPECT_EQ(child.ExitCode(), static_cast<int>(kKilled));
  listed = holders();
  ASSERT_EQ(listed.size(), 1u) << "the ended process shows no longer";
  EXPECT_EQ(listed[0].pid, platform::ProcessId());
  EXPECT_EQ(listed[0].record_count, 1u);
  Close(h.block);
  EXPECT_TRUE(holders().empty());
  EXPECT_FALSE(std::filesystem::exists(root_ / "F.DAT-holders")) << "removed by the last";
}

TEST_F(Processes, KillDuringInsertsLosesNoAcknowledgedInsert) {
  Child child("insert-until-killed");
  std::vector<std::uint32_t> acked;
  std::uint32_t n = 0;
  while (acked.size() < 200 && child.ReadExactly(&n, sizeof n)) acked.push_back(n);
  child.Kill();
  EXPECT_EQ(child.ExitCode(), static_cast<int>(kKilled));
  while (child.ReadExactly(&n, sizeof n)) acked.push_back(n);
  ASSERT_GE(acked.size(), 200u);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  for (std::uint32_t i : acked) {
    ASSERT_EQ(h.Get(5, 0, Cat("n", i)), 0) << i;
  }
  Close(h.block);
}

}  // namespace
}  // namespace sdoc::recman::testing

