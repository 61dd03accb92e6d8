// What the fuzz targets share: a reader over the fuzzer's input that never runs past it, and a
// private data root per fuzzing process, emptied between inputs.
#ifndef SDOC_TESTS_RELIABILITY_FUZZ_FUZZ_INPUT_H_
#define SDOC_TESTS_RELIABILITY_FUZZ_FUZZ_INPUT_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace sdoc::fuzzing {

// Takes bytes from the front of the input; past its end every byte reads as `pad`.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] bool empty() const { return at_ >= size_; }
  std::uint8_t Byte(std::uint8_t pad = 0) { return at_ < size_ ? data_[at_++] : pad; }
  std::uint16_t Word() {
    const std::uint16_t lo = Byte();
    return static_cast<std::uint16_t>(lo | Byte() << 8);
  }
  // Fills `out` from the input, padding with `pad`.
  void Fill(std::uint8_t* out, std::size_t n, std::uint8_t pad) {
    const std::size_t have = at_ < size_ ? std::min(n, size_ - at_) : 0;
    if (have > 0) std::memcpy(out, data_ + at_, have);
    if (have < n) std::memset(out + have, pad, n - have);
    at_ += have;
  }
  std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t pad = 0) {
    std::vector<std::uint8_t> v(n);
    Fill(v.data(), n, pad);
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A data root of this process's own, made once and set as SDOC_ROOT.
inline const std::filesystem::path& Root() {
  static const std::filesystem::path root = [] {
    // In memory where the machine has it: a fuzzer makes and removes files by the thousand,
    // and what the disk would keep of them is of no interest. Syncs are off for the same
    // reason (durability has tests of its own).
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base =
        std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0
            ? shm
            : std::filesystem::temp_directory_path();
    ::setenv("SDOC_SYNC", "off", 1);
    std::string tmpl = (base / "sdoc-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    ::setenv("SDOC_ROOT", tmpl.c_str(), 1);
    return std::filesystem::path(tmpl);
  }();
  return root;
}

// Removes everything below the root but the file `keep` (a name in a folder of the root,
// e.g. "_sdoc/catalog.dat"), so that every input starts from the same state.
inline void EmptyRoot(const std::filesystem::path& keep = {}) {
  std::error_code ec;
  const std::filesystem::path kept_folder =
      keep.empty() ? std::filesystem::path() : Root() / keep.parent_path();
  for (const auto& e : std::filesystem::directory_iterator(Root(), ec)) {
    if (e.path() != kept_folder) std::filesystem::remove_all(e.path(), ec);
  }
  if (keep.empty()) return;
  for (const auto& e : std::filesystem::directory_iterator(kept_folder, ec)) {
    if (e.path() != Root() / keep) std::filesystem::remove_all(e.path(), ec);
  }
}

// The root goes when the fuzzing process ends normally.
inline void RemoveRootAtExit() {
  static const bool once = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Root(), ec);
    });
    return true;
  }();
  (void)once;
}

}  // namespace sdoc::fuzzing

#endif  // SDOC_TESTS_RELIABILITY_FUZZ_FUZZ_INPUT_H_
