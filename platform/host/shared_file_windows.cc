#include <windows.h>

#include <algorithm>

#include "platform/host/shared_file.h"

namespace sdoc::platform {

struct SharedFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  void* view = nullptr;
};

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

bool Lock(HANDLE h, std::uint64_t offset, std::uint64_t length) {
  OVERLAPPED at = At(offset);
  return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                      static_cast<DWORD>(length & 0xFFFFFFFFu), static_cast<DWORD>(length >> 32),
                      &at) != 0;
}

void Unlock(HANDLE h, std::uint64_t offset, std::uint64_t length) {
  OVERLAPPED at = At(offset);
  (void)::UnlockFileEx(h, 0, static_cast<DWORD>(length & 0xFFFFFFFFu),
                       static_cast<DWORD>(length >> 32), &at);
}

}  // namespace

SharedFile::SharedFile(std::unique_ptr<Handle> h) : h_(std::move(h)) {}

SharedFile::~SharedFile() {
  Unmap();
  if (h_->file != INVALID_HANDLE_VALUE) ::CloseHandle(h_->file);  // its locks go with it
}

std::unique_ptr<SharedFile> SharedFile::Open(const std::filesystem::path& path, bool create,
                                             bool& missing) {
  missing = false;
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                           create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && !create && ::GetLastError() == ERROR_ACCESS_DENIED) {
    h = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  auto handle = std::make_unique<Handle>();
  handle->file = h;
  return std::unique_ptr<SharedFile>(new SharedFile(std::move(handle)));
}

bool SharedFile::TryLock(std::uint64_t offset, std::uint64_t length) {
  return Lock(h_->file, offset, length);
}

void SharedFile::Unlock(std::uint64_t offset, std::uint64_t length) {
  platform::Unlock(h_->file, offset, length);
}

bool SharedFile::LockedByAnother(std::uint64_t offset, std::uint64_t length) {
  // Windows cannot be asked without taking: a lock taken is let go at once.
  if (!Lock(h_->file, offset, length)) return true;
  platform::Unlock(h_->file, offset, length);
  return false;
}

bool SharedFile::NamedBy(const std::filesystem::path& path) const {
  const HANDLE other = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  const bool same = ::GetFileInformationByHandle(h_->file, &a) &&
                    ::GetFileInformationByHandle(other, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  ::CloseHandle(other);
  return same;
}

long long SharedFile::Read(std::uint64_t offset, void* into, std::size_t length) {
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  if (::ReadFile(h_->file, into, static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30)), &got,
                 &at)) {
    return got;
  }
  return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

std::uint8_t* SharedFile::Map(std::uint64_t offset, std::size_t length) {
  Unmap();
  if (length == 0) return nullptr;
  const std::uint64_t end = offset + length;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h_->file, &size)) return nullptr;
  if (static_cast<std::uint64_t>(size.QuadPart) < end) {
    // A byte written at the end of the range grows the file where it is short, never
    // shortening it under another process's mapping (the range is the caller's own).
    const std::uint8_t zero = 0;
    OVERLAPPED at = At(end - 1);
    DWORD written = 0;
    if (!::WriteFile(h_->file, &zero, 1, &written, &at) || written != 1) return nullptr;
  }
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  const std::uint64_t grain = info.dwAllocationGranularity;
  const std::uint64_t from = offset / grain * grain;
  const HANDLE mapping = ::CreateFileMappingW(h_->file, nullptr, PAGE_READWRITE,
                                              static_cast<DWORD>(end >> 32),
                                              static_cast<DWORD>(end & 0xFFFFFFFFu), nullptr);
  if (mapping == nullptr) return nullptr;
  void* view = ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE,
                               static_cast<DWORD>(from >> 32),
                               static_cast<DWORD>(from & 0xFFFFFFFFu),
                               static_cast<SIZE_T>(end - from));
  ::CloseHandle(mapping);  // the view keeps it
  if (view == nullptr) return nullptr;
  h_->view = view;
  return static_cast<std::uint8_t*>(view) + (offset - from);
}

void SharedFile::Unmap() {
  if (h_->view != nullptr) ::UnmapViewOfFile(h_->view);
  h_->view = nullptr;
}

void SharedFile::AbandonInChild() {}  // there is no fork here

bool RemoveSharedFile(const std::filesystem::path& path) {
  return ::DeleteFileW(path.c_str()) != 0;
}

std::string ProgramName(std::size_t bytes) {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n == MAX_PATH) return {};
  const std::u8string stem = std::filesystem::path(self).stem().u8string();
  std::string name(stem.begin(), stem.end());
  if (name.size() > bytes) name.resize(bytes);
  return name;
}

}  // namespace sdoc::platform
