#include "outside/audit_record.h"

#include <algorithm>
#include <array>

#include "interface/common_area.h"

namespace sdoc::outside {

namespace {

Bytes At(AuditRecord record, AreaField f) { return Bytes(record).subspan(f.offset, f.width); }

void CopyField(AuditRecord record, AreaField to, ConstBytes common, AreaField from) {
  const ConstBytes src = Field(common, from);
  std::copy(src.begin(), src.end(), At(record, to).begin());
}

ClockField ClockAt(AuditRecord record, AreaField f) {
  return ClockField(record.data() + f.offset, 8);
}

}  // namespace

void PrepareAudit(AuditRecord record, ConstBytes common, std::string_view identification,
                  ConstBytes operation) {
  // What does not change from call to call is made once: "0" in both end readings, the zeros,
  // the three counts at zero and spaces elsewhere. A call copies it whole (AUDPREP may have
  // changed any byte of the last record), then fills in its own fields.
  static const std::array<std::uint8_t, kAuditRecordSize> blank = [] {
    std::array<std::uint8_t, kAuditRecordSize> r;
    r.fill(' ');
    const AuditRecord b(r);
    WriteDigits(At(b, audit::kEndDate), 0);
    WriteDigits(At(b, audit::kEndTime), 0);
    WriteDigits(At(b, audit::kZeros), 0);
    WriteDigits(At(b, audit::kInsertCount), 0);
    WriteDigits(At(b, audit::kUpdateCount), 0);
    WriteDigits(At(b, audit::kDeleteCount), 0);
    return r;
  }();
  std::copy(blank.begin(), blank.end(), record.begin());
  CopyField(record, audit::kCommon250459, common, common::kAudit250459);
  CopyField(record, audit::kCommon165, common, common::kAudit165);
  Clock(ClockAt(record, audit::kBeginDate), ClockAt(record, audit::kBeginTime));
  CopyField(record, {audit::kCommon378.offset, 100}, common, common::kAudit378);
  CopyField(record, audit::kCommon24, common, common::kAudit24);
  if (operation.empty() || !TextEquals(operation, "00006")) {
    WriteText(At(record, audit::kIdentification), identification);
  }
  CopyField(record, audit::kCommon181, common, common::kAudit181);
  CopyField(record, audit::kCommon122, common, common::kAudit122);
  if (operation.empty()) return;
  if (TextEquals(operation, "00002")) WriteDigits(At(record, audit::kInsertCount), 1);
  if (TextEquals(operation, "00003")) WriteDigits(At(record, audit::kUpdateCount), 1);
  if (TextEquals(operation, "00004")) WriteDigits(At(record, audit::kDeleteCount), 1);
}

int FinishAudit(AuditRecord record, AuditKey key, Bytes common, OperationField operation,
                StatusField status, KeyNumberField key_number, OpenModeField open_mode) {
  Clock(ClockAt(record, audit::kEndDate), ClockAt(record, audit::kEndTime));
  Audprep(common, record);
  WriteDigits(operation, 2);
  WriteDigits(key_number, 0);
  WriteDigits(open_mode, 0);
  return Audfile(common, operation, record, key, status, key_number, open_mode);
}

}  // namespace sdoc::outside
