// Test helper: a fresh data root of its own for each test, set as SDOC_ROOT.
#ifndef SDOC_PLATFORM_SUITE_TEST_ROOT_H_
#define SDOC_PLATFORM_SUITE_TEST_ROOT_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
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
    path_ = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    sdoc::platform::SetEnvironment("SDOC_ROOT", path_.string());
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
