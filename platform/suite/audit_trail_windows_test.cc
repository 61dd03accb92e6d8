// The audit trail on Windows: processes appending to one trail at once each get numbers of
// their own from the shared counter and lose no record; a trail removed under a writer loses
// none either. The appending children are this program started again (no fork on Windows).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "interface/fields.h"
#include "platform/host/host.h"
#include "platform/suite/audit_trail.h"
#include "platform/root/suite_files.h"
#include "platform/suite/test_root.h"

namespace sdoc::platform {
namespace {

using testing_support::TempRoot;
using Record = std::array<std::uint8_t, kAuditRecordSize>;

constexpr const char* kAppendVariable = "SDOC_AUDIT_TEST_APPEND";
constexpr int kWriters = 4;
constexpr int kEach = 200;

Record RecordOf(const std::string& text) {
  Record r;
  WriteText(r, text);
  return r;
}

// A child: appends kEach records tagged with its name to the trail of its SDOC_ROOT.
const bool kRanAsChild = [] {
  const char* tag = std::getenv(kAppendVariable);
  if (tag == nullptr || *tag == '\0') return false;
  int failures = 0;
  for (int i = 0; i < kEach; ++i) {
    failures += AppendAuditRecord(RecordOf(std::string(tag) + ":" + std::to_string(i))) != 0;
  }
  ::ExitProcess(static_cast<UINT>(failures));
}();

PROCESS_INFORMATION StartAppender(const std::string& tag) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  SetEnvironment(kAppendVariable, tag);
  const BOOL ok =
      ::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  UnsetEnvironment(kAppendVariable);
  EXPECT_TRUE(ok) << "cannot start an appender";
  return pi;
}

std::string Text(const AuditTrailEntry& e) {
  std::string s(reinterpret_cast<const char*>(e.record.data()), e.record.size());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(AuditTrailOnWindows, ProcessesAppendingAtOnceGetNumbersOfTheirOwnAndLoseNothing) {
  TempRoot root;
  ForgetAuditWriter();
  std::vector<PROCESS_INFORMATION> children;
  for (int w = 0; w < kWriters; ++w) children.push_back(StartAppender("w" + std::to_string(w)));
  for (PROCESS_INFORMATION& pi : children) {
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u) << "appends that failed";
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  const AuditTrailRead read = ReadAuditTrail();
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_FALSE(read.Skipped()) << "every frame whole: one write per record";
  ASSERT_EQ(read.entries.size(), static_cast<std::size_t>(kWriters * kEach));
  std::set<std::uint64_t> numbers;
  std::set<std::string> records;
  for (const AuditTrailEntry& e : read.entries) {
    numbers.insert(e.sequence);
    records.insert(Text(e));
  }
  EXPECT_EQ(numbers.size(), read.entries.size()) << "no number drawn twice";
  EXPECT_EQ(*numbers.begin(), 1u);
  EXPECT_EQ(*numbers.rbegin(), static_cast<std::uint64_t>(kWriters * kEach));
  EXPECT_EQ(records.size(), read.entries.size());
  EXPECT_EQ(records.count("w3:" + std::to_string(kEach - 1)), 1u);
}

// A trail that a writer holds cannot be removed or renamed away (its records would go with
// it); once the writers let it go it can, and the next record starts a new trail.
TEST(AuditTrailOnWindows, ATrailIsNotRemovedUnderItsWriter) {
  TempRoot root;
  ForgetAuditWriter();
  ASSERT_EQ(AppendAuditRecord(RecordOf("before")), 0);
  EXPECT_FALSE(::DeleteFileW(AuditTrailPath().c_str()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  const std::wstring moved = AuditTrailPath().wstring() + L".old";
  EXPECT_FALSE(::MoveFileW(AuditTrailPath().c_str(), moved.c_str()));
  ASSERT_EQ(AppendAuditRecord(RecordOf("during")), 0);
  ForgetAuditWriter();
  ASSERT_TRUE(::DeleteFileW(AuditTrailPath().c_str()));
  ASSERT_EQ(AppendAuditRecord(RecordOf("after")), 0);
  ForgetAuditWriter();
  const AuditTrailRead read = ReadAuditTrail();
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(Text(read.entries[0]), "after");
  EXPECT_EQ(read.entries[0].sequence, 3u) << "the counter went on";
}

// A trail past 4 GiB (a long-lived shop's) goes on after its last record, in a 32-bit process
// as in a 64-bit one: the writer that opens it looks at its tail where the tail is.
TEST(AuditTrailOnWindows, ATrailPastFourGibibytesGoesOnAfterItsLastRecord) {
  TempRoot root;
  ForgetAuditWriter();
  for (const char* text : {"one", "two", "three"}) ASSERT_EQ(AppendAuditRecord(RecordOf(text)), 0);
  ForgetAuditWriter();
  // The same three records after 4 GiB of nothing (a sparse file: no room is taken).
  std::string frames;
  {
    const HANDLE h = ::CreateFileW(AuditTrailPath().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    frames.resize(64 * 1024);
    DWORD got = 0;
    ASSERT_TRUE(::ReadFile(h, frames.data(), static_cast<DWORD>(frames.size()), &got, nullptr));
    frames.resize(got);
    ::CloseHandle(h);
  }
  ASSERT_EQ(frames.size() % 3, 0u);
  const std::uint64_t frame = frames.size() / 3;
  const std::uint64_t gap = std::uint64_t{1} << 32;
  {
    const HANDLE h = ::CreateFileW(AuditTrailPath().c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD ignored = 0;
    (void)::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(gap);
    ASSERT_TRUE(::SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(h, frames.data(), static_cast<DWORD>(frames.size()), &written, nullptr));
    ::CloseHandle(h);
  }
  ASSERT_EQ(AppendAuditRecord(RecordOf("four")), 0);
  ForgetAuditWriter();
  const HANDLE h = ::CreateFileW(AuditTrailPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size{};
  ASSERT_TRUE(::GetFileSizeEx(h, &size));
  EXPECT_EQ(static_cast<std::uint64_t>(size.QuadPart), gap + 4 * frame)
      << "nothing cut, the record after the last one";
  std::string last(static_cast<std::size_t>(frame), '\0');
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(gap + 3 * frame);
  at.OffsetHigh = static_cast<DWORD>((gap + 3 * frame) >> 32);
  DWORD got = 0;
  EXPECT_TRUE(::ReadFile(h, last.data(), static_cast<DWORD>(last.size()), &got, &at));
  ::CloseHandle(h);
  EXPECT_NE(last.find("four"), std::string::npos);
  EXPECT_EQ(std::memcmp(last.data(), frames.data(), 4), 0) << "a whole frame, as the others";
}

}  // namespace
}  // namespace sdoc::platform
