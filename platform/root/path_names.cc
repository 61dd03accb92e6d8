/*
 * Turns a space-padded path field into a checked list of names by its text alone, without looking
 * at the disk, and finds the data root they belong below. SplitNames does the parsing; MapPath
 * walks its list on the host, and NameInRoot joins the same list into a key. The two predicates on
 * the suite's own files read the field directly, without SplitNames' checks.
 */
#include "platform/root/path_names.h"

#include <string_view>
#include <system_error>

#include "platform/host/host.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"

namespace sdoc::platform {
namespace {

bool IsControl(std::uint8_t c) { return c < 0x20 || c == 0x7F; }

}  // namespace

// When the current directory cannot be read, "." stands in, so the caller still gets a path.
std::filesystem::path DataRoot() {
  if (auto env = EnvironmentPath("SDOC_ROOT")) return *env;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : cwd;
}

bool DataRootExists() {
  std::error_code ec;
  return std::filesystem::is_directory(DataRoot(), ec);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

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
    // The letter keeps its case and loses its colon: "C:\A\F.DAT" gives C, A, F.DAT, the same
    // names as "\C\A\F.DAT".
    names.emplace_back(1, d);
    at = 3;
  } else if (!text.empty() && text[0] == '\\') {
    at = 1;
  }
  if (at >= text.size()) return std::nullopt;  // only a drive or a lone separator
  while (true) {
    const std::size_t sep = text.find('\\', at);
    std::string name = text.substr(at, sep == std::string::npos ? std::string::npos : sep - at);
    // A trailing separator is refused here too: for "\A\" the second pass starts at 3, the text's
    // size, where substr yields an empty name.
    if (name.empty() || name == "." || name == ".." || name.find(':') != std::string::npos) {
      return std::nullopt;
    }
    names.push_back(std::move(name));
    if (sep == std::string::npos) break;
    at = sep + 1;
  }
  return names;
}

namespace {

std::string_view WithoutTrailingSpaces(ConstBytes field) {
  std::size_t end = field.size();
  while (end > 0 && field[end - 1] == ' ') --end;
  return std::string_view(reinterpret_cast<const char*>(field.data()), end);
}

}  // namespace

bool IsCatalogSuitePath(ConstBytes suite_path) {
  return WithoutTrailingSpaces(suite_path) == kCatalogSuitePath;
}

// No drive is parsed: "C:\_sdoc" has the first name "C:" and gives false, since SplitNames puts
// that folder below C.
bool NamesSuiteFolder(ConstBytes suite_path) {
  std::string_view text = WithoutTrailingSpaces(suite_path);
  if (!text.empty() && text[0] == '\\') text.remove_prefix(1);
  return EqualsIgnoringCase(text.substr(0, text.find('\\')), kSuiteFolder);
}

// The leading separator is not kept, so "\Qorn\f.dat" and "qorn\F.DAT" share the key "QORN\F.DAT".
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

}  // namespace sdoc::platform
