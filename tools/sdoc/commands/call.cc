// sdoc call: one request through a routine of the module.
#include <cstdio>
#include <optional>
#include <vector>

#include "commands.h"
#include "platform/recman/status.h"
#include "request.h"
#include "show.h"
#include "suite_bridge.h"

namespace sdoc::tool {

namespace {

// The bytes of one buffer from its text or hex option: true with `bytes` unset when neither
// was given; false after a usage error.
bool BufferValue(const Context& ctx, std::string_view text_option, std::string_view hex_option,
                 std::string_view what, std::size_t width,
                 std::optional<std::vector<std::uint8_t>>& bytes, int& exit_code) {
  const auto text = ctx.args.Value(text_option);
  const auto hex = ctx.args.Value(hex_option);
  if (!text && !hex) return true;
  const std::string t(text_option), h(hex_option), w(what);
  if (width == 0) {
    exit_code = UsageError(ctx, "this routine has no " + w + " argument");
    return false;
  }
  if (text && hex) {
    exit_code = UsageError(ctx, "give --" + t + " or --" + h + ", not both");
    return false;
  }
  if (hex) {
    bytes = ParseHex(*hex);
    if (!bytes) {
      exit_code = UsageError(
          ctx,
          "--" + h + " wants pairs of hex digits (e.g. 4d4f4430 or '4d 4f'), got '" + *hex + "'");
      return false;
    }
  } else {
    bytes = TypedText(*text);
    if (!bytes) {
      exit_code = UsageError(ctx, "--" + t +
                                      " holds a character that the suite's Latin-1 text cannot "
                                      "hold; give the bytes with --" +
                                      h);
      return false;
    }
  }
  if (bytes->size() > width) {
    exit_code =
        UsageError(ctx, "the " + w + " is " + std::to_string(width) +
                            " bytes wide; the value given has " + std::to_string(bytes->size()));
    return false;
  }
  return true;
}

void PrintField(std::string_view label, std::span<const std::uint8_t> bytes) {
  std::printf("%-13.*s %s\n", static_cast<int>(label.size()), label.data(), Quoted(bytes).c_str());
}

// A word on stderr where a status has a cause the output does not show.
void PrintHint(const Context& ctx, const Request& request, int open_mode) {
  const access::Member& member = request.member();
  const std::optional<int> status = request.status();
  const std::string name(member.name);
  const std::string who = Speaker(ctx);
  CatalogRow row;
  if (const auto open = request.refused_open()) {
    // The routine's own Open was refused: nothing was performed, and the status argument
    // (blank, or what the catalogue lookup left there) does not tell it.
    std::fprintf(stderr,
                 "%s: note: %s did not perform the request: its file could not be opened, "
                 "status %s, reported to the error log (%s) under operation 0 (open); the "
                 "status argument holds no answer of the request\n",
                 who.c_str(), name.c_str(), StatusWords(*open).c_str(),
                 Shown(ErrorLogFile(), ctx).c_str());
    const std::string advice = StatusAdvice(*open, name, "");
    if (!advice.empty()) std::fprintf(stderr, "%s\n", advice.c_str());
  } else if (status == 4 && member.kind != access::Kind::kStandard && CatalogFind(name, row) == 4) {
    std::fprintf(stderr,
                 "%s: note: the catalogue has no entry %s, so the routine opened no file; "
                 "see 'sdoc catalog set --help'\n",
                 who.c_str(), name.c_str());
  } else if (status == 84 || status == 85) {
#ifdef _WIN32
    // No list of who has a file open is kept here: 'sdoc stat --locks' cannot tell.
    std::fprintf(stderr, "%s: note: another program holds %s\n", who.c_str(),
                 status == 84 ? "the record locked" : "the file");
#else
    std::fprintf(stderr,
                 "%s: note: another program holds %s; 'sdoc stat %s --locks' shows "
                 "which\n",
                 who.c_str(), status == 84 ? "the record locked" : "the file", name.c_str());
#endif
  } else if (status == 3) {
    std::fprintf(stderr, "%s: note: the routine's file is not open: it is missing%s\n",
                 who.c_str(),
                 name == "SDOCA23" ? ", and the module never creates SDOCA23's file"
                 : open_mode != 0  ? ", and only a request with open mode 0 creates it"
                                   : "");
  }
}

}  // namespace

int RunCall(Context& ctx) {
  int exit_code = kExitOk;
  if (ctx.args.positional.size() == 1) {
    return UsageError(ctx, "missing OPERATION after " + ctx.args.positional[0] +
                               " (a number, or a name such as get-first)");
  }
  if (!ExpectPositional(ctx, 2, "ROUTINE and OPERATION", exit_code)) return exit_code;
  const access::Member* member = RoutineOrUsage(ctx, ctx.args.positional[0], exit_code);
  if (member == nullptr) return exit_code;
  const auto operation = ParseOperation(ctx.args.positional[1]);
  if (!operation) {
    std::string names;
    for (const OperationName& op : OperationNames()) names += " " + std::string(op.name);
    return UsageError(ctx, "'" + ctx.args.positional[1] +
                               "' is not an operation: give a number 0..99999 or one of" + names);
  }
  Request request(*member);
  request.SetOperation(*operation);
  int key_number = 0;
  if (const auto v = ctx.args.Value("key-number")) {
    const auto n = ParseInteger(*v, 0, 9999);
    if (!n) return UsageError(ctx, "--key-number wants a number 0..9999, got '" + *v + "'");
    key_number = static_cast<int>(*n);
  }
  request.SetKeyNumber(key_number);
  int open_mode = 0;
  if (const auto v = ctx.args.Value("open-mode")) {
    const auto n = ParseInteger(*v, -999, 999);
    if (!n) return UsageError(ctx, "--open-mode wants a number -999..999, got '" + *v + "'");
    open_mode = static_cast<int>(*n);
  }
  request.SetOpenMode(open_mode);

  std::optional<std::vector<std::uint8_t>> record, key1, key2;
  if (!BufferValue(ctx, "record", "record-hex", "record", member->record_width, record,
                   exit_code) ||
      !BufferValue(ctx, "key1", "key1-hex", "key 1 buffer", member->key1_width, key1, exit_code) ||
      !BufferValue(ctx, "key2", "key2-hex", "key 2 buffer", member->key2_width, key2, exit_code)) {
    return exit_code;
  }
  // The widths were checked above, so these fit.
  if (record) (void)request.SetRecord(*record);
  if (key1) (void)request.SetKey1(*key1);
  if (key2) (void)request.SetKey2(*key2);

  const std::string label = OperationLabel(*operation);
  if (ctx.json) {
    // One object on one line: a session's answers are one line each.
    const int returned = request.Run();
    const auto status = request.status();
    const int exit =
        status == 0 && returned == 0 && !request.refused_open() ? kExitOk : kExitRefused;
    const recman::status::Described* described =
        status ? recman::status::Describe(*status) : nullptr;
    const std::string_view meaning = described != nullptr ? described->meaning : "";
    auto field = [](std::string_view name, std::span<const std::uint8_t> bytes) {
      return ", " + JsonText(name) + ": " + JsonString(bytes) + ", " +
             JsonText(std::string(name) + "_hex") + ": " + JsonText(Hex(bytes));
    };
    std::string out =
        "{\"routine\": " + JsonText(member->name) +
        ", \"operation\": " + std::to_string(*operation) +
        ", \"operation_name\": " + JsonText(label) +
        ", \"key_number\": " + std::to_string(key_number) +
        ", \"open_mode\": " + std::to_string(open_mode) +
        ", \"status\": " + JsonString(request.status_field()) +
        ", \"status_number\": " + (status ? std::to_string(*status) : "null") +
        ", \"status_name\": " + (status ? JsonText(StatusMeaningText(*status)) : "null") +
        ", \"status_meaning\": " + (meaning.empty() ? "null" : JsonText(meaning)) +
        ", \"refused_open_status\": " +
        (request.refused_open() ? std::to_string(*request.refused_open()) : "null") +
        field("record", request.record());
    if (member->key1_width > 0) out += field("key1", request.key1());
    if (member->key2_width > 0) out += field("key2", request.key2());
    out += ", \"return_value\": " + std::to_string(returned) +
           ", \"exit_code\": " + std::to_string(exit) + "}\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    PrintHint(ctx, request, open_mode);
    return exit;
  }
  std::printf("%s, operation %d%s, key number %d, open mode %d\n",
              std::string(member->name).c_str(), *operation,
              label.empty() ? "" : (" (" + label + ")").c_str(), key_number, open_mode);
  std::fflush(stdout);
  const int returned = request.Run();
  const auto status = request.status();
  std::printf("%-13s %s", "status", Quoted(request.status_field()).c_str());
  if (const auto open = request.refused_open()) {
    std::printf(" (not an answer: the request was not performed, its open answered %s)",
                StatusWords(*open).c_str());
  } else if (status) {
    std::printf(" = %s", StatusWords(*status).c_str());
  }
  std::printf("\n");
  PrintField("record", request.record());
  if (member->key1_width > 0) PrintField("key 1", request.key1());
  if (member->key2_width > 0) PrintField("key 2", request.key2());
  PrintField("operation", request.operation_field());
  PrintField("key number", request.key_number_field());
  PrintField("open mode", request.open_mode_field());
  std::printf("%-13s %d%s\n", "return value", returned,
              returned == 0 ? "" : " (the audit trail could not store the record)");
  std::fflush(stdout);
  PrintHint(ctx, request, open_mode);
  return status == 0 && returned == 0 && !request.refused_open() ? kExitOk : kExitRefused;
}

std::vector<OptionDef> CallOptions() {
  return {{"record", true},     {"record-hex", true}, {"key1", true},
          {"key1-hex", true},   {"key2", true},       {"key2-hex", true},
          {"key-number", true}, {"open-mode", true},  {"json", false}};
}

}  // namespace sdoc::tool
