#include "request.h"

#include <algorithm>
#include <array>

#include "args.h"
#include "interface/common_area.h"
#include "interface/fields.h"
#include "interface/file_request.h"
#include "outside/registry.h"
#include "platform/suite/routines.h"
#include "show.h"

namespace sdoc::tool {

namespace {

constexpr std::array<OperationName, 19> kOperationNames = {{
    {"open", 0},           {"close", 1},
    {"insert", 2},         {"update", 3},
    {"delete", 4},         {"get-equal", 5},
    {"get-next", 6},       {"get-previous", 7},
    {"get-greater", 8},    {"get-greater-or-equal", 9},
    {"get-less", 10},      {"get-less-or-equal", 11},
    {"get-first", 12},     {"get-last", 13},
    {"stat", 15},          {"step-next", 24},
    {"step-first", 33},    {"step-last", 34},
    {"step-previous", 35},
}};

bool Fill(std::vector<std::uint8_t>& field, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > field.size()) return false;
  std::fill(field.begin(), field.end(), ' ');
  std::copy(bytes.begin(), bytes.end(), field.begin());
  return true;
}

bool FillText(std::vector<std::uint8_t>& field, std::string_view text) {
  const auto bytes = TypedText(text);
  return bytes && Fill(field, *bytes);
}

}  // namespace

std::span<const OperationName> OperationNames() { return kOperationNames; }

std::optional<int> ParseOperation(std::string_view text) {
  if (const auto n = ParseInteger(text, 0, 99999)) return static_cast<int>(*n);
  for (const OperationName& op : kOperationNames) {
    if (op.name == text) return op.number;
  }
  return std::nullopt;
}

std::string OperationLabel(int number) {
  const int base = number >= 100 && number < 500 ? number % 100 : number;
  for (const OperationName& op : kOperationNames) {
    if (op.number == base) {
      return base == number
                 ? std::string(op.name)
                 : std::string(op.name) + " with lock bias " + std::to_string(number - base);
    }
  }
  return {};
}

Request::Request(const access::Member& member)
    : member_(&member),
      common_(kCommonAreaSize, ' '),
      record_(member.record_width, ' '),
      key1_(member.key1_width, ' '),
      key2_(member.key2_width, ' ') {
  SetOperation(0);
  SetKeyNumber(0);
  SetOpenMode(0);
  ResetStatus();
}

bool Request::SetRecord(std::span<const std::uint8_t> bytes) { return Fill(record_, bytes); }
bool Request::SetRecord(std::string_view text) { return FillText(record_, text); }
bool Request::SetKey1(std::span<const std::uint8_t> bytes) { return Fill(key1_, bytes); }
bool Request::SetKey1(std::string_view text) { return FillText(key1_, text); }
bool Request::SetKey2(std::span<const std::uint8_t> bytes) { return Fill(key2_, bytes); }

void Request::SetOperation(int number) {
  WriteDigits(operation_, static_cast<std::uint32_t>(number));
}
void Request::SetKeyNumber(int number) {
  WriteDigits(key_number_, static_cast<std::uint32_t>(number));
}
void Request::SetOpenMode(int mode) { WriteSignedDigits(open_mode_, mode); }
void Request::ResetStatus() { std::fill(status_.begin(), status_.end(), ' '); }

namespace {

// The reports of the request under way, seen on their way to the built-in error routine.
std::optional<int>* refused_open_seen = nullptr;

int ObservedFerrmsg(void* const args[], int count) {
  if (refused_open_seen != nullptr && args != nullptr && count >= 4 && args[2] != nullptr &&
      args[3] != nullptr) {
    const auto* op = static_cast<const std::uint8_t*>(args[2]);
    const auto* st = static_cast<const std::uint8_t*>(args[3]);
    if ((op[0] | op[1] << 8) == 0) {
      *refused_open_seen = static_cast<std::int16_t>(st[0] | st[1] << 8);
    }
  }
  return platform::Ferrmsg(args, count);
}

}  // namespace

int Request::Run() {
  refused_open_.reset();
  refused_open_seen = &refused_open_;
  outside::Bind(outside::Name::kFerrmsg, ObservedFerrmsg, nullptr);
  const int returned = RunUnobserved();
  outside::Bind(outside::Name::kFerrmsg, nullptr, nullptr);
  refused_open_seen = nullptr;
  return returned;
}

int Request::RunUnobserved() {
  FileRequest request{
      .common = common_,
      .operation = OperationField(operation_),
      .record = record_,
      .key1 = key1_,
      .key2 = key2_,
      .status = StatusField(status_),
      .key_number = KeyNumberField(key_number_),
      .open_mode = OpenModeField(open_mode_),
  };
  return access::RunRequest(*member_, request);
}

std::optional<int> Request::status() const {
  const auto v = ReadDigits(status_);
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

}  // namespace sdoc::tool
