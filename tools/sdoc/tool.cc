#include "tool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "interface/fields.h"
#include "platform/recman/status.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"
#include "show.h"
#include "suite_bridge.h"

namespace sdoc::tool {

std::string Speaker(const Context& ctx) {
  std::string who = ctx.command.empty() ? "sdoc" : "sdoc " + ctx.command;
  if (!ctx.line.empty()) who += ": " + ctx.line;
  return who;
}

int UsageError(const Context& ctx, std::string_view message) {
  if (ctx.json && ctx.line_number != 0) {
    std::printf("{\"line\": %llu, \"error\": %s, \"exit_code\": %d}\n",
                static_cast<unsigned long long>(ctx.line_number), JsonText(message).c_str(),
                kExitUsage);
    std::fflush(stdout);
  }
  // A session's line holds what follows 'sdoc call': its help is call's.
  const std::string help = ctx.line.empty() ? (ctx.command.empty() ? "sdoc" : "sdoc " + ctx.command)
                                            : "sdoc call";
  std::fprintf(stderr, "%s: %.*s\nSee '%s --help'.\n", Speaker(ctx).c_str(),
               static_cast<int>(message.size()), message.data(), help.c_str());
  return kExitUsage;
}

int Refused(const Context& ctx, std::string_view message) {
  const std::string who = Speaker(ctx);
  std::fprintf(stderr, "%s: %.*s\n", who.c_str(), static_cast<int>(message.size()), message.data());
  // Which data set the refusal is about, unless the message says it already: the root comes
  // from --root, SDOC_ROOT or the current folder, and the wrong one is a common cause.
  if (!ctx.root.empty() && message.find(ctx.root.string()) == std::string_view::npos) {
    std::fprintf(stderr, "%s: (data root %s)\n", who.c_str(), ctx.root.string().c_str());
  }
  return kExitRefused;
}

std::string StatusWords(int status) {
  return std::to_string(status) + " (" + std::string(StatusMeaningText(status)) + ")";
}

std::string StatusAdvice(int status, std::string_view routine, const std::filesystem::path& file) {
  const recman::status::Described* d = recman::status::Describe(status);
  if (d == nullptr || d->advice.empty()) return {};
  // The table's advice with the routine, the file and its folder put in for their words.
  const std::pair<std::string_view, std::string> words[] = {
      {"ROUTINE", std::string(routine)},
      {"FOLDER", file.parent_path().string()},
      {"FILE", file.string()}};
  std::string out;
  for (std::size_t at = 0; at < d->advice.size();) {
    bool put = false;
    for (const auto& [word, value] : words) {
      if (d->advice.substr(at, word.size()) == word && !value.empty()) {
        out += value;
        at += word.size();
        put = true;
        break;
      }
    }
    if (!put) out += d->advice[at++];
  }
  return out;
}

const access::Member* RoutineOrUsage(const Context& ctx, std::string_view name, int& exit_code) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (const access::Member* m = access::FindMember(upper)) return m;
  std::string names;
  for (const access::Member& m : access::Members()) {
    if (!names.empty()) names += ' ';
    names += m.name;
  }
  exit_code = UsageError(ctx, "'" + std::string(name) +
                                  "' is not a file-access routine of the module; the routines "
                                  "are " +
                                  names);
  return nullptr;
}

std::string SuitePathOrRefuse(const Context& ctx, const access::Member& member, int& exit_code) {
  if (member.kind == access::Kind::kStandard) return std::string(member.path);
  CatalogRow row;
  const int st = CatalogFind(member.name, row);
  if (st == 0 && !row.path1.empty()) return row.path1;
  if (st == 0 || st == 4) {
    exit_code = Refused(
        ctx, std::string(member.name) + " finds its data file through the catalogue, and " +
                 (st == 0 ? "its catalogue entry has a blank path"
                          : "the catalogue has no entry \"" + std::string(member.name) + "\"") +
                 ".\nSet one first, e.g.: sdoc catalog set " + std::string(member.name) +
                 " --path '\\QORN\\SISTEMAS\\" + std::string(member.name) +
                 ".DAT' --record-length " + std::to_string(member.record_width) +
                 " --page-size 1024");
    return {};
  }
  exit_code = Refused(ctx, "the catalogue " + Shown(CatalogFile(), ctx) +
                               " could not be read: status " + StatusWords(st));
  return {};
}

std::string HostPath(std::string_view suite_path) {
  if (OnServerRoot()) return std::string(suite_path) + " (on the server)";
  const auto mapped = platform::MapPath(AsBytes(suite_path), platform::PathUse::kLookup);
  return mapped ? mapped->string() : std::string();
}

bool IsDataRoot() {
  std::error_code ec;
  if (std::filesystem::is_directory(platform::SuiteFolder(), ec)) return true;
  for (const access::Member& m : access::Members()) {
    if (m.kind != access::Kind::kStandard) continue;
    const std::string host = HostPath(m.path);
    if (!host.empty() && std::filesystem::is_regular_file(host, ec)) return true;
  }
  return false;
}

std::string Shown(const std::filesystem::path& path, const Context& ctx) {
  std::error_code ec;
  const auto rel = std::filesystem::relative(path, ctx.root, ec);
  if (ec || rel.empty() || rel.string().starts_with("..")) return path.string();
  return rel.string();
}

bool ExpectPositional(const Context& ctx, std::size_t count, std::string_view names,
                      int& exit_code) {
  const auto& pos = ctx.args.positional;
  if (pos.size() == count) return true;
  if (pos.size() < count) {
    exit_code = UsageError(ctx, "missing " + std::string(names));
  } else {
    exit_code = UsageError(
        ctx, "unexpected '" + pos[count] + "' (this command takes " + std::string(names) + ")");
  }
  return false;
}

}  // namespace sdoc::tool
