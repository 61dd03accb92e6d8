// How the built-in suite routines open, read and append to their own files on Windows
// (suite_io_windows.cc): never through a link, as on POSIX (suite_files.h's OpenSuiteFile).
// Failures come back as errno-style codes, so that one message table serves both systems.
#ifndef SDOC_PLATFORM_SUITE_SUITE_IO_H_
#define SDOC_PLATFORM_SUITE_SUITE_IO_H_

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace sdoc::platform {

// Opens the suite's file at `path` (in SuiteFolder()) with `access`, `disposition` and
// `share` (CreateFileW's), following no link: the suite's folder must be a real
// folder of the root (made when `disposition` may create) and the file no reparse point, else
// the answer is ELOOP and nothing that a link leads to is touched. INVALID_HANDLE_VALUE with
// `error` set when it cannot be opened.
[[nodiscard]] HANDLE OpenSuiteHandle(const std::filesystem::path& path, DWORD access,
                                     DWORD disposition, int& error,
                                     DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                   FILE_SHARE_DELETE);
// The same below the data root `root` instead of DataRoot(): for a writer whose files belong
// to the root it opened them under, whatever SDOC_ROOT or the current directory says by then.
[[nodiscard]] HANDLE OpenSuiteHandleIn(const std::filesystem::path& root,
                                       const std::filesystem::path& path, DWORD access,
                                       DWORD disposition, int& error,
                                       DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                     FILE_SHARE_DELETE);

// Where the append lock of a suite file lies (one byte at this high offset word): far past
// any end the file will have, so that no read or write meets it (Windows' byte-range locks
// are mandatory).
inline constexpr DWORD kAppendLockOffsetHigh = 0x40000000;

// Writes `n` bytes at the end of `h` (opened with GENERIC_READ | FILE_APPEND_DATA) in one
// write, while holding the file's append lock: appends of many processes never interleave or
// overwrite each other, also where the system does not make an appending write atomic (Wine,
// a network share). TRUE, or FALSE with GetLastError() set; `written` says how many went.
[[nodiscard]] BOOL AppendWrite(HANDLE h, const void* bytes, DWORD n, DWORD& written);

// Appends `bytes` to the suite's file at `path` with one write at its end (made when
// missing), so that appends of many processes never interleave: 0, or an errno-style code.
[[nodiscard]] int AppendOnce(const std::filesystem::path& path, std::string_view bytes);

// Reads the suite's whole file at `path`: 0, or an errno-style code (EISDIR for a folder in
// its place, ELOOP for a link).
[[nodiscard]] int ReadSuiteFile(const std::filesystem::path& path, std::string& bytes);

}  // namespace sdoc::platform

#endif  // SDOC_PLATFORM_SUITE_SUITE_IO_H_
