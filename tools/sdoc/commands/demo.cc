// sdoc demo: a guided first session with the module, all in one process, so that routines keep
// their open files and positions from one request to the next as they do in the suite.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/host/host.h"
#include "request.h"
#include "show.h"
#include "suite_bridge.h"

namespace sdoc::tool {

namespace {

namespace fs = std::filesystem;

// Plays a fixed script of requests against a fresh data root and checks each answer against the
// one the script expects. RunDemo settles the root, a server schema without data files or a new or
// empty folder, puts it into SDOC_ROOT and only then runs a Demo. Run works through its steps in
// order, and later steps depend on the records, open files and catalogue entry that earlier ones
// left behind. Send issues a request, prints its status and counts surprises in a shared counter,
// which decides the exit code at the end.
class Demo {
 public:
  explicit Demo(Context& ctx) : ctx_(ctx) {}

  int Run();

 private:
  void Step(std::string_view title) {
    // A string_view need not end in a zero byte, so its length goes along as the precision, which
    // printf wants as an int. The counter rises first, so the first step shows as [1].
    std::printf("\n[%d] %.*s\n", ++step_, static_cast<int>(title.size()), title.data());
  }
  void Say(std::string_view text) {
    std::printf("    %.*s\n", static_cast<int>(text.size()), text.data());
  }
  // Runs `request`, prints what came back and checks the status against `expected`.
  // `expected` empty: the step writes no status (the field keeps the spaces it was given).
  bool Send(Request& request, std::optional<int> expected, std::string_view meaning = {});
  // SDOCA01's record: the module's code (10), its name (50), 21 bytes the module never reads.
  static std::string Module(std::string_view code, std::string_view name);
  // "MOD001 | General ledger", from the named fields of a SDOCA01 record.
  static std::string Fields(std::span<const std::uint8_t> record,
                            std::initializer_list<std::pair<std::size_t, std::size_t>> fields);
  void ShowFile(const fs::path& file, std::string_view title);
  std::string Rel(const fs::path& p) const { return Shown(p, ctx_); }

