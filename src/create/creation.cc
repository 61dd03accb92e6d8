#include "create/creation.h"

#include <array>
#include <cstdint>

#include "create/file_definitions.h"
#include "interface/common_area.h"
#include "outside/audit_record.h"
#include "outside/routines.h"

namespace sdoc::create {

namespace {

constexpr std::int16_t kCreateOperation = 14;
// Keep a file that is there: the record manager answers 59 instead of replacing it.
constexpr std::int16_t kKeepExisting = -1;
constexpr std::int16_t kStatusFileExists = 59;

// Everything one call uses. It lives on the caller's stack, one per call: the routine keeps
// nothing from one call to the next, so two file-access routines that create their files on
// two threads at once never share a byte of it, and a cancel has nothing to reset.
struct State {
  std::array<std::uint8_t, kCreationBufferSize> buffer{};
  std::array<std::uint8_t, 2> data_length{};
  std::array<std::uint8_t, kPositionBlockSize> position{};
  std::array<std::uint8_t, 2> operation{};
  std::array<std::uint8_t, 2> key_number{};
  std::array<std::uint8_t, 2> status{};
  std::array<std::uint8_t, kAuditRecordSize> audit{};
  std::array<std::uint8_t, kAuditKeySize> audit_key{};
  std::array<std::uint8_t, kOperationWidth> audit_operation{};
  std::array<std::uint8_t, kStatusWidth> audit_status{'0', '0', '0', '0', '0', '0', '0'};
  std::array<std::uint8_t, kKeyNumberWidth> audit_key_number{};
  std::array<std::uint8_t, kOpenModeWidth> audit_open_mode{};

  State() {
    WriteWord(operation, kCreateOperation);
    WriteWord(key_number, kKeepExisting);
  }
};

}  // namespace

int RunCreation(const CreationRequest& r) {
  State s;
  outside::PrepareAudit(s.audit, r.common, "Sdocr01", {});
  WriteText(r.result, "00");
  if (const FileDefinition* def = FindFileDefinition(r.file_name)) {
    const std::size_t length = BuildCreationBuffer(*def, r.record_length, r.page_size, s.buffer);
    WriteWord(s.data_length, static_cast<std::int16_t>(length));
    const std::int16_t status = outside::Btrv(
        {s.operation, s.status, s.position, s.buffer, s.data_length, r.path, s.key_number},
        outside::BtrvText(Field(r.common, common::kBtrvTrailingText).data(), 15),
        Word(Field(r.common, common::kBtrvTrailingWord).data(), 2));
    if (status != 0 && status != kStatusFileExists) {
      (void)outside::Ferrmsg(r.common, r.file_name, s.operation, s.status);
      outside::Cancel(outside::Name::kFerrmsg);
      WriteText(r.result, "09");
    }
  }
  return outside::FinishAudit(s.audit, s.audit_key, r.common, s.audit_operation, s.audit_status,
                              s.audit_key_number, s.audit_open_mode);
}

int CreationRoutine(void* const args[], int count) {
  if (args == nullptr || count != 7) return -1;
  for (int i = 0; i < 7; ++i) {
    if (args[i] == nullptr) return -1;
  }
  auto p = [&](int i) { return static_cast<std::uint8_t*>(args[i]); };
  return RunCreation({Bytes(p(0), kCommonAreaSize), NameField(p(1), kNameWidth),
                      NameField(p(2), kNameWidth), PathField(p(3), kPathWidth), Word(p(4), 2),
                      Word(p(5), 2), ResultField(p(6), kResultWidth)});
}

void CancelCreation() {}

}  // namespace sdoc::create
