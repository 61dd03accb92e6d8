#include "platform/root/path_map.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/host/host.h"
#include "platform/root/path_names.h"
#include "platform/root/suite_files.h"

namespace sdoc::platform {
namespace {

namespace fs = std::filesystem;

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

std::optional<fs::path> MapPath(ConstBytes suite_path, PathUse use) {
  const auto names = SplitNames(suite_path);
  if (!names) return std::nullopt;
  std::error_code ec;
  // The root is never made here: a root that does not exist is a mistyped one far more often
  // than a new one (DataRootExists).
  fs::path root = DataRoot();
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
      // Durable before the file in it is made and its writes are answered; also when another
      // creator made it a moment ago, whose own sync may come after ours is needed.
      SyncNewFolder(cur);
      missing = false;  // it exists now: keep resolving below it
    }
  }
  if (!Inside(cur, canonical_root) || cur == canonical_root) return std::nullopt;
  return cur;
}

}  // namespace sdoc::platform
