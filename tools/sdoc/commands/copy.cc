// sdoc copy --from ROOT --to ROOT: moves a shop between a folder root and a server root (or
// any two roots): every data file with its records, the catalogue's entries and the audit
// trail. Every source file is held open exclusively for the whole copy, so a copy refuses to
// start while any program has one open, and nobody changes one halfway. The destination must
// hold none of the files yet. Each file's records go into its new file as one batch, as
// `sdoc import` loads them: one transaction per file, not one per record (on a server root,
// one round trip's commit for the file instead of one for every record).
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/host/host.h"
#include "platform/recman/batch.h"
#include "platform/suite/audit_trail.h"
#include "platform/suite/catalog.h"
#include "platform/root/suite_files.h"
#include "progress.h"
#include "record_file.h"

namespace sdoc::tool {
namespace {

namespace fs = std::filesystem;

constexpr int kModeExclusive = -4;
constexpr int kStatusNotOurFile = 30;
constexpr int kStatusFileInUse = 85;

struct Root {
  std::string value;  // what SDOC_ROOT takes
  std::string shown;  // what messages show (a password masked)
  bool server = false;
};

bool ResolveRoot(const Context& ctx, const char* option, Root& out, int& exit_code) {
  const auto v = ctx.args.Value(option);
  if (!v || v->empty()) {
    exit_code = UsageError(ctx, std::string("missing --") + option + " ROOT");
    return false;
  }
  out.server = ServerRootNamed(std::string(*v));
  if (out.server) {
    out.value = std::string(*v);
    out.shown = ShownServerRoot(out.value);
    return true;
  }
  std::error_code ec;
  out.value = fs::absolute(std::string(*v), ec).lexically_normal().string();
  if (ec) {
    exit_code = UsageError(ctx, "cannot use '" + std::string(*v) + "' as a folder");
    return false;
  }
  out.shown = out.value;
  return true;
}

void Use(const Root& r) { platform::SetEnvironment("SDOC_ROOT", r.value); }

// The data files of a folder root in the suite's path form, the suite's own folder left out
// (the catalogue goes entry by entry); what the record manager does not take as one of its
// files (30) is not a data file.
std::vector<std::string> FolderFiles(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path rel = fs::relative(it->path(), root, ec);
    if (rel.begin() != rel.end() && *rel.begin() == platform::kSuiteFolder) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    const std::string name = rel.filename().string();
    if (!it->is_regular_file(ec) || name.ends_with("-wal") || name.ends_with("-shm") ||
        name.find(".sdoc-new-") != std::string::npos) {
      continue;
    }
    std::string suite;
    for (const auto& part : rel) suite += "\\" + part.string();
    out.push_back(suite);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint8_t> CreationBuffer(const FileInfo& info) {
  std::vector<std::uint8_t> b(16, 0);
  auto put = [&](std::size_t at, int v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  };
  put(0, info.record_length);
  put(2, info.page_size);
  put(4, static_cast<int>(info.keys.size()));
  put(10, info.file_flags);
  for (const KeyInfo& k : info.keys) {
    for (const KeySegment& s : k.segments) {
      const std::size_t at = b.size();
      b.resize(at + 16, 0);
      put(at, s.position);
      put(at + 2, s.length);
      put(at + 4, s.flags);
    }
  }
  return b;
}

}  // namespace

int RunCopy(Context& ctx) {
  ctx.root.clear();  // the roots are --from and --to; messages name them
  int exit_code = kExitOk;
  if (!ExpectPositional(ctx, 0, "no words, only --from ROOT --to ROOT", exit_code)) {
    return exit_code;
  }
  Root from, to;
  if (!ResolveRoot(ctx, "from", from, exit_code) || !ResolveRoot(ctx, "to", to, exit_code)) {
    return exit_code;
  }
  if (from.value == to.value) return UsageError(ctx, "--from and --to name the same root");
  std::error_code ec;
  if (!from.server && !fs::is_directory(from.value, ec)) {
    return Refused(ctx, "the data root " + from.shown + " is not a folder that exists");
  }
  if (!to.server) fs::create_directories(to.value, ec);

  // The source's files, each held exclusively from here to the end.
  Use(from);
  std::vector<std::string> names;
  if (from.server) {
    std::string error;
    if (!ListServerFiles(names, error)) return Refused(ctx, error);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) {
                                 std::string up = n;
                                 for (char& c : up) c = static_cast<char>(std::toupper(c));
                                 return up.starts_with("_SDOC\\");
                               }),
                names.end());
    for (std::string& n : names) n = "\\" + n;
  } else {
    names = FolderFiles(from.value);
  }
  std::vector<std::unique_ptr<RecordFile>> sources;
  std::vector<std::string> kept;
  for (const std::string& n : names) {
    auto f = std::make_unique<RecordFile>();
    const int s = f->Open(n, kModeExclusive);
    if (s == kStatusNotOurFile) continue;  // not a data file
    if (s == kStatusFileInUse) {
      return Refused(ctx, n + " is open in " + from.shown +
                              "; copy refuses while files are open (end the programs first)");
    }
    if (s != kStatusOk) return Refused(ctx, n + " cannot be opened: status " + StatusWords(s));
    sources.push_back(std::move(f));
    kept.push_back(n);
  }

  // The records to copy, for the progress bar.
  std::vector<FileInfo> infos(sources.size());
  std::uint64_t total = 0;
  Use(from);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (const int s = sources[i]->Stat(infos[i]); s != kStatusOk) {
      return Refused(ctx, kept[i] + ": stat answered " + StatusWords(s));
    }
    total += infos[i].records;
  }

  std::uint64_t records = 0;
  Progress progress("copying", total);
  auto refuse = [&](const std::string& message) {
    progress.Finish();
    return Refused(ctx, message);
  };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    RecordFile& src = *sources[i];
    Use(to);
    RecordFile dst;
    const std::vector<std::uint8_t> layout = CreationBuffer(infos[i]);
    if (const int s = dst.Create(kept[i], layout); s != kStatusOk) {
      return refuse(kept[i] + " cannot be made in " + to.shown + ": status " + StatusWords(s) +
                    (s == 59 ? " (the destination has it already)" : ""));
    }
    // The new file, in one transaction: other programs' writes to it wait for its end, and
    // a copy that stops leaves it empty.
    recman::Batch batch;
    const std::string field = kept[i];
    if (const int s = batch.Open(AsBytes(field)); s != kStatusOk) {
      return refuse(kept[i] + " cannot be opened in " + to.shown + ": " + StatusWords(s));
    }
    // Along key 0, so that its duplicates keep their order.
    for (int op = kOpGetFirst;; op = kOpGetNext) {
      Use(from);
      const int s = src.Read(op, 0);
      if (s == kStatusEndOfFile) break;
      if (s != kStatusOk) {
        batch.Rollback();
        return refuse(kept[i] + ": read answered " + StatusWords(s));
      }
      if (const int w = batch.Insert(src.record()); w != kStatusOk) {
        batch.Rollback();
        return refuse(kept[i] + ": insert into " + to.shown + " answered " + StatusWords(w));
      }
      ++records;
      progress.Update(records, std::to_string(records) + " records");
    }
    Use(to);
    // A large file's commit takes a while of its own: the bar says what it waits for.
    progress.Update(records, "committing " + kept[i]);
    if (const int s = batch.Commit(); s != kStatusOk) {
      return refuse(kept[i] + ": the records could not be committed in " + to.shown + ": " +
                    StatusWords(s));
    }
  }
  progress.Finish();

  // The catalogue, entry by entry.
  Use(from);
  std::vector<platform::CatalogEntry> entries;
  if (const int s = platform::ListCatalog(entries); s != kStatusOk) {
    return Refused(ctx, "the catalogue of " + from.shown + " answered " + StatusWords(s));
  }
  Use(to);
  for (const auto& e : entries) {
    if (const int s = platform::SetCatalogEntry(e); s != kStatusOk) {
      return Refused(ctx, "the catalogue of " + to.shown + " answered " + StatusWords(s));
    }
  }

  // The audit trail, in its order (the destination numbers the records afresh).
  Use(from);
  const platform::AuditTrailRead trail = platform::ReadAuditTrail();
  if (!trail.ok) return Refused(ctx, "the audit trail of " + from.shown + ": " + trail.error);
  Use(to);
  Progress trail_progress("copying the audit trail", trail.entries.size());
  std::uint64_t appended = 0;
  for (const auto& e : trail.entries) {
    if (const int err = platform::AppendAuditRecord(e.record); err != 0) {
      trail_progress.Finish();
      return Refused(ctx, "the audit trail of " + to.shown + " refused a record (" +
                              std::to_string(err) + ")");
    }
    ++appended;
    trail_progress.Update(appended, std::to_string(appended) + " audit records");
  }
  trail_progress.Finish();
  Use(from);
  sources.clear();
  const auto count = [](std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::printf("copied %s (%s), %s and %s from %s to %s\n",
              count(kept.size(), "data file", "data files").c_str(),
              count(records, "record", "records").c_str(),
              count(entries.size(), "catalogue entry", "catalogue entries").c_str(),
              count(trail.entries.size(), "audit record", "audit records").c_str(),
              from.shown.c_str(), to.shown.c_str());
  return kExitOk;
}

}  // namespace sdoc::tool
