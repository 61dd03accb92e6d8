#include "platform/recman/sqlite/waits_windows.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"

namespace sdoc::recman::windows_files {
namespace {

namespace fs = std::filesystem;

// Layout of _sdoc\waits, numbers little-endian:
//   0..7            "SDWAITS1"
//   16..            kHeldSlots slots of 16 bytes: key (8; 0 = empty), holding process (4), 0
//   then            kWaitSlots slots of 16 bytes: key (8), waiting process (4; 0 = empty),
//                   its thread (4)
// The held slots are one open-addressed table (linear probing, kept gap-free on removal).
constexpr char kMagic[8] = {'S', 'D', 'W', 'A', 'I', 'T', 'S', '1'};
constexpr std::size_t kHeldSlots = std::size_t{1} << 15;
constexpr std::size_t kWaitSlots = 1024;
constexpr std::size_t kSlot = 16;
constexpr std::size_t kHeldAt = 16;
constexpr std::size_t kWaitAt = kHeldAt + kHeldSlots * kSlot;
constexpr std::size_t kTableBytes = kWaitAt + kWaitSlots * kSlot;
// The latch: one byte far past the table (locks never meet the mapped bytes).
constexpr DWORD kLatchOffsetHigh = 1u << 8;

// The numbers of a slot, at `p` inside the mapped table.
std::uint64_t Get64(const std::uint8_t* p) { return GetLittleEndian(ConstBytes(p, 8)); }
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(GetLittleEndian(ConstBytes(p, 4)));
}
void Put64(std::uint8_t* p, std::uint64_t v) { PutLittleEndian(Bytes(p, 8), v); }
void Put32(std::uint8_t* p, std::uint32_t v) { PutLittleEndian(Bytes(p, 4), v); }

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 31;
  x *= 0xD6E8FEB86659FD93ULL;
  x ^= x >> 32;
  return x;
}

bool Alive(std::uint32_t pid) {
  const HANDLE p = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (p == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = ::WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
  ::CloseHandle(p);
  return running;
}

std::mutex& ProcessMutex() {
  static auto* m = new std::mutex;
  return *m;
}

}  // namespace

// The table to itself: the threads of this process, then the other processes.
class WaitTable::Latch {
 public:
  explicit Latch(HANDLE file) : file_(file), guard_(ProcessMutex()) {
    OVERLAPPED at{};
    at.OffsetHigh = kLatchOffsetHigh;
    held_ = ::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
  }
  ~Latch() {
    if (!held_) return;
    OVERLAPPED at{};
    at.OffsetHigh = kLatchOffsetHigh;
    (void)::UnlockFileEx(file_, 0, 1, 0, &at);
  }
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;
  [[nodiscard]] bool held() const { return held_; }

 private:
  HANDLE file_;
  std::lock_guard<std::mutex> guard_;
  bool held_ = false;
};

WaitTable::~WaitTable() {
  ::UnmapViewOfFile(view_);
  ::CloseHandle(file_);
}

