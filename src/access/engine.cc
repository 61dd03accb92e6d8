// The request engine of the 23 file-access routines: request path, open/create/close, the
// catalogue lookup of the extended form, its lock wait and its conflict re-read.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

#include "access/members.h"
#include "create/creation.h"
#include "interface/common_area.h"
#include "outside/audit_record.h"
#include "outside/routines.h"

namespace sdoc::access {

namespace {

using WordField = std::array<std::uint8_t, 2>;

constexpr std::int16_t kOpen = 0;
constexpr std::int16_t kClose = 1;
constexpr std::int16_t kInsert = 2;
constexpr std::int16_t kUpdate = 3;
constexpr std::int16_t kGetEqual = 5;
constexpr std::int16_t kGetPosition = 22;

constexpr std::int16_t kStatusFileNotOpen = 3;
constexpr std::int16_t kStatusFileNotFound = 12;
constexpr std::int16_t kStatusConflict = 80;
constexpr std::int16_t kStatusLocked = 84;

// A conflict re-read that keeps landing on another record, or an update that keeps meeting a
// change, gives up after this many re-reads and reports the conflict.
constexpr int kMaxRereads = 10;
constexpr std::size_t kConflictBufferSize = 4096;
constexpr std::size_t kTrailingSize = 17;  // CommonArea bytes 2059..2075

struct State {
  std::uint8_t open_flag = '0';
  std::array<std::uint8_t, kPositionBlockSize> position{};
  WordField operation{};
  WordField key_number{};
  WordField data_length{};
  WordField status{};
  // Operation constants.
  WordField open_operation{};
  WordField close_operation{};
  WordField insert_operation{};
  WordField get_equal_operation{};
  WordField get_position_operation{};
  std::array<std::uint8_t, kNameWidth> program_name{};
  std::array<std::uint8_t, kNameWidth> creation_name{};
  std::array<std::uint8_t, kPathWidth> path{};
  std::array<std::uint8_t, kPathWidth> open_key{};
  WordField record_length{};
  WordField page_size{};
  bool record_length_digits = true;  // the catalogue's record length was four digits
  std::array<std::uint8_t, kResultWidth> result{};
  std::array<std::uint8_t, kAuditRecordSize> audit{};
  std::array<std::uint8_t, kAuditKeySize> audit_key{};
  // Extended form.
  std::array<std::uint8_t, kCatalogEntrySize> entry{};
  std::array<std::uint8_t, kConflictBufferSize> conflict{};
  std::array<std::uint8_t, 4> library_handle{};
  std::array<std::uint8_t, 4> position_before{};
  std::array<std::uint8_t, 4> position_after{};
  WordField position_length{};
  WordField position_status{};
  // The trailing record-manager arguments of the last request, for the close of a cancel,
  // which has no common area of its own to take them from.
  std::array<std::uint8_t, kTrailingSize> last_trailing{};

  State() {
    WriteWord(open_operation, kOpen);
    WriteWord(close_operation, kClose);
    WriteWord(insert_operation, kInsert);
    WriteWord(get_equal_operation, kGetEqual);
    WriteWord(get_position_operation, kGetPosition);
  }
};

std::array<State, 23>& States() {
  static std::array<State, 23> states;
  return states;
}

// The module's own creation routine is the default of its outside name. Set from here, before
// the first request, so that nothing depends on static initialisers of a static library.
void EnsureModuleDefaults() {
  static const bool installed = [] {
    outside::SetDefault(outside::Name::kSdocr01, create::CreationRoutine, create::CancelCreation);
    return true;
  }();
  (void)installed;
}

std::optional<std::size_t> IndexOf(const Member& member) {
  const auto all = Members();
  // The entry points pass the table's own members: their place is their index.
  if (std::less_equal<const Member*>()(all.data(), &member) &&
      std::less<const Member*>()(&member, all.data() + all.size())) {
    return static_cast<std::size_t>(&member - all.data());
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].name == member.name) return i;
  }
  return std::nullopt;
}

void WriteStatus(StatusField field, std::int16_t status) {
  WriteDigits(field, static_cast<std::uint32_t>(status < 0 ? -status : status));
}

void Copy(ConstBytes from, Bytes to) {
  std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
}

outside::BtrvText TrailingText(std::span<std::uint8_t, kTrailingSize> t) {
  return outside::BtrvText(t.data() + 2, 15);
}
Word TrailingWord(std::span<std::uint8_t, kTrailingSize> t) { return Word(t.data(), 2); }

