// "text" followed by a number, as one string. Written out instead of "literal" +
// std::to_string(n), on which g++ 12 at -O3 reports impossible overlaps.
#ifndef SDOC_PLATFORM_BASE_CAT_H_
#define SDOC_PLATFORM_BASE_CAT_H_

#include <string>

namespace sdoc {

template <typename N>
[[nodiscard]] std::string Cat(const char* text, N n) {
  std::string s(text);
  s += std::to_string(n);
  return s;
}

}  // namespace sdoc

#endif  // SDOC_PLATFORM_BASE_CAT_H_
