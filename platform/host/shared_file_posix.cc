#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/host/shared_file.h"

namespace sdoc::platform {

struct SharedFile::Handle {
  int fd = -1;
  void* view = nullptr;
  std::size_t view_bytes = 0;
};

namespace {

// Locks of the open file description (F_OFD_*): the handle's own, not the process's.
int Fcntl(int fd, int cmd, short type, std::uint64_t offset, std::uint64_t length, short* found) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  const int rc = ::fcntl(fd, cmd, &fl);
  if (found != nullptr) *found = fl.l_type;
  return rc;
}

}  // namespace

SharedFile::SharedFile(std::unique_ptr<Handle> h) : h_(std::move(h)) {}

SharedFile::~SharedFile() {
  Unmap();
  if (h_->fd >= 0) ::close(h_->fd);
}

std::unique_ptr<SharedFile> SharedFile::Open(const std::filesystem::path& path, bool create,
                                             bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd < 0 && !create && (errno == EACCES || errno == EROFS))
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return nullptr;
  }
  auto h = std::make_unique<Handle>();
  h->fd = fd;
  return std::unique_ptr<SharedFile>(new SharedFile(std::move(h)));
}

bool SharedFile::TryLock(std::uint64_t offset, std::uint64_t length) {
  return Fcntl(h_->fd, F_OFD_SETLK, F_WRLCK, offset, length, nullptr) == 0;
}

void SharedFile::Unlock(std::uint64_t offset, std::uint64_t length) {
  (void)Fcntl(h_->fd, F_OFD_SETLK, F_UNLCK, offset, length, nullptr);
}

bool SharedFile::LockedByAnother(std::uint64_t offset, std::uint64_t length) {
  short found = F_UNLCK;
  return Fcntl(h_->fd, F_OFD_GETLK, F_WRLCK, offset, length, &found) == 0 && found != F_UNLCK;
}

bool SharedFile::NamedBy(const std::filesystem::path& path) const {
  struct stat have, now;
  return ::fstat(h_->fd, &have) == 0 && ::stat(path.c_str(), &now) == 0 &&
         have.st_ino == now.st_ino && have.st_dev == now.st_dev;
}

long long SharedFile::Read(std::uint64_t offset, void* into, std::size_t length) {
  ssize_t n;
  do {
    n = ::pread(h_->fd, into, length, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

std::uint8_t* SharedFile::Map(std::uint64_t offset, std::size_t length) {
  Unmap();
  if (length == 0) return nullptr;
  // Long enough, never shorter: a byte written at the end of the range grows the file where
  // it is short and changes nothing where it is not (the range is the caller's own).
  struct stat st;
  if (::fstat(h_->fd, &st) != 0) return nullptr;
  const std::uint64_t end = offset + length;
  if (static_cast<std::uint64_t>(st.st_size) < end) {
    const std::uint8_t zero = 0;
    if (::pwrite(h_->fd, &zero, 1, static_cast<off_t>(end - 1)) != 1) return nullptr;
  }
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t from = offset / page * page;
  const std::size_t bytes = static_cast<std::size_t>(end - from);
  void* view = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, h_->fd,
                      static_cast<off_t>(from));
  if (view == MAP_FAILED) return nullptr;
  h_->view = view;
  h_->view_bytes = bytes;
  return static_cast<std::uint8_t*>(view) + (offset - from);
}

void SharedFile::Unmap() {
  if (h_->view != nullptr) ::munmap(h_->view, h_->view_bytes);
  h_->view = nullptr;
}

void SharedFile::AbandonInChild() {
  Unmap();  // the child's copy of the mapping; the parent's stays
  if (h_->fd >= 0) ::close(h_->fd);  // the parent's description keeps its locks
  h_->fd = -1;
}

bool RemoveSharedFile(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

std::string ProgramName(std::size_t bytes) {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  if (name.size() > bytes) name.resize(bytes);
  return name;
}

}  // namespace sdoc::platform