std::shared_ptr<WaitTable> WaitTable::ForDataRoot() {
  static auto* tables = new std::map<std::wstring, std::weak_ptr<WaitTable>>;
  const fs::path folder = platform::DataRoot() / std::string(platform::kSuiteFolder);
  std::lock_guard<std::mutex> g(ProcessMutex());
  std::weak_ptr<WaitTable>& known = (*tables)[folder.wstring()];
  if (auto table = known.lock()) return table;
  std::error_code ec;
  fs::create_directory(folder, ec);
  // Never through a link: a table that a link carried elsewhere would be written anywhere.
  const DWORD folder_attributes = ::GetFileAttributesW(folder.c_str());
  if (folder_attributes == INVALID_FILE_ATTRIBUTES ||
      (folder_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (folder_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return nullptr;
  }
  const HANDLE h = ::CreateFileW((folder / "waits").c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(h);
    return nullptr;
  }
  // Made to its size once, under the latch of every process (the mutex is ours already).
  OVERLAPPED at{};
  at.OffsetHigh = kLatchOffsetHigh;
  bool sized = false;
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    LARGE_INTEGER size{};
    sized = ::GetFileSizeEx(h, &size) != 0;
    if (sized && size.QuadPart < static_cast<LONGLONG>(kTableBytes)) {
      LARGE_INTEGER end{};
      end.QuadPart = static_cast<LONGLONG>(kTableBytes);
      sized = ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
    }
    (void)::UnlockFileEx(h, 0, 1, 0, &at);
  }
  const HANDLE mapping =
      sized ? ::CreateFileMappingW(h, nullptr, PAGE_READWRITE, 0, 0, nullptr) : nullptr;
  void* view = mapping != nullptr
                   ? ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kTableBytes)
                   : nullptr;
  if (mapping != nullptr) ::CloseHandle(mapping);  // the view keeps it
  if (view == nullptr) {
    ::CloseHandle(h);
    return nullptr;
  }
  auto* bytes = static_cast<std::uint8_t*>(view);
  auto table = std::make_shared<WaitTable>(h, bytes);
  known = table;
  ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
    std::memset(bytes, 0, kTableBytes);
    std::memcpy(bytes, kMagic, sizeof kMagic);
  } else {
    // The holders that ended without taking their entries out (killed): their entries go,
    // the table rebuilt from the rest, so that it never fills with them.
    std::map<std::uint32_t, bool> alive;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keep;
    bool dropped = false;
    for (std::size_t i = 0; i < kHeldSlots; ++i) {
      const std::uint8_t* s = bytes + kHeldAt + i * kSlot;
      const std::uint64_t key = Get64(s);
      if (key == 0) continue;
      const std::uint32_t pid = Get32(s + 8);
      auto [a, fresh] = alive.try_emplace(pid, false);
      if (fresh) a->second = Alive(pid);
      if (a->second) {
        keep.emplace_back(key, pid);
      } else {
        dropped = true;
      }
    }
    if (dropped) {
      std::memset(bytes + kHeldAt, 0, kHeldSlots * kSlot);
      for (const auto& [key, pid] : keep) table->SetHolder(key, pid);
    }
  }
  (void)::UnlockFileEx(h, 0, 1, 0, &at);
  return table;
}

std::uint64_t WaitTable::FileKey(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  (void)::GetFileInformationByHandle(file, &info);
  return std::uint64_t{info.dwVolumeSerialNumber} * 0x9E3779B97F4A7C15ULL ^
         (std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow) * 0xBF58476D1CE4E5B9ULL;
}

std::uint64_t WaitTable::KeyOf(std::uint64_t file_key, std::int64_t addr) {
  const std::uint64_t key = Mix(file_key ^ static_cast<std::uint64_t>(addr) * 0x94D049BB133111EBULL);
  return key == 0 ? 1 : key;
}

std::uint32_t WaitTable::HolderOf(std::uint64_t key) const {
  for (std::size_t n = 0, i = key & (kHeldSlots - 1); n < kHeldSlots;
       ++n, i = (i + 1) & (kHeldSlots - 1)) {
    const std::uint8_t* s = view_ + kHeldAt + i * kSlot;
    const std::uint64_t k = Get64(s);
    if (k == 0) return 0;
    if (k == key) return Get32(s + 8);
  }
  return 0;
}

void WaitTable::SetHolder(std::uint64_t key, std::uint32_t pid) {
  for (std::size_t n = 0, i = key & (kHeldSlots - 1); n < kHeldSlots;
       ++n, i = (i + 1) & (kHeldSlots - 1)) {
    std::uint8_t* s = view_ + kHeldAt + i * kSlot;
    const std::uint64_t k = Get64(s);
    if (k == 0 || k == key) {
      Put64(s, key);
      Put32(s + 8, pid);
      return;
    }
  }
  // Full: this lock goes unlisted (a cycle through it is not seen).
}

