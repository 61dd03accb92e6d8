#include "tool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "interface/fields.h"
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
  const std::string r(routine), f = file.string();
  switch (status) {
    case 2:
      return "The file may be damaged: 'sdoc verify " + r + "' says where, and 'sdoc rebuild " + r +
             "' makes a new file of the records that can be read.";
    case 18:
      return "The disk that holds " + f + " is full: free space on it (df -h " +
             file.parent_path().string() + ") and run the command again.";
#ifdef _WIN32
    // No list of who has a file open is kept here: 'sdoc stat --locks' cannot tell.
    case 84:
      return "Another program holds a record (or the whole file, for a write) locked; run the "
             "command again when it lets go.";
    case 85:
      return "Another program has " + f +
             " open (exclusively, for an open refused; at all, for a restore or a rebuild), or "
             "is replacing it: end it, then run this again.";
#else
    case 84:
      return "Another program holds a record (or the whole file, for a write) locked: 'sdoc "
             "stat " +
             r + " --locks' shows which; run the command again when it lets go.";
    case 85:
      return "Another program has " + f +
             " open (exclusively, for an open refused; at all, for a restore or a rebuild), or "
             "is replacing it: 'sdoc stat " +
             r + " --locks' shows which programs have it open; end them, then run this again.";
#endif
    case 94:
      return "This user may not read or write " + f +
             " (or its folder): check its owner and permissions (ls -l " + f + ").";
    default:
      return {};
  }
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
