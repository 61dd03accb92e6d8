// The size of a reliability run: SDOC_SOAK_SCALE (a whole number, 1 by default, which keeps
// `./run test` short); `./run soak` and CI make it larger. Nothing here is timed: a larger
// scale only does more of the same work.
#ifndef SDOC_TESTS_RELIABILITY_SCALE_H_
#define SDOC_TESTS_RELIABILITY_SCALE_H_

#include <cstdlib>

namespace sdoc::reliability {

inline int Scale() {
  const char* v = std::getenv("SDOC_SOAK_SCALE");
  const int n = v == nullptr ? 1 : std::atoi(v);
  return n < 1 ? 1 : n;
}

}  // namespace sdoc::reliability

#endif  // SDOC_TESTS_RELIABILITY_SCALE_H_