class Request {
 public:
  Request(const Member& m, State& s, const FileRequest& r) : m_(m), s_(s), r_(r) {}

  int Run() {
    outside::PrepareAudit(s_.audit, r_.common, m_.mixed_name, r_.operation);
    WriteText(s_.creation_name, m_.name);
    if (nine()) {
      Copy(r_.common.subspan(common::kBtrvTrailingWord.offset, kTrailingSize), s_.last_trailing);
    }
    if (TextEquals(r_.operation, "00001")) {
      Close();
    } else {
      Perform();
    }
    return outside::FinishAudit(s_.audit, s_.audit_key, r_.common, r_.operation, r_.status,
                                r_.key_number, r_.open_mode);
  }

 private:
  [[nodiscard]] bool nine() const { return m_.kind == Kind::kCatalogNine; }

  std::int16_t Btrv(Word operation, Bytes data, Word data_length, Bytes key, Word key_number,
                    Word status) {
    const outside::BtrvArgs a{operation, status, s_.position, data, data_length, key, key_number};
    if (!nine()) return outside::Btrv(a);
    return outside::Btrv(a,
                         outside::BtrvText(Field(r_.common, common::kBtrvTrailingText).data(), 15),
                         Word(Field(r_.common, common::kBtrvTrailingWord).data(), 2));
  }

  // One report through FERRMSG under the routine's own name, then its cancel.
  void Report(Word operation) {
    WriteText(s_.program_name, m_.name);
    (void)outside::Ferrmsg(r_.common, s_.program_name, operation, s_.status);
    outside::Cancel(outside::Name::kFerrmsg);
  }

  // The key buffer chosen by the key number argument; `record_is_key` tells whether it is
  // the record. The record manager reads the key from the record's start (its leading
  // key0_width bytes for key 0), but the buffer it is lent is the whole record: a caller's Open
  // through it reads its path from the record, which is wider than a path.
  Bytes ChooseKey(bool& record_is_key) {
    record_is_key = false;
    if (m_.form != Form::kSix && TextEquals(r_.key_number, "0001")) return r_.key1;
    if (m_.form == Form::kEight && TextEquals(r_.key_number, "0002")) return r_.key2;
    record_is_key = true;
    return r_.record;
  }

  void Perform() {
    int rereads = 0;
    for (;;) {
      if (s_.open_flag == '0' && !Open()) return;
      WriteWord(s_.operation, OperationWord(r_.operation));
      WriteWord(s_.key_number, KeyNumberWord(r_.key_number));
      bool record_is_key = false;
      const Bytes key = ChooseKey(record_is_key);
      // Every operation starts from the record length the file was opened with. The record
      // manager leaves the data length at what it placed (48 after a Stat, 4 after a Get
      // Position, 0 after a key-only get); passed on as it was, every later get would find its
      // buffer too short and answer 22 until the file is closed.
      s_.data_length = s_.record_length;
      const std::int16_t status =
          Btrv(s_.operation, r_.record, s_.data_length, key, s_.key_number, s_.status);
      WriteStatus(r_.status, status);
      switch (status) {
        case 0:
        case kStatusFileNotOpen:
        case 4:
        case 5:
        case 9:
          return;
        case kStatusLocked:
          if (nine()) continue;  // waits: repeated at once, for as long as it lasts
          return;
        default:
          break;
      }
      if (status == kStatusConflict && nine() && record_is_key &&
          ReadWord(s_.operation) == kUpdate) {
        if (rereads < kMaxRereads) {
          ++rereads;
          if (Reread(key)) continue;
        }
        WriteWord(s_.status, kStatusConflict);
        WriteStatus(r_.status, kStatusConflict);
      }
      Report(s_.operation);
      return;
    }
  }

  bool GetPosition(std::span<std::uint8_t, 4> into, Bytes key) {
    WriteWord(s_.position_length, static_cast<std::int16_t>(into.size()));
    return Btrv(s_.get_position_operation, into, s_.position_length, key, s_.key_number,
                s_.position_status) == 0;
  }

  // The conflict re-read: a Get Equal into the private buffer with the caller's record as key.
  // On a key with duplicates it may land on another record with the same value, so the update
  // is repeated only when the re-read answered 0 on the record that the update was aimed at.
  bool Reread(Bytes key) {
    const bool before = GetPosition(s_.position_before, key);
    const std::int16_t reread =
        Btrv(s_.get_equal_operation, s_.conflict, s_.data_length, key, s_.key_number, s_.status);
    const bool after = GetPosition(s_.position_after, key);
    return before && after && reread == 0 && s_.position_before == s_.position_after;
  }

