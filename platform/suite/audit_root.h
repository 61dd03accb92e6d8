// The data root an audit writer writes under, as every system's writer takes it from
// SDOC_ROOT: resolved once for each value SDOC_ROOT takes. A relative value (or none: the
// current directory) is made absolute when it is taken, so a process that changes directory
// afterwards goes on writing into that trail; the same value again costs a string compare: no
// allocation and no system call on the path of every request.
#ifndef SDOC_PLATFORM_SUITE_AUDIT_ROOT_H_
#define SDOC_PLATFORM_SUITE_AUDIT_ROOT_H_

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/root/path_map.h"

namespace sdoc::platform::audit_root {

// The value of SDOC_ROOT (null when unset) that a writer took its root from.
class TakenValue {
 public:
  [[nodiscard]] bool Is(const char* env) const {
    return env == nullptr ? !set_ : set_ && value_ == env;
  }
  void Take(const char* env) {
    set_ = env != nullptr;
    value_.assign(env != nullptr ? env : "");
  }

 private:
  bool set_ = false;
  std::string value_;
};

// DataRoot() as it names a folder now, absolute.
[[nodiscard]] inline std::filesystem::path Resolve() {
  std::filesystem::path root = DataRoot();
  std::error_code ec;
  if (root.is_relative()) root = std::filesystem::absolute(root, ec);
  return root;
}

}  // namespace sdoc::platform::audit_root

#endif  // SDOC_PLATFORM_SUITE_AUDIT_ROOT_H_
