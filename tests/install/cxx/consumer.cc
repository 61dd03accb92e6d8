// A C++ program built against the installed CMake package (find_package(sdoc), sdoc::sdoc):
// the library's version, and an insert and a get equal by key 1 through SDOCA01 in the data
// root that SDOC_ROOT names.
#include <sdoc/sdoc.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

struct Request {
  std::vector<unsigned char> common = std::vector<unsigned char>(SDOC_COMMON_AREA_SIZE, ' ');
  std::array<unsigned char, 81> record{};
  std::array<unsigned char, 50> key1{};
  std::array<unsigned char, 7> status{};

  Request() {
    record.fill(' ');
    key1.fill(' ');
  }
  std::string_view Run(std::string_view operation, std::string_view key_number) {
    std::array<unsigned char, 5> op{};
    std::array<unsigned char, 4> number{};
    std::array<unsigned char, 3> open_mode{'0', '0', '0'};
    std::memcpy(op.data(), operation.data(), op.size());
    std::memcpy(number.data(), key_number.data(), number.size());
    SDOCA01(common.data(), op.data(), record.data(), key1.data(), status.data(), number.data(),
            open_mode.data());
    return {reinterpret_cast<const char*>(status.data()), status.size()};
  }
};

}  // namespace

int main() {
  if (std::string_view(sdoc_version()) != SDOC_VERSION_STRING) {
    std::fprintf(stderr, "header %s, library %s\n", SDOC_VERSION_STRING, sdoc_version());
    return 1;
  }
  Request r;
  std::memcpy(r.record.data(), "XMOD000001From C++", 18);
  if (const auto s = r.Run("00002", "0000"); s != "0000000") {
    std::fprintf(stderr, "insert: status %.*s\n", static_cast<int>(s.size()), s.data());
    return 1;
  }
  r.record.fill(' ');
  std::memcpy(r.key1.data(), "From C++", 8);
  const auto s = r.Run("00005", "0001");
  if (s != "0000000" || std::memcmp(r.record.data(), "XMOD000001", 10) != 0) {
    std::fprintf(stderr, "get equal by key 1: status %.*s\n", static_cast<int>(s.size()), s.data());
    return 1;
  }
  r.Run("00001", "0000");
  std::printf("C++ consumer OK: sdoc %s\n", sdoc_version());
  return 0;
}