  // Runs the open procedure; false when it ended the request.
  bool Open() {
    if (m_.kind == Kind::kStandard) {
      WriteText(s_.program_name, m_.name);
      WriteText(s_.path, m_.path);
      WriteWord(s_.page_size, static_cast<std::int16_t>(m_.page_size));
      WriteWord(s_.record_length, static_cast<std::int16_t>(m_.record_length));
    } else {
      WriteText(s_.program_name, m_.name);
      if (TextEquals(Field(r_.common, common::kEditionName), common::kEditionQorn2000)) {
        s_.program_name[7] = 'A';
      }
      Lookup();
      if (ReadWord(s_.status) != 0) return false;
      if (!RecordLengthFits()) {
        // The record manager would read and write past the caller's record.
        WriteWord(s_.status, outside::kStatusDataBufferShort);
        Report(s_.open_operation);
        WriteStatus(r_.status, outside::kStatusDataBufferShort);
        return false;
      }
    }
    std::copy(s_.path.begin(), s_.path.end(), s_.open_key.begin());
    s_.data_length = s_.record_length;
    if (ReadSignedDigits(r_.open_mode) == 0) {
      outside::Fprobe(s_.open_key, s_.result);
      if (!TextEquals(s_.result, "00") && !Create()) return false;
    }
    WriteWord(s_.key_number, OpenModeWord(r_.open_mode));
    const std::int16_t status =
        Btrv(s_.open_operation, r_.record, s_.data_length, s_.open_key, s_.key_number, s_.status);
    WriteWord(s_.key_number, 0);
    if (status == kStatusFileNotFound) return true;
    if (status == 0) {
      s_.open_flag = '1';
      return true;
    }
    // Reported once, under the Open's own number; the caller's operation is not performed and
    // its status argument keeps what the caller put there. The report is the one place where
    // the failure is told: a caller that must tell a refused open from success presets its
    // status to a value no request answers.
    Report(s_.open_operation);
    return false;
  }

  [[nodiscard]] bool RecordLengthFits() const {
    if (!s_.record_length_digits) return false;
    const auto length = static_cast<std::uint16_t>(ReadWord(s_.record_length));
    if (length > m_.record_width) return false;
    return length != 0 || AllSpaces(s_.path);
  }

  // The create procedure; false when the creation failed and the request ends.
  bool Create() {
    (void)outside::Sdocr01(r_.common, s_.creation_name, s_.program_name, s_.path, s_.record_length,
                           s_.page_size, s_.result);
    if (TextEquals(s_.result, "00")) {
      outside::Cancel(outside::Name::kSdocr01);
      return true;
    }
    WriteStatus(r_.status, kStatusFileNotOpen);
    return false;
  }

  void Close() {
    if (s_.open_flag == '1') {
      const std::int16_t status = Btrv(s_.close_operation, r_.record, s_.data_length, s_.open_key,
                                       s_.key_number, s_.status);
      if (status != 0) {
        Report(s_.close_operation);
        WriteStatus(r_.status, status);
      }
    }
    s_.open_flag = '0';
  }

  Bytes CommonField(AreaField f) { return Field(r_.common, f); }
  Word CommonWord(AreaField f) { return Word(Field(r_.common, f).data(), 2); }
  PathField EntryPath(std::size_t offset) { return PathField(s_.entry.data() + offset, 44); }

