// The exported entry points: each binds one routine name to the engine with its member
// constants. Nothing thrown inside the module leaves through here.
#include <cstdint>
#include <string_view>

#include "access/members.h"
#include "create/creation.h"
#include "interface/common_area.h"
#include "interface/file_request.h"
#include "outside/registry.h"
#include "sdoc/sdoc.h"

namespace {

using sdoc::Bytes;
using sdoc::FileRequest;
using sdoc::access::Member;

// What an entry point answers when its arguments cannot be taken (a null pointer), or when
// something inside failed beyond a status.
constexpr int kRefused = -1;

struct Args {
  std::uint8_t* common;
  std::uint8_t* operation;
  std::uint8_t* record;
  std::uint8_t* key1;
  std::uint8_t* key2;
  std::uint8_t* status;
  std::uint8_t* key_number;
  std::uint8_t* open_mode;
};

int Run(std::string_view name, const Args& a) noexcept {
  try {
    const sdoc::outside::RoutineScope scope(name);
    const Member* m = sdoc::access::FindMember(name);
    if (m == nullptr) return kRefused;
    const bool has_key1 = m->form != sdoc::Form::kSix;
    const bool has_key2 = m->form == sdoc::Form::kEight;
    if (a.common == nullptr || a.operation == nullptr || a.record == nullptr ||
        a.status == nullptr || a.key_number == nullptr || a.open_mode == nullptr ||
        (has_key1 && a.key1 == nullptr) || (has_key2 && a.key2 == nullptr)) {
      return kRefused;
    }
    const FileRequest request{
        Bytes(a.common, sdoc::kCommonAreaSize),
        sdoc::OperationField(a.operation, sdoc::kOperationWidth),
        Bytes(a.record, m->record_width),
        has_key1 ? Bytes(a.key1, m->key1_width) : Bytes(),
        has_key2 ? Bytes(a.key2, m->key2_width) : Bytes(),
        sdoc::StatusField(a.status, sdoc::kStatusWidth),
        sdoc::KeyNumberField(a.key_number, sdoc::kKeyNumberWidth),
        sdoc::OpenModeField(a.open_mode, sdoc::kOpenModeWidth),
    };
    return sdoc::access::RunRequest(*m, request);
  } catch (...) {
    return kRefused;
  }
}

// Cancels a known routine now. Also runs from the end of a request, so it throws nothing.
void CancelNow(std::string_view name) noexcept {
  try {
    if (name == "SDOCR01") {
      sdoc::create::CancelCreation();
      return;
    }
    if (const Member* m = sdoc::access::FindMember(name)) sdoc::access::CancelMember(*m);
  } catch (...) {
  }
}

}  // namespace

extern "C" {

#define SDOC_DEFINE_SEVEN(name)                                                                   \
  SDOC_EXPORT int name(unsigned char* common, unsigned char* operation, unsigned char* record,    \
                       unsigned char* key1, unsigned char* status, unsigned char* key_number,     \
                       unsigned char* open_mode) {                                                \
    return Run(#name, {common, operation, record, key1, nullptr, status, key_number, open_mode}); \
  }
SDOC_DEFINE_SEVEN(SDOCA01)
SDOC_DEFINE_SEVEN(SDOCA02)
SDOC_DEFINE_SEVEN(SDOCA03)
SDOC_DEFINE_SEVEN(SDOCA04)
SDOC_DEFINE_SEVEN(SDOCA05)
SDOC_DEFINE_SEVEN(SDOCA06)
SDOC_DEFINE_SEVEN(SDOCA07)
SDOC_DEFINE_SEVEN(SDOCA08)
SDOC_DEFINE_SEVEN(SDOCA10)
SDOC_DEFINE_SEVEN(SDOCA11)
SDOC_DEFINE_SEVEN(SDOCA12)
SDOC_DEFINE_SEVEN(SDOCA13)
SDOC_DEFINE_SEVEN(SDOCA14)
SDOC_DEFINE_SEVEN(SDOCA15)
SDOC_DEFINE_SEVEN(SDOCA16)
SDOC_DEFINE_SEVEN(SDOCA17)
SDOC_DEFINE_SEVEN(SDOCA18)
SDOC_DEFINE_SEVEN(SDOCA20)
SDOC_DEFINE_SEVEN(SDOCA21)
SDOC_DEFINE_SEVEN(SDOCA22)
#undef SDOC_DEFINE_SEVEN

SDOC_EXPORT int SDOCA09(unsigned char* common, unsigned char* operation, unsigned char* record,
                        unsigned char* status, unsigned char* key_number,
                        unsigned char* open_mode) {
  return Run("SDOCA09",
             {common, operation, record, nullptr, nullptr, status, key_number, open_mode});
}

SDOC_EXPORT int SDOCA19(unsigned char* common, unsigned char* operation, unsigned char* record,
                        unsigned char* key1, unsigned char* key2, unsigned char* status,
                        unsigned char* key_number, unsigned char* open_mode) {
  return Run("SDOCA19", {common, operation, record, key1, key2, status, key_number, open_mode});
}

SDOC_EXPORT int SDOCA23(unsigned char* common, unsigned char* operation, unsigned char* record,
                        unsigned char* key1, unsigned char* key2, unsigned char* status,
                        unsigned char* key_number, unsigned char* open_mode) {
  return Run("SDOCA23", {common, operation, record, key1, key2, status, key_number, open_mode});
}

SDOC_EXPORT int SDOCR01(unsigned char* common, unsigned char* creation_name,
                        unsigned char* file_name, unsigned char* path, unsigned char* record_length,
                        unsigned char* page_size, unsigned char* result) {
  void* args[] = {common, creation_name, file_name, path, record_length, page_size, result};
  try {
    const sdoc::outside::RoutineScope scope("SDOCR01");
    return sdoc::create::CreationRoutine(args, 7);
  } catch (...) {
    return kRefused;
  }
}

SDOC_EXPORT int sdoc_cancel(const char* name) {
  if (name == nullptr) return -1;
  try {
    const std::string_view text(name);
    if (text != "SDOCR01" && sdoc::access::FindMember(text) == nullptr) return -1;
    // Asked from inside the routine's own request (its report routine): when it ends.
    if (!sdoc::outside::DeferCancel(text, &CancelNow)) CancelNow(text);
    return 0;
  } catch (...) {
    return -1;
  }
}

SDOC_EXPORT int SDOCCANC(unsigned char* name) {
  if (name == nullptr) return -1;
  // An 8-character field, padded with spaces, never terminated.
  std::size_t length = 8;
  while (length > 0 && name[length - 1] == ' ') --length;
  char text[9] = {};
  for (std::size_t i = 0; i < length; ++i) {
    if (name[i] == 0) return -1;
    text[i] = static_cast<char>(name[i]);
  }
  return sdoc_cancel(text);
}

}  // extern "C"
