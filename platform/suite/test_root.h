// Test helper: a fresh data root of its own for each test, set as SDOC_ROOT.
#ifndef SDOC_PLATFORM_SUITE_TEST_ROOT_H_
#define SDOC_PLATFORM_SUITE_TEST_ROOT_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "interface/fields.h"
#include "platform/host/host.h"

namespace sdoc::platform::testing_support {

class TempRoot {
 public:
  TempRoot() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("sdoc_c_") + (info ? info->test_suite_name() : "x") + "_" +
                       (info ? info->name() : "y") + "_" +
                       std::to_string(sdoc::platform::ProcessId()) + "_" + std::to_string(Next());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    // A folder of its own, made here: a name from the pid alone can meet the leftover of an
    // earlier process that had the same pid.
    if (auto made = sdoc::platform::MakeUniqueFolder(
            (std::filesystem::path(::testing::TempDir()) / name).string() + "_")) {
      path_ = *made;
    } else {
      ADD_FAILURE() << "no test root could be made for " << name;
    }
    sdoc::platform::SetEnvironment("SDOC_ROOT", path_.string());
    RemoveAgainAtExit(path_);
  }
  ~TempRoot() {
    sdoc::platform::UnsetEnvironment("SDOC_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static int Next() {
    static int n = 0;
    return ++n;
  }
  // Every root made here is removed once more when the process ends. Records of a removed
  // root that still wait in an audit writer's spool were acknowledged: the writer puts them
  // into that root's own trail, making it again, when it takes up the next root or at exit.
  // Registered before the process's first root is used, so the handler runs after the
  // writers' own exit handlers; a child of fork leaves its parent's roots alone.
  static void RemoveAgainAtExit(const std::filesystem::path& root) {
    static auto* roots = new std::vector<std::filesystem::path>;
    static const auto owner = sdoc::platform::ProcessId();
    static const bool registered = [] {
      std::atexit([] {
        if (sdoc::platform::ProcessId() != owner) return;
        std::error_code ec;
        for (const auto& r : *roots) std::filesystem::remove_all(r, ec);
      });
      return true;
    }();
    (void)registered;
    roots->push_back(root);
  }
  std::filesystem::path path_;
};

// A space-padded character field of width N.
template <std::size_t N>
std::array<std::uint8_t, N> Text(std::string_view s) {
  std::array<std::uint8_t, N> a;
  WriteText(a, s);
  return a;
}

inline std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace sdoc::platform::testing_support

#endif  // SDOC_PLATFORM_SUITE_TEST_ROOT_H_
