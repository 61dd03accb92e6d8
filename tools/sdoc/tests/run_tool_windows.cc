#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>

#include "run_tool.h"

namespace sdoc::tool::testing {
namespace {

std::wstring Wide(const std::string& s) { return std::filesystem::path(s).wstring(); }

// One argument as the C run time of the started program splits its command line: quoted,
// with backslashes before a quote doubled.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

HANDLE Inheritable(const std::filesystem::path& p, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int RunTool(const std::vector<std::string>& args, const std::string& env_root,
            const std::filesystem::path& cwd, bool as_nobody, const std::filesystem::path& in,
            const std::filesystem::path& out, const std::filesystem::path& err, std::string& why) {
  if (as_nobody) {
    why = "running as another user is not done on Windows";
    return -1;
  }
  // The tool sits beside the test program, as both are installed.
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    why = "cannot find this program's folder";
    return -1;
  }
  const std::filesystem::path binary = std::filesystem::path(self).parent_path() / SDOC_BINARY;
  std::wstring line;
  AppendQuoted(line, binary.wstring());
  for (const std::string& a : args) {
    line += L' ';
    AppendQuoted(line, Wide(a));
  }
  // The environment block: every variable but SDOC_ROOT, each NUL-ended, one more NUL after.
  std::wstring env;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
    if (::_wcsnicmp(e, L"SDOC_ROOT=", 10) != 0) env.append(e).push_back(L'\0');
  }
  ::FreeEnvironmentStringsW(block);
  if (!env_root.empty()) env.append(L"SDOC_ROOT=" + Wide(env_root)).push_back(L'\0');
  env.push_back(L'\0');

  // Under Wine a file that the previous child had open can stay busy for a moment after that
  // child ended (its handles close as the process is torn down): the start is tried again
  // for a while before it counts as failed.
  PROCESS_INFORMATION pi{};
  BOOL started = FALSE;
  DWORD last_error = 0;
  for (int attempt = 0; attempt < 50 && !started; ++attempt) {
    if (attempt > 0) ::Sleep(100);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = Inheritable(in, GENERIC_READ, OPEN_EXISTING);
    si.hStdOutput = Inheritable(out, GENERIC_WRITE, CREATE_ALWAYS);
    si.hStdError = Inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
    started = si.hStdInput != INVALID_HANDLE_VALUE && si.hStdOutput != INVALID_HANDLE_VALUE &&
              si.hStdError != INVALID_HANDLE_VALUE &&
              ::CreateProcessW(binary.c_str(), line.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT, env.data(), cwd.c_str(), &si, &pi);
    if (!started) last_error = ::GetLastError();
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) {
      if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
  }
  if (!started) {
    why = "cannot start " + binary.string() + " (Windows error " + std::to_string(last_error) + ")";
    return -1;
  }
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

}  // namespace sdoc::tool::testing
