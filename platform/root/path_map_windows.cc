// The mapping on Windows. The file system matches names ignoring case by itself, so a name is
// used as written and finds whatever spelling exists. What Windows adds: names that open a
// device instead of a file (CON, NUL, COM1, "LPT1.DAT" ...), names that it silently changes
// (a trailing dot or space) and characters it cannot hold in a name cannot be named, and a
// reparse point (symbolic link, junction) is followed only where it stays inside the root and
// out of the suite's own folder.
#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/host/host.h"
#include "platform/root/path_map.h"
#include "platform/root/path_names.h"
#include "platform/root/suite_files.h"

namespace sdoc::platform {
namespace {

namespace fs = std::filesystem;

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Device names, which Windows opens as the device in every folder and with any extension.
constexpr std::string_view kDeviceNames[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",   "COM4",   "COM5",
    "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",   "LPT4",   "LPT5",
    "LPT6", "LPT7", "LPT8", "LPT9", "COM0", "LPT0", "CONIN$", "CONOUT$"};

bool WindowsCanHold(const std::string& name) {
  if (name.back() == '.' || name.back() == ' ') return false;
  for (char c : name) {
    if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return false;
  }
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = UpperAscii(c);
  for (std::string_view device : kDeviceNames) {
    if (stem == device) return false;
  }
  return true;
}

// The suite's names are bytes in the system's ANSI code page, as its programs' file calls
// took them.
std::optional<std::wstring> Wide(const std::string& name) {
  const int n = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(),
                                      static_cast<int>(name.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                        out.data(), n);
  return out;
}

// Where a folder or file really is, all links resolved ("\\?\C:\...").
std::optional<std::wstring> FinalPath(const fs::path& p) {
  const HANDLE h = ::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), 0);
  if (n >= out.size()) {
    out.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), 0);
  }
  ::CloseHandle(h);
  if (n == 0 || n >= out.size()) return std::nullopt;
  out.resize(n);
  return out;
}

bool InsideIgnoringCase(const std::wstring& p, const std::wstring& root) {
  if (p.size() < root.size() || ::_wcsnicmp(p.c_str(), root.c_str(), root.size()) != 0) {
    return false;
  }
  return p.size() == root.size() || p[root.size()] == L'\\' || root.back() == L'\\';
}

}  // namespace

std::optional<fs::path> MapPath(ConstBytes suite_path, PathUse use) {
  const auto names = SplitNames(suite_path);
  if (!names) return std::nullopt;
  std::vector<std::wstring> wide;
  for (const std::string& name : *names) {
    if (!WindowsCanHold(name)) return std::nullopt;
    auto w = Wide(name);
    if (!w) return std::nullopt;
    wide.push_back(std::move(*w));
  }
  std::error_code ec;
  // The root is never made here: a root that does not exist is a mistyped one far more often
  // than a new one (DataRootExists).
  const fs::path root = DataRoot();
  const fs::path absolute_root = fs::absolute(root, ec);
  if (ec) return std::nullopt;
  const DWORD root_attributes = ::GetFileAttributesW(absolute_root.c_str());
  if (root_attributes == INVALID_FILE_ATTRIBUTES) {
    // A root that does not exist yet holds nothing: the path is simply not there.
    if (use == PathUse::kCreate) return std::nullopt;
    fs::path p = absolute_root;
    for (const auto& n : wide) p /= n;
    return p;
  }
  std::optional<std::wstring> final_root;  // looked up at the first reparse point only
  fs::path cur = absolute_root;
  bool missing = false;  // once a name is missing, the rest is taken as written
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const bool last = i + 1 == wide.size();
    fs::path candidate = cur / wide[i];
    if (!missing) {
      const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          // A link must stay inside the root and lead somewhere that exists, never into the
          // suite's own folder; and that folder itself is never a link.
          if (i == 0 && EqualsIgnoringCase((*names)[0], kSuiteFolder)) return std::nullopt;
          if (!final_root) final_root = FinalPath(absolute_root);
          const auto target = FinalPath(candidate);
          if (!final_root || !target || !InsideIgnoringCase(*target, *final_root) ||
              InsideIgnoringCase(
                  *target, *final_root + L"\\" + fs::path(std::string(kSuiteFolder)).wstring())) {
            return std::nullopt;
          }
        }
        if (!last && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
        cur = std::move(candidate);
        continue;
      }
      missing = true;
    }
    cur = std::move(candidate);
    if (!last && use == PathUse::kCreate) {
      if (!::CreateDirectoryW(cur.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return std::nullopt;
      }
      SyncNewFolder(cur);  // as on POSIX (where the system needs it)
      missing = false;  // it exists now: keep resolving below it
    }
  }
  return cur;
}

}  // namespace sdoc::platform
