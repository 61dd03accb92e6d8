#include "platform/suite/path_map.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/suite/suite_files.h"

namespace sdoc::platform {
namespace {

namespace fs = std::filesystem;

bool IsControl(std::uint8_t c) { return c < 0x20 || c == 0x7F; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Splits the suite's path into the names to look for below the root; nullopt when the text
// cannot name a file there.
std::optional<std::vector<std::string>> SplitNames(ConstBytes suite_path) {
  std::size_t end = suite_path.size();
  while (end > 0 && suite_path[end - 1] == ' ') --end;
  if (end == 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(suite_path.data()), end);
  for (char c : text) {
    if (IsControl(static_cast<std::uint8_t>(c)) || c == '/') return std::nullopt;
  }
  std::vector<std::string> names;
  std::size_t at = 0;
  // "C:\..." : the drive letter becomes the first folder.
  if (text.size() >= 2 && text[1] == ':') {
    const char d = text[0];
    if (!((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z'))) return std::nullopt;
    if (text.size() < 3 || text[2] != '\\') return std::nullopt;
    names.emplace_back(1, d);
    at = 3;
  } else if (!text.empty() && text[0] == '\\') {
    at = 1;
  }
  if (at >= text.size()) return std::nullopt;  // only a drive or a lone separator
  while (true) {
    const std::size_t sep = text.find('\\', at);
    std::string name = text.substr(at, sep == std::string::npos ? std::string::npos : sep - at);
    if (name.empty() || name == "." || name == ".." || name.find(':') != std::string::npos) {
      return std::nullopt;
    }
    names.push_back(std::move(name));
    if (sep == std::string::npos) break;
    at = sep + 1;
  }
  return names;
}

bool Inside(const fs::path& p, const fs::path& root) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *q != *r) return false;
  }
  return true;
}

// The entry of `dir` that `name` designates: the exact name when it exists, else the first
// (in byte order) whose name matches ignoring case; nullopt when there is none.
std::optional<std::string> FindEntry(const fs::path& dir, const std::string& name) {
  struct stat st;
  if (::lstat((dir / name).c_str(), &st) == 0) return name;
  std::error_code ec;
  std::optional<std::string> best;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (EqualsIgnoringCase(entry, name) && (!best || entry < *best)) best = std::move(entry);
  }
  return best;
}

}  // namespace

bool NamesSuiteFolder(ConstBytes suite_path) {
  std::size_t end = suite_path.size();
  while (end > 0 && suite_path[end - 1] == ' ') --end;
  std::string_view text(reinterpret_cast<const char*>(suite_path.data()), end);
  if (!text.empty() && text[0] == '\\') text.remove_prefix(1);
  return EqualsIgnoringCase(text.substr(0, text.find('\\')), kSuiteFolder);
}

std::optional<SuiteName> NameInRoot(ConstBytes suite_path) {
  const auto names = SplitNames(suite_path);
  if (!names) return std::nullopt;
  SuiteName out;
  for (const std::string& n : *names) {
    if (!out.shown.empty()) out.shown += '\\';
    out.shown += n;
  }
  for (char c : out.shown) {
    out.key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

fs::path DataRoot() {
  const char* env = std::getenv("SDOC_ROOT");
  if (env != nullptr && *env != '\0') return fs::path(env);
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

std::optional<fs::path> MapPath(ConstBytes suite_path, PathUse use) {
  const auto names = SplitNames(suite_path);
  if (!names) return std::nullopt;
  std::error_code ec;
  fs::path root = DataRoot();
  if (use == PathUse::kCreate) fs::create_directories(root, ec);
  ec.clear();
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) {
    // A root that does not exist yet holds nothing: the path is simply not there.
    if (use == PathUse::kCreate) return std::nullopt;
    fs::path p = fs::absolute(root, ec);
    for (const auto& n : *names) p /= n;
    return p;
  }
  const fs::path suite_folder = canonical_root / kSuiteFolder;
  fs::path cur = canonical_root;
  bool missing = false;  // once a name is missing, the rest is taken as written
  for (std::size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    const bool last = i + 1 == names->size();
    if (!missing) {
      if (auto found = FindEntry(cur, name)) {
        fs::path candidate = cur / *found;
        struct stat st;
        if (::lstat(candidate.c_str(), &st) != 0) return std::nullopt;
        if (S_ISLNK(st.st_mode)) {
          // A link must stay inside the root and lead somewhere that exists, never into the
          // suite's own folder; that folder is never a link, nor is anything in it.
          if (i == 0 && EqualsIgnoringCase(name, kSuiteFolder)) return std::nullopt;
          if (cur == suite_folder) return std::nullopt;
          fs::path target = fs::canonical(candidate, ec);
          if (ec || !Inside(target, canonical_root) || Inside(target, suite_folder)) {
            return std::nullopt;
          }
          candidate = target;
          if (::stat(candidate.c_str(), &st) != 0) return std::nullopt;
        }
        if (!last && !S_ISDIR(st.st_mode)) return std::nullopt;
        cur = candidate;
        continue;
      }
      missing = true;
    }
    cur /= name;
    if (!last && use == PathUse::kCreate) {
      if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return std::nullopt;
      missing = false;  // it exists now: keep resolving below it
    }
  }
  if (!Inside(cur, canonical_root) || cur == canonical_root) return std::nullopt;
  return cur;
}

}  // namespace sdoc::platform
