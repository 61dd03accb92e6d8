#include "outside/routines.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace sdoc::outside {

namespace {

template <typename T>
void* Arg(T* p) {
  return static_cast<void*>(p);
}

std::int16_t BtrvCall(const BtrvArgs& a, BtrvText* text, Word* word) {
  const auto length = static_cast<std::uint16_t>(ReadWord(a.data_length));
  if (length > a.data.size()) {
    WriteWord(a.status, kStatusDataBufferShort);
    return kStatusDataBufferShort;
  }
  // The record manager takes a key's width from the file, not from the buffer: a file whose
  // key is wider than the caller's key argument (a file defined outside the module, or one
  // replaced by the host) would have it read and written past the argument. So it is never
  // lent the caller's buffer but a loan at least as wide as any key, holding the caller's
  // bytes padded with spaces (an Open or Create reads its path from it the same way); what it
  // leaves there comes back within the caller's width.
  // A buffer wider than the loan can hold (no argument of the module is) is wider than any
  // key, and is lent as it is.
  std::array<std::uint8_t, kKeyLoanCapacity> loan;
  const bool lend = a.key.size() <= loan.size();
  if (lend) {
    std::fill_n(loan.begin(), std::max(a.key.size(), kKeyLoanWidth), ' ');
    std::copy(a.key.begin(), a.key.end(), loan.begin());
  }
  void* args[9] = {Arg(a.operation.data()),
                   Arg(a.status.data()),
                   Arg(a.position.data()),
                   Arg(a.data.data()),
                   Arg(a.data_length.data()),
                   Arg(lend ? loan.data() : a.key.data()),
                   Arg(a.key_number.data()),
                   nullptr,
                   nullptr};
  int count = 7;
  if (text != nullptr) {
    args[7] = Arg(text->data());
    args[8] = Arg(word->data());
    count = 9;
  }
  if (!Call(Name::kBtrv, args, count).found) {
    WriteWord(a.status, kStatusManagerInactive);
  }
  // When the record is also the key buffer, the bytes that the record manager placed in it as
  // data are the record's: the key it returns goes only where no data went (all of it after a
  // key-only get, which places none).
  if (lend) {
    std::size_t from = 0;
    if (a.key.data() == a.data.data()) {
      from =
          std::min<std::size_t>(static_cast<std::uint16_t>(ReadWord(a.data_length)), a.key.size());
    }
    std::copy(loan.begin() + static_cast<std::ptrdiff_t>(from),
              loan.begin() + static_cast<std::ptrdiff_t>(a.key.size()),
              a.key.begin() + static_cast<std::ptrdiff_t>(from));
  }
  return ReadWord(a.status);
}

}  // namespace

std::int16_t Btrv(const BtrvArgs& a) { return BtrvCall(a, nullptr, nullptr); }

std::int16_t Btrv(const BtrvArgs& a, BtrvText text, Word word) { return BtrvCall(a, &text, &word); }

int Ferrmsg(Bytes common, NameField name, Word operation, Word status) {
  void* args[] = {Arg(common.data()), Arg(name.data()), Arg(operation.data()), Arg(status.data())};
  const CallResult r = Call(Name::kFerrmsg, args, 4);
  return r.found ? r.value : 0;
}

void Fprobe(PathField path, ResultField result) {
  void* args[] = {Arg(path.data()), Arg(result.data())};
  if (!Call(Name::kFprobe, args, 2).found) WriteText(result, "35");
}

void Audprep(Bytes common, AuditRecord record) {
  void* args[] = {Arg(common.data()), Arg(record.data())};
  (void)Call(Name::kAudprep, args, 2);
}

int Audfile(Bytes common, OperationField operation, AuditRecord record, AuditKey key,
            StatusField status, KeyNumberField key_number, OpenModeField open_mode) {
  void* args[] = {Arg(common.data()), Arg(operation.data()),  Arg(record.data()),   Arg(key.data()),
                  Arg(status.data()), Arg(key_number.data()), Arg(open_mode.data())};
  const CallResult r = Call(Name::kAudfile, args, 7);
  return r.found ? r.value : -1;
}

void Catfile(Bytes common, OperationField operation, CatalogEntry entry, StatusField status,
             KeyNumberField key_number, OpenModeField open_mode) {
  void* args[] = {Arg(common.data()), Arg(operation.data()),  Arg(entry.data()),
                  Arg(status.data()), Arg(key_number.data()), Arg(open_mode.data())};
  if (!Call(Name::kCatfile, args, 6).found) WriteDigits(status, 4);
}

void Pathmap(Bytes common, NameField name, PathField first, PathField second) {
  void* args[] = {Arg(common.data()), Arg(name.data()), Arg(first.data()), Arg(second.data())};
  (void)Call(Name::kPathmap, args, 4);
}

void Pathchk(Bytes common, NameField name, PathField path, Word record_length, Word page_size,
             ResultField result) {
  void* args[] = {Arg(common.data()),        Arg(name.data()),      Arg(path.data()),
                  Arg(record_length.data()), Arg(page_size.data()), Arg(result.data())};
  (void)Call(Name::kPathchk, args, 6);
}

int LoadLibrary(const char* file_name) {
  void* args[] = {const_cast<char*>(file_name)};
  const CallResult r = Call(Name::kLoadLibrary, args, 1);
  return r.found ? r.value : 0;
}

void UpperCase(Bytes field, Word length, Outcome outcome) {
  const std::int16_t n = ReadWord(length);
  if (n < 0 || static_cast<std::size_t>(n) > field.size()) {
    outcome[0] = '1';
    return;
  }
  void* args[] = {Arg(field.data()), Arg(length.data()), Arg(outcome.data())};
  if (!Call(Name::kUpperCase, args, 3).found) outcome[0] = '1';
}

void Clock(ClockField date, ClockField time) {
  void* args[] = {Arg(date.data()), Arg(time.data())};
  if (!Call(Name::kClock, args, 2).found) {
    WriteDigits(date, 0);
    WriteDigits(time, 0);
  }
}

void EndRun(int code) {
  int exit_code = code;
  void* args[] = {Arg(&exit_code)};
  (void)Call(Name::kEndRun, args, 1);
  std::fflush(nullptr);
  std::exit(code);
}

int Sdocr01(Bytes common, NameField creation_name, NameField file_name, PathField path,
            Word record_length, Word page_size, ResultField result) {
  void* args[] = {Arg(common.data()), Arg(creation_name.data()), Arg(file_name.data()),
                  Arg(path.data()),   Arg(record_length.data()), Arg(page_size.data()),
                  Arg(result.data())};
  const CallResult r = Call(Name::kSdocr01, args, 7);
  if (!r.found) {
    WriteText(result, "09");
    return -1;
  }
  return r.value;
}

}  // namespace sdoc::outside
