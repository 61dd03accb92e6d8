/*
 * Turns the ASSIGN text into a backslash-separated name below the data root, or nullopt.
 * Environment variables are substituted first, then an absolute result is cut down to its part
 * below the root folder, and finally each path part is checked and joined. Since the checks come
 * last, values taken from variables pass through them too.
 */
#include "platform/cobol/fh/fh_name.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace sdoc::cobol_fh {
namespace {

std::optional<std::string> Env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // A variable set to nothing counts as unset, so an empty DD_ variable still lets dd_ be tried.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> DdValue(const std::string& name) {
  if (auto v = Env("DD_" + name)) return v;
  return Env("dd_" + name);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// The folder that an absolute name must lie in, canonical; nullopt for a root that is not a
// folder (a server root), where no absolute name can be inside it.
std::optional<std::filesystem::path> FolderRoot() {
  std::error_code ec;
  std::filesystem::path root;
  if (auto r = Env("SDOC_ROOT")) {
    root = *r;
  } else {
    root = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
  }
  if (!std::filesystem::is_directory(root, ec)) return std::nullopt;
  auto canonical = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  return canonical;
}

}  // namespace

std::optional<std::string> NameInRoot(std::string_view assign) {
  std::string name(Trim(assign));
  if (name.empty()) return std::nullopt;
  const auto slash = name.find('/');
  if (slash == std::string::npos) {
    if (name.front() == '$') {
      // An unset variable leaves the name empty, which is refused below; in a name with a slash,
      // an unset one stays as literal text.
      name = Env(name.substr(1)).value_or("");
    } else if (auto v = DdValue(name)) {
      name = *v;
    } else if (auto path = Env("COB_FILE_PATH")) {
      name = *path + "/" + name;
    }
  } else if (slash > 0) {
    const std::string first = name.substr(0, slash);
    std::optional<std::string> v =
        first.front() == '$' ? Env(first.substr(1)) : DdValue(first);
    if (v) name = *v + name.substr(slash);
  }
  name = std::string(Trim(name));
  if (name.empty()) return std::nullopt;

  std::string relative = name;
  if (name.front() == '/') {
    auto root = FolderRoot();
    if (!root) return std::nullopt;
    const std::string prefix = root->string();
    // Lexically only: the record manager's mapping then refuses whatever a symbolic link
    // below the root would lead out of it.
    const std::string normal = std::filesystem::path(name).lexically_normal().string();
    // The length test refuses the root itself and keeps the index below in range. The separator
    // test stops root /data from accepting /database/x.
    if (normal.size() <= prefix.size() + 1 || normal.compare(0, prefix.size(), prefix) != 0 ||
        normal[prefix.size()] != '/')
      return std::nullopt;
    relative = normal.substr(prefix.size() + 1);
  }

  std::string out;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // Refused even where it would stay inside, as in a/../b; an absolute name has had such parts
    // folded already.
    if (part == "..") return std::nullopt;
    for (unsigned char c : part) {
      if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') return std::nullopt;
    }
    out += '\\';
    out += part;
  }
  // The leading backslash counts, so a single part may have at most 43 bytes.
  if (out.empty() || out.size() > kNameWidth) return std::nullopt;
  return out;
}

}  // namespace sdoc::cobol_fh