void WaitTable::RemoveHolder(std::uint64_t key) {
  constexpr std::size_t mask = kHeldSlots - 1;
  std::size_t i = key & mask;
  for (std::size_t n = 0;; ++n, i = (i + 1) & mask) {
    if (n == kHeldSlots) return;
    const std::uint64_t k = Get64(view_ + kHeldAt + i * kSlot);
    if (k == 0) return;
    if (k == key) break;
  }
  // Emptied, and the entries after it moved up where their probe passes the gap, so that
  // no search stops short of them.
  std::memset(view_ + kHeldAt + i * kSlot, 0, kSlot);
  for (std::size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
    std::uint8_t* s = view_ + kHeldAt + j * kSlot;
    const std::uint64_t k = Get64(s);
    if (k == 0) return;
    const std::size_t home = k & mask;
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    std::memcpy(view_ + kHeldAt + i * kSlot, s, kSlot);
    std::memset(s, 0, kSlot);
    i = j;
  }
}

bool WaitTable::ClosesCycle(std::uint64_t key, std::uint32_t self) const {
  const std::uint32_t first = HolderOf(key);
  if (first == 0 || first == self) return false;
  std::set<std::uint32_t> seen{first};
  std::vector<std::uint32_t> next{first};
  while (!next.empty()) {
    const std::uint32_t pid = next.back();
    next.pop_back();
    bool alive_known = false, alive = false;
    for (std::size_t i = 0; i < kWaitSlots; ++i) {
      const std::uint8_t* s = view_ + kWaitAt + i * kSlot;
      if (Get32(s + 8) != pid) continue;
      if (!alive_known) {
        alive = Alive(pid);
        alive_known = true;
      }
      if (!alive) break;
      const std::uint32_t holder = HolderOf(Get64(s));
      if (holder == self) return true;
      if (holder != 0 && seen.insert(holder).second) next.push_back(holder);
    }
  }
  return false;
}

void WaitTable::Held(std::uint64_t key) {
  const Latch latch(file_);
  if (latch.held()) SetHolder(key, ::GetCurrentProcessId());
}

void WaitTable::Released(std::uint64_t key) {
  const Latch latch(file_);
  if (latch.held() && HolderOf(key) == ::GetCurrentProcessId()) RemoveHolder(key);
}

bool WaitTable::BeginWait(std::uint64_t key) {
  const Latch latch(file_);
  if (!latch.held()) return true;
  const std::uint32_t self = ::GetCurrentProcessId();
  if (ClosesCycle(key, self)) return false;
  std::uint8_t* free_slot = nullptr;
  for (std::size_t i = 0; i < kWaitSlots && free_slot == nullptr; ++i) {
    std::uint8_t* s = view_ + kWaitAt + i * kSlot;
    const std::uint32_t pid = Get32(s + 8);
    if (pid == 0 || (pid != self && !Alive(pid))) free_slot = s;
  }
  if (free_slot != nullptr) {  // else this wait goes unlisted
    Put64(free_slot, key);
    Put32(free_slot + 8, self);
    Put32(free_slot + 12, ::GetCurrentThreadId());
  }
  return true;
}

void WaitTable::EndWait(std::uint64_t key, bool got) {
  const Latch latch(file_);
  if (!latch.held()) return;
  const std::uint32_t self = ::GetCurrentProcessId();
  const std::uint32_t thread = ::GetCurrentThreadId();
  for (std::size_t i = 0; i < kWaitSlots; ++i) {
    std::uint8_t* s = view_ + kWaitAt + i * kSlot;
    if (Get32(s + 8) == self && Get32(s + 12) == thread && Get64(s) == key) {
      std::memset(s, 0, kSlot);
      break;
    }
  }
  if (got) SetHolder(key, self);
}

}  // namespace sdoc::recman::windows_files