  // Held by reference, so the context must outlive the demo, and its root and server flag must be
  // set before Run.
  Context& ctx_;
  int step_ = 0;
  // Counts steps whose answer was not the expected one, whether noticed by Send or by Run itself;
  // anything above 0 makes the command end with kExitRefused.
  int unexpected_ = 0;
};

std::string Demo::Module(std::string_view code, std::string_view name) {
  std::string record(81, ' ');
  // Each replace overwrites as many characters as it inserts, so the record stays 81 bytes long
  // and the rest of each field stays blank. Offsets count from 0 here: 10 is the byte that the
  // printed text calls 11.
  record.replace(0, code.size(), code);
  record.replace(10, name.size(), name);
  return record;
}

std::string Demo::Fields(std::span<const std::uint8_t> record,
                         std::initializer_list<std::pair<std::size_t, std::size_t>> fields) {
  std::string out;
  for (const auto& [at, width] : fields) {
    if (!out.empty()) out += " | ";
    // Each pair is an offset from 0 and a width, and must lie inside the record, since subspan
    // does not check. The caller's order is the printed order: {10, 50} before {0, 10} puts the
    // name first.
    out += Cell(record.subspan(at, width));
  }
  return out;
}

bool Demo::Send(Request& request, std::optional<int> expected, std::string_view meaning) {
  // Clears what the previous request left in the status field. Without this, a routine that writes
  // no status would seem to repeat the last answer.
  request.ResetStatus();
  const int returned = request.Run();
  const auto status = request.status();
  std::string line = "-> status ";
  if (status) {
    line += Cell(request.status_field()) + ": " + StatusWords(*status);
  } else {
    line += "not written (the field keeps the spaces it was given)";
  }
  Say(line);
  // The meaning may span several lines, each of which gets its own indent; when it is empty the
  // loop prints nothing.
  std::istringstream lines{std::string(meaning)};
  for (std::string text; std::getline(lines, text);) Say("   " + text);
  // Two empty optionals compare equal, so a step that expects no status passes exactly when none
  // was written; a written 0 would not match it.
  bool ok = status == expected;
  if (!ok) {
    Say("   (unexpected: this step should have " +
        (expected ? "answered " + StatusWords(*expected) : std::string("written no status")) +
        ")");
  }
  // A non-zero return spoils the step even when the status matched. The count below still rises by
  // one at most for each request.
  if (returned != 0) {
    Say("   (the routine returned " + std::to_string(returned) +
        ": the audit trail could not store the request's record)");
    ok = false;
  }
  if (!ok) ++unexpected_;
  return ok;
}

// The path only appears in the heading; the lines themselves come from ReadErrorLog.
void Demo::ShowFile(const fs::path& file, std::string_view title) {
  Say(std::string(title) + " (" + Rel(file) + "):");
  std::vector<std::string> lines;
  std::string error;
  if (!ReadErrorLog(lines, error)) {
    Say("   (" + error + ")");
    return;
  }
  for (const std::string& line : lines) Say("  " + line);
}

int Demo::Run() {
  std::printf(
      "A first session with the documentation module, in %s.\n"
      "Every step below is one request of a routine of the module, made as a program of the\n"
      "suite makes it: the common area, an operation, a record and key buffers, a status field.\n",
      ctx_.root.string().c_str());

  // One Request object serves all the SDOCA01 steps, so each step sets the operation, and the key
  // number or record it depends on, before it sends.
  const access::Member& a01 = *access::FindMember("SDOCA01");
  Request r01(a01);
  const fs::path a01_file = ctx_.root / "QORN" / "SISTEMAS" / "SDOCA01.DAT";

  Step("Insert the module MOD001 \"General ledger\" through SDOCA01.");
  Say("SDOCA01 serves the file of documentation modules, \\QORN\\SISTEMAS\\SDOCA01.DAT: records");
  Say("of 81 bytes, the module's code in bytes 1-10 (key 0), its name in bytes 11-60 (key 1).");
  Say("The file does not exist yet: the routine probes for it, has the creation routine");
  Say("SDOCR01 make it, and opens it.");
  // Operations used in this script: 1 closes, 2 inserts, 5 gets equal, 6 gets next and 12 gets
  // first.
  r01.SetOperation(2);
  (void)r01.SetRecord(Module("MOD001", "General ledger"));
  Send(r01, 0);
  // On a server there is no file below the root to look for, so the existence test is for folders
  // only.
  if (ctx_.server) {
    Say("   The file is there now, a table on the server: \\QORN\\SISTEMAS\\SDOCA01.DAT");
  } else {
    Say(fs::exists(a01_file)
            ? "   The file is there now: " + Rel(a01_file)
            : "   (the file did not appear where expected: " + Rel(a01_file) + ")");
  }

  Step("Insert three more modules. The file is open now, so these go straight in.");
  // With MOD001 this makes four records, a number that the walk by key 1 further down relies on.
  const std::pair<std::string_view, std::string_view> modules[] = {
      {"MOD002", "Payroll"}, {"MOD003", "Accounts receivable"}, {"MOD004", "Inventory"}};
  for (const auto& [code, name] : modules) {
    Say("insert " + std::string(code) + " \"" + std::string(name) + "\"");
    r01.SetOperation(2);
    (void)r01.SetRecord(Module(code, name));
    Send(r01, 0);
  }

  Step("Read MOD003 by key 0 (get equal): the record itself carries the key.");
  r01.SetOperation(5);
  r01.SetKeyNumber(0);
  (void)r01.SetRecord(Module("MOD003", ""));
  // The fields are shown only after the expected answer; otherwise the buffer could still hold the
  // request's own data. The name was sent blank, so the one printed here comes from the file.
  if (Send(r01, 0)) Say("   read back: " + Fields(r01.record(), {{0, 10}, {10, 50}}));

  Step("Read \"Payroll\" by key 1 (get equal, key number 1): the key 1 buffer carries it.");
  r01.SetOperation(5);
  r01.SetKeyNumber(1);
  (void)r01.SetKey1(std::string_view("Payroll"));
  if (Send(r01, 0)) Say("   read back: " + Fields(r01.record(), {{0, 10}, {10, 50}}));

  Step("Walk the file by key 1, names in order: get first, then get next to the end.");
  r01.SetOperation(12);
  r01.SetKeyNumber(1);
  if (Send(r01, 0)) {
    Say("   " + Fields(r01.record(), {{10, 50}, {0, 10}}));
    // Get first returned "Accounts receivable"; rounds 0 to 2 bring "General ledger", "Inventory"
    // and "Payroll", and round 3 must answer 9. The limit of 10 is never reached, because round 3
    // always leaves the loop.
    for (int i = 0; i < 10; ++i) {
      r01.SetOperation(6);
      r01.SetKeyNumber(1);
      const bool last = i == 3;
      if (!Send(r01, last ? 9 : 0, last ? "Past the last record: the end of the file." : "")) break;
      if (last) break;
      Say("   " + Fields(r01.record(), {{10, 50}, {0, 10}}));
    }
  }

  // Has to stay after the walk: a fifth record in SDOCA01 would move the end of the file one round
  // later than the loop expects.
  Step("Insert a second MOD001 into SDOCA01, then a duplicate into SDOCA17.");
  Say("Both keys of SDOCA01 allow duplicates: a second MOD001 is stored beside the first.");
  r01.SetOperation(2);
  (void)r01.SetRecord(Module("MOD001", "General ledger, archive"));
  Send(r01, 0);
  const access::Member& a17 = *access::FindMember("SDOCA17");
  Request r17(a17);
  Say("SDOCA17 documents the options of programs; its key 0 (bytes 1-15) is unique.");
  auto option = [](std::string_view program, std::string_view module, std::string_view opt,
                   std::string_view name) {
    // Fields start at offsets 0, 20, 30 and 50. Both inserts below give the same program, so their
    // first 15 bytes agree, GLPOST and nine blanks, although the option and its name differ.
    std::string record(171, ' ');
    record.replace(0, program.size(), program);
    record.replace(20, module.size(), module);
    record.replace(30, opt.size(), opt);
    record.replace(50, name.size(), name);
    return record;
  };
  Say("insert GLPOST / MOD001 / POST \"Post the journal\" (its file is created first)");
  r17.SetOperation(2);
  (void)r17.SetRecord(option("GLPOST", "MOD001", "POST", "Post the journal"));
  Send(r17, 0);
  Say("insert GLPOST again, with another option: the same first 15 bytes");
  r17.SetOperation(2);
  (void)r17.SetRecord(option("GLPOST", "MOD001", "UNPOST", "Reverse a posting"));
  Send(r17, 5, "Refused: SDOCA17's key 0 allows no duplicates; nothing was stored.");

  Step("Close SDOCA01's file (operation 1), then read MOD002: the read opens it again.");
  r01.SetOperation(1);
  // nullopt is the expected answer here: any status written by the close, even 0, would count as
  // unexpected.
  Send(r01, std::nullopt, "Closed: a close that succeeds leaves the status as it was.");
  r01.SetOperation(5);
  r01.SetKeyNumber(0);
  (void)r01.SetRecord(Module("MOD002", ""));
  if (Send(r01, 0, "The file was found and opened again; nothing was created.")) {
    Say("   read back: " + Fields(r01.record(), {{0, 10}, {10, 50}}));
  }

  Step("Ask SDOCA01 for key 2, which its file does not have.");
  Say("Statuses other than 0, 3, 4, 5, 9 and 84 are reported to the suite's error routine.");
  r01.SetOperation(5);
  // The file has keys 0 and 1 only. Status 6 is not among the exempt ones listed above, so this
  // step also gives the error log at the end something to show.
  r01.SetKeyNumber(2);
  Send(r01, 6, "Reported: see the error log below.");

  const access::Member* a04 = access::FindMember("SDOCA04");
  // Both catalogue steps are skipped when the routine is absent or has a fixed path; the step
  // numbers still run on without a gap, as Step counts them itself.
  if (a04 != nullptr && a04->kind != access::Kind::kStandard) {
    Step("SDOCA04 finds its file through the catalogue: first without an entry.");
    Request r04(*a04);
    r04.SetOperation(2);
    // The record is as long as the record length of 140 entered in the catalogue below; a change
    // to one needs the same change to the other.
    std::string record(140, ' ');
    record.replace(0, 6, "GLPOST");
    record.replace(35, 7, "JOURNAL");
    (void)r04.SetRecord(record);
    // Status 4 depends on the fresh root, where no earlier run can have left an entry for SDOCA04.
    Send(r04, 4,
         "No catalogue entry \"SDOCA04\": the routine opened no file, and noted the\n"
         "missing entry in the error log.");

    Step("Set SDOCA04's catalogue entry, then insert again.");
    CatalogRow row{"SDOCA04", "\\QORN\\SISTEMAS\\SDOCA04.DAT", "", 140, 1024};
    // Calls the catalogue directly and so bypasses the checks of 'sdoc catalog set'. The row has
    // to meet them by itself: 140 is within the 1016 bytes that a page of 1024 allows.
    const int st = CatalogSet(row);
    Say("sdoc catalog set SDOCA04 --path '" + row.path1 + "' --record-length 140 --page-size 1024");
    if (st != 0) {
      Say("-> the catalogue refused: status " + StatusWords(st));
      // No request was sent, so Send could not count this failure. The insert and the read that
      // need the entry are left out.
      ++unexpected_;
    } else {
      Say("-> set, in " + Rel(CatalogFile()));
      r04.SetOperation(2);
      (void)r04.SetRecord(record);
      Send(r04, 0,
           "The routine read its entry, created the file at the entry's path, and inserted.");
      // No record is set for this read: it goes out with the buffer as the insert left it.
      r04.SetOperation(5);
      r04.SetKeyNumber(0);
      if (Send(r04, 0)) Say("   read back by key 0: " + Fields(r04.record(), {{0, 35}, {35, 35}}));
    }
  }

  Step("The audit trail: one record for every request above, also the refused ones.");
  Say("(the same as: sdoc --root " + ShellWord(ctx_.root.string()) + " audit)");
  // Read after the last request, so that the table covers the whole session; a request added below
  // this point would be missing from it.
  const AuditRead trail = ReadAuditTrail();
  if (!trail.ok) {
    Say("-> cannot read it: " + trail.error);
    ++unexpected_;
  } else {
    // The rendered table is split again so that Say can indent each line like the rest of the
    // output.
    std::istringstream table(AuditTable(trail, "", "", "").Render());
    for (std::string line; std::getline(table, line);) Say(line);
    Say("Get-next requests leave the routine's name blank in their audit record.");
  }

  Step("The error log: what the error routine was told.");
  ShowFile(ErrorLogFile(), "errors.log");

  std::printf("\nDone%s. Everything stays in %s:\n",
              unexpected_ == 0
                  ? ""
                  : (", with " + std::to_string(unexpected_) + " unexpected answers").c_str(),
              ctx_.root.string().c_str());
  std::error_code ec;
  std::vector<std::string> files;
  if (ctx_.server) {
    std::string error;
    // A failed listing is only mentioned and does not change the exit code, since the steps
    // themselves are already judged.
    if (!ListServerFiles(files, error)) Say("(" + error + ")");
  }
  // The iterator is constructed even for a server, where the root is only a text to show; passing
  // ec keeps that from throwing, and the server test then stops the loop before its first round.
  for (auto it = fs::recursive_directory_iterator(ctx_.root, ec);
       !ctx_.server && !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().string();
    // SQLite's companions of an open data file, and this process's own audit spool: they go
    // when the demo ends.
    if (name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-holders") ||
        name.ends_with("-combine") || name.ends_with(".spool")) {
      continue;
    }
    if (it->is_regular_file(ec)) files.push_back(Rel(it->path()));
  }
  // Directory iteration has no defined order, so sorting makes the list the same from run to run.
  // The note about the server tables is added afterwards to stay last.
  std::sort(files.begin(), files.end());
  if (ctx_.server) files.push_back("(and the tables sdoc_audit, sdoc_errors)");
  for (const std::string& f : files) Say(f);
  const std::string again = ShellWord(ctx_.root.string());
  std::printf(
      "Look again with:\n"
      "    sdoc --root %s list SDOCA01 --key 1\n"
      "    sdoc --root %s stat SDOCA17\n"
      "    sdoc --root %s call SDOCA01 get-equal --record MOD004\n",
      again.c_str(), again.c_str(), again.c_str());
  return unexpected_ == 0 ? kExitOk : kExitRefused;
}

}  // namespace

int RunDemo(Context& ctx) {
  int exit_code = kExitOk;
  if (!ExpectPositional(ctx, 0, "no words, only --root", exit_code)) return exit_code;
  std::error_code ec;
  const char* env_root = std::getenv("SDOC_ROOT");
  // --root wins over SDOC_ROOT, and getenv may return null, hence the fallback. The variable
  // counts only when it names a server: a folder named there is not used, and without --root the
  // demo makes a temporary one.
  const std::string server_root =
      ctx.args.Value("root") ? std::string(*ctx.args.Value("root"))
                             : std::string(env_root != nullptr ? env_root : "");
  if (ServerRootNamed(server_root)) {
    // A database server: the demo's files go into the schema the string names, which must
    // hold none yet.
    platform::SetEnvironment("SDOC_ROOT", server_root);
    // Only the form meant for display goes into the context; the full string, which may carry a
    // password, stays in the environment. The listing below takes no root, so the environment had
    // to be set first.
    ctx.root = ShownServerRoot(server_root);
    ctx.server = true;
    std::vector<std::string> files;
    std::string error;
    if (!ListServerFiles(files, error)) return Refused(ctx, error);
    if (!files.empty()) {
      return UsageError(ctx, "the schema of " + ctx.root.string() +
                                 " holds data files already; the demo wants a fresh one (name "
                                 "another schema with options='-csearch_path=NAME')");
    }
    Demo demo(ctx);
    return demo.Run();
  }
  if (const auto root = ctx.args.Value("root")) {
    // Made absolute so that the root no longer depends on the working directory, and normalized so
    // that messages show it without "." or ".." parts.
    ctx.root = fs::absolute(*root, ec).lexically_normal();
    if (ec) return UsageError(ctx, "cannot use '" + *root + "' as the folder: " + ec.message());
    // A path that does not exist yet passes, as does an empty folder. The directory test is needed
    // because is_empty is also true for a file of zero bytes.
    if (fs::exists(ctx.root, ec) &&
        (!fs::is_directory(ctx.root, ec) || !fs::is_empty(ctx.root, ec))) {
      return UsageError(ctx, ctx.root.string() +
                                 " is not an empty folder; the demo wants a fresh one (give a "
                                 "new or empty folder, or no --root for a temporary one)");
    }
    // An existing folder is no error for create_directories, so ec is set only when the folder
    // really cannot be made.
    fs::create_directories(ctx.root, ec);
    if (ec) return Refused(ctx, "cannot make " + ctx.root.string() + ": " + ec.message());
  } else {
    const auto folder = platform::MakeTemporaryFolder("sdoc-demo-");
    if (!folder) {
      return Refused(ctx, "cannot make a folder for the demo below " +
                              fs::temp_directory_path(ec).string() + "; give one with --root");
    }
    ctx.root = *folder;
  }
  // Must come before the demo runs: the requests name no root of their own, and the path shown in
  // messages has to be the one in the environment.
  platform::SetEnvironment("SDOC_ROOT", ctx.root.string());
  Demo demo(ctx);
  return demo.Run();
}

}  // namespace sdoc::tool