  // The catalogue lookup: path, record length and page size of the routine's entry. Leaves
  // the catalogue's status in the status word (0 found, 4 no entry); a catalogue failure ends
  // the run and does not return.
  void Lookup() {
    Copy(r_.operation, CommonField(common::kSavedOperation));
    Copy(r_.key_number, CommonField(common::kSavedKeyNumber));
    Copy(r_.open_mode, CommonField(common::kSavedOpenMode));
    const int handle = outside::LoadLibrary("corelibs-01.dll");
    std::memcpy(s_.library_handle.data(), &handle, s_.library_handle.size());
    const auto outcome = outside::Outcome(CommonField(common::kUpperCaseOutcome).data(), 1);
    WriteWord(CommonWord(common::kUpperCaseLength), 8);
    outside::UpperCase(s_.program_name, CommonWord(common::kUpperCaseLength), outcome);
    FillSpaces(s_.path);
    WriteWord(s_.record_length, 0);
    WriteWord(s_.page_size, 0);
    s_.record_length_digits = true;
    for (;;) {
      std::copy(s_.program_name.begin(), s_.program_name.end(), s_.entry.begin());
      CommonField(common::kLookupMarker)[0] = '0';
      Copy(r_.operation, CommonField(common::kLookupOperation));
      WriteText(r_.operation, "00005");
      WriteText(r_.key_number, "0000");
      WriteText(r_.open_mode, "00r");
      outside::Catfile(r_.common, r_.operation, s_.entry, r_.status, r_.key_number, r_.open_mode);
      Copy(CommonField(common::kLookupOperation), r_.operation);
      const auto status = ReadDigits(r_.status);
      WriteWord(s_.status, status && *status <= INT16_MAX ? static_cast<std::int16_t>(*status)
                                                          : std::int16_t{-1});
      if (TextEquals(r_.status, "0000004")) {
        NotFound();
        break;
      }
      if (TextEquals(r_.status, "0000084")) continue;
      if (!TextEquals(r_.status, "0000000")) CatalogFailure();
      WriteWord(CommonWord(common::kUpperCaseLength), 42);
      outside::UpperCase(EntryPath(8).first(42), CommonWord(common::kUpperCaseLength), outcome);
      outside::Pathmap(r_.common, s_.program_name, EntryPath(8), EntryPath(52));
      outside::Cancel(outside::Name::kPathmap);
      if (!(CommonField(common::kAudit122)[0] == '1' && AllSpaces(EntryPath(8)))) {
        std::copy_n(s_.entry.begin() + 8, kPathWidth, s_.path.begin());
        const auto length = ReadDigits(ConstBytes(s_.entry).subspan(166, 4));
        const auto page = ReadDigits(ConstBytes(s_.entry).subspan(170, 4));
        s_.record_length_digits = length.has_value();
        WriteWord(s_.record_length, static_cast<std::int16_t>(length.value_or(0)));
        WriteWord(s_.page_size, static_cast<std::int16_t>(page.value_or(0)));
      }
      break;
    }
    Copy(CommonField(common::kSavedOperation), r_.operation);
    Copy(CommonField(common::kSavedKeyNumber), r_.key_number);
    Copy(CommonField(common::kSavedOpenMode), r_.open_mode);
  }

  void NotFound() {
    const Bytes edition = CommonField(common::kEditionName);
    FillSpaces(edition);
    Copy(CommonField(common::kPathCheckSource), edition);
    outside::Pathchk(r_.common, s_.program_name, s_.path, s_.record_length, s_.page_size,
                     s_.result);
    FillSpaces(edition);
  }

  [[noreturn]] void CatalogFailure() {
    CommonField(common::kCatalogFailureFlag)[0] = 'S';
    WriteText(s_.program_name, "CATFILE ");
    const int code =
        outside::Ferrmsg(r_.common, s_.program_name, s_.get_equal_operation, s_.status);
    CommonField(common::kCatalogFailureFlag)[0] = 'N';
    // A report routine answering 0 must not make a fatal failure look like success.
    outside::EndRun(code == 0 ? 1 : code);
  }

  const Member& m_;
  State& s_;
  const FileRequest& r_;
};

bool Matches(const Member& m, const FileRequest& r) {
  if (r.common.size() != kCommonAreaSize || r.record.size() != m.record_width) return false;
  if (r.key1.size() != m.key1_width || r.key2.size() != m.key2_width) return false;
  if (m.form == Form::kSix) return r.key1.empty() && r.key2.empty();
  if (m.form == Form::kSeven) return r.key2.empty();
  return true;
}

}  // namespace

int RunRequest(const Member& member, const FileRequest& request) {
  EnsureModuleDefaults();
  const auto index = IndexOf(member);
  if (!index || !Matches(Members()[*index], request)) return -1;
  const Member& m = Members()[*index];
  return Request(m, States()[*index], request).Run();
}

void CancelMember(const Member& member) {
  EnsureModuleDefaults();
  const auto index = IndexOf(member);
  if (!index) return;
  const Member& m = Members()[*index];
  State& s = States()[*index];
  if (s.open_flag == '1') {
    // No handle and no lock outlives the cancel: close first, quietly.
    const outside::BtrvArgs a{s.close_operation, s.status,   s.position,  s.conflict,
                              s.data_length,     s.open_key, s.key_number};
    if (m.kind == Kind::kCatalogNine) {
      (void)outside::Btrv(a, TrailingText(s.last_trailing), TrailingWord(s.last_trailing));
    } else {
      (void)outside::Btrv(a);
    }
  }
  s = State();
}

}  // namespace sdoc::access
