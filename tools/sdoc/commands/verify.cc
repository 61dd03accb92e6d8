// sdoc verify: every data file, the catalogue and the audit trail checked, read only.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "commands/root_files.h"
#include "platform/host/host.h"
#include "platform/recman/backend.h"
#include "platform/recman/maintenance.h"
#include "platform/suite/audit_trail.h"
#include "platform/root/suite_files.h"
#include "record_file.h"
#include "show.h"
#include "suite_bridge.h"

namespace sdoc::tool {

namespace fs = std::filesystem;

namespace {

// The catalogue's entries against what the routines can use.
void CheckCatalogueEntries(std::vector<std::string>& problems) {
  std::vector<CatalogRow> rows;
  if (CatalogList(rows) != 0) return;  // the file check says why
  for (const CatalogRow& r : rows) {
    const std::string where = "entry " + r.name + ": ";
    std::string base = r.name;
    if (base.size() == 8 && base.back() == 'A') base.pop_back();
    const access::Member* m = access::FindMember(base);
    if (m == nullptr || m->kind == access::Kind::kStandard) {
      problems.push_back(where + "no routine reads it");
      continue;
    }
    if (r.page_size < 512 || r.page_size > 4096 || r.page_size % 512 != 0) {
      problems.push_back(where + "page size " + std::to_string(r.page_size) +
                         " is not a multiple of 512 from 512 to 4096");
    }
    if (r.record_length < 4 || static_cast<std::size_t>(r.record_length) > m->record_width) {
      problems.push_back(where + "record length " + std::to_string(r.record_length) +
                         " does not fit the routine's record of " +
                         std::to_string(m->record_width) + " bytes");
    }
    if (HostPath(r.path1).empty())
      problems.push_back(where + "its path names no file below the root");
  }
}

// What a trail's torn tail is, in words: what a crash during an append leaves.
std::string TornTailText(const platform::AuditTrailRead& read) {
  std::string what;
  switch (read.torn_tail.kind) {
    case platform::TornTail::kZeros:
      what = "zero bytes (room the file system had given the file, never written)";
      break;
    case platform::TornTail::kCutFrame:
      what = read.torn_tail.sequence != 0
                 ? "the start of record " + std::to_string(read.torn_tail.sequence) + ", cut short"
                 : std::string("the start of a record, cut short");
      break;
    default:
      what = "bytes that are not a whole record";
      break;
  }
  return "the file ends in a torn tail after its " +
         Plural(read.file_frames, "whole record", "whole records") + ": " +
         Plural(read.torn_tail_bytes, "byte", "bytes") + ", " + what +
         ", as a crash during a write leaves it; the next program to write the trail cuts it "
         "off and goes on after the last whole record";
}

// The audit trail's frames and sequence numbers: what is wrong in `problems`; what a crash
// leaves, which is no fault of the trail's, in `notes` unless `strict`: a torn tail, stretches
// of zeros where an append never reached the disk while a later one did, and numbers missing
// that the crash took (those the first writer after it wrote down in `_sdoc/audit.cuts`, and,
// while the crash is still to be gone on from, those in the trail's last stretch).
std::vector<std::string> CheckAuditTrail(std::uint64_t& records, bool strict,
                                         std::vector<std::string>& notes, bool& all_there) {
  std::vector<std::string> problems;
  std::vector<std::string>& cut_notes = strict ? problems : notes;
  const platform::AuditTrailRead read = platform::ReadAuditTrail();
  records = read.entries.size();
  all_there = true;
  if (!read.ok) {
    problems.push_back("it cannot be read: " + read.error);
    return problems;
  }
  if (read.damaged_frames > read.zeroed_stretches) {
    problems.push_back(Plural(read.damaged_frames - read.zeroed_stretches, "damaged stretch",
                              "damaged stretches") +
                       " inside the file, between whole records (their records are lost; "
                       "readers pass them over)");
  }
  if (read.zeroed_stretches != 0) {
    cut_notes.push_back(Plural(read.zeroed_stretches, "stretch", "stretches") +
                        " of zero bytes inside the file, between whole records: writes that a "
                        "crash (a power cut) kept from the disk while later ones reached it");
  }
  if (read.torn_tail_bytes != 0) cut_notes.push_back(TornTailText(read));
  // What a crash explains: the ranges the first writer after it found, and, while a crash is
  // still to be gone on from (a torn tail, zeros, a dead writer's spool), the numbers after
  // the lowest of the trail's last stretch, where a crash's losses lie.
  const std::vector<platform::AuditCut> cuts = platform::ReadAuditCuts(AuditFile());
  const bool crash_now =
      read.torn_tail_bytes != 0 || read.zeroed_stretches != 0 || read.orphan_spools != 0;
  constexpr std::size_t kLastStretch = (1u << 20) / platform::kAuditFrameSize;
  std::uint64_t stretch_first = 0;
  if (read.entries.size() > kLastStretch) {
    stretch_first = UINT64_MAX;
    for (std::size_t i = read.entries.size() - kLastStretch; i < read.entries.size(); ++i) {
      stretch_first = std::min(stretch_first, read.entries[i].sequence);
    }
  }
  auto explained = [&](std::uint64_t a, std::uint64_t b) {
    for (const platform::AuditCut& c : cuts) {
      if (c.first < a && b <= c.last) return true;
    }
    return crash_now && a > stretch_first;
  };
  std::vector<std::uint64_t> seqs;
  for (const auto& e : read.entries) seqs.push_back(e.sequence);
  std::sort(seqs.begin(), seqs.end());
  std::size_t listed = 0, listed_cut = 0;
  std::uint64_t missing = 0, missing_cut = 0, twice = 0;
  for (std::size_t i = 1; i < seqs.size(); ++i) {
    if (seqs[i] == seqs[i - 1]) {
      ++twice;
    } else if (seqs[i] > seqs[i - 1] + 1) {
      const std::uint64_t a = seqs[i - 1] + 1, b = seqs[i] - 1;
      const std::string range =
          "sequence numbers " + std::to_string(a) + (b == a ? "" : ".." + std::to_string(b));
      if (explained(a, b)) {
        missing_cut += b - a + 1;
        all_there = false;
        if (listed_cut++ < 10) {
          cut_notes.push_back(range +
                              " are missing: records that a crash (a power cut) took before "
                              "they reached the disk");
        }
        continue;
      }
      missing += b - a + 1;
      if (listed++ < 10) problems.push_back(range + " are missing");
    }
  }
  // A trail may begin past 1: the numbers go on from the counter beside it when a trail is
  // moved away, so only gaps inside it tell of records lost.
  if (listed > 10) problems.push_back(std::to_string(missing) + " sequence numbers missing in all");
  if (listed_cut > 10) {
    cut_notes.push_back(std::to_string(missing_cut) + " sequence numbers lost in crashes in all");
  }
  if (twice != 0)
    problems.push_back(Plural(twice, "sequence number", "sequence numbers") + " twice");
  return problems;
}

}  // namespace

int RunVerify(Context& ctx) {
  int exit_code = kExitOk;
  recman::FileMaintenance* maint = MaintenanceOrRefuse(ctx, exit_code);
  if (maint == nullptr) return exit_code;
  std::vector<RootFile> files;
  if (!ctx.args.positional.empty()) {
    if (!RoutineFiles(ctx, 0, files, exit_code)) return exit_code;
  } else {
    files = AllDataFiles(ctx, *maint, ctx.root, {});
  }
  std::uint64_t wrong = 0;
  std::uint64_t checked = 0;
  std::uint64_t unsure = 0;
  bool trail_wrong = false;
  // A transaction whose end a crash cut short is finished first, as the next open would: the
  // files are then checked as the programs will find them.
  std::vector<std::string> unfinished;
  recman::BackendOfRoot().FinishTransactions(unfinished);
  auto report = [&](const std::string& what, const std::string& rel,
                    const std::vector<std::string>& problems, std::uint64_t more,
                    const std::string& fine, const std::vector<std::string>& notes = {}) {
    ++checked;
    if (problems.empty()) {
      std::printf("ok     %-9s %s: %s\n", what.c_str(), rel.c_str(), fine.c_str());
      for (const std::string& n : notes) std::printf("         note: %s\n", n.c_str());
      return;
    }
    ++wrong;
    std::printf("WRONG  %-9s %s:\n", what.c_str(), rel.c_str());
    for (const std::string& p : problems) std::printf("         %s\n", p.c_str());
    if (more != 0)
      std::printf("         ... and %llu more\n", static_cast<unsigned long long>(more));
  };
  for (const RootFile& f : files) {
    recman::FileCheck check;
    const int st = maint->Check(f.host, check);
    if (st != kStatusOk) {
      const std::string advice = StatusAdvice(st, f.what, f.host);
      report(
          f.what, f.rel,
          {"cannot be checked: status " + StatusWords(st) + (advice.empty() ? "" : ". " + advice)},
          0, "");
      continue;
    }
    if (!check.unsure.empty()) {
      // Not a finding: the file was not checked, and no advice to mend it follows.
      ++checked;
      ++unsure;
      std::printf("UNSURE %-9s %s:\n         %s\n", f.what.c_str(), f.rel.c_str(),
                  check.unsure.c_str());
      continue;
    }
    std::vector<std::string> problems = check.problems;
    if (f.what == "catalogue" && problems.empty()) CheckCatalogueEntries(problems);
    if (f.what != "catalogue" && f.what != "-" && check.ours) {
      const access::Member* m = access::FindMember(f.what);
      if (m != nullptr && check.def.record_length > m->record_width) {
        problems.push_back("its records are " + std::to_string(check.def.record_length) +
                           " bytes, longer than " + f.what + "'s record argument (" +
                           std::to_string(m->record_width) + ")");
      }
    }
    report(f.what, f.rel, problems, check.more_problems,
           Plural(check.records, "record", "records") + ", " +
               Plural(check.def.keys.size(), "key", "keys"));
  }
  if (!unfinished.empty()) {
    ++checked;
    ++wrong;
    std::printf("WRONG  %-9s %s:\n", "log", "_sdoc/txn");
    for (const std::string& u : unfinished) std::printf("         %s\n", u.c_str());
  }
  if (ctx.args.positional.empty()) {
    std::error_code ec;
    if (fs::exists(AuditFile(), ec)) {
      std::uint64_t records = 0;
      std::vector<std::string> notes;
      bool all_there = true;
      const std::vector<std::string> problems =
          CheckAuditTrail(records, ctx.args.Has("strict"), notes, all_there);
      trail_wrong = !problems.empty();
      report("audit", Shown(AuditFile(), ctx), problems, 0,
             Plural(records, "record", "records") +
                 (all_there ? ", no sequence number missing" : ", some lost in a crash"),
             notes);
    }
  }
  if (wrong != 0) {
    std::fflush(stdout);
    // Advice for what is wrong: a data file is rebuilt or restored; the trail's state is
    // never a reason to replace a data file.
    std::string advice;
    if (wrong > (trail_wrong ? 1u : 0u)) {
      advice +=
          " A damaged data file is mended with 'sdoc rebuild ROUTINE' (it keeps the records "
          "that can be read), or put back from a backup with 'sdoc restore'.";
    }
    if (trail_wrong) {
      advice +=
          " The audit trail's state says nothing of the data files: readers take every whole "
          "record of it ('sdoc audit'), and programs go on appending to it.";
    }
    std::fprintf(stderr, "sdoc verify: %s of %s in %s %s wrong.%s\n",
                 std::to_string(wrong).c_str(), Plural(checked, "file", "files").c_str(),
                 ctx.root.string().c_str(), wrong == 1 ? "is" : "are", advice.c_str());
    return kExitRefused;
  }
  if (unsure != 0) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "sdoc verify: %s of %s in %s could not be checked as of one moment; run "
                 "'sdoc verify' again.\n",
                 std::to_string(unsure).c_str(), Plural(checked, "file", "files").c_str(),
                 ctx.root.string().c_str());
    return kExitRefused;
  }
  if (checked == 0) {
    std::fprintf(stderr,
                 "sdoc verify: note: %s holds no data file and no audit trail; nothing was "
                 "checked (is it the data root? see --root)\n",
                 ctx.root.string().c_str());
  }
  return kExitOk;
}

}  // namespace sdoc::tool
