// sdoc_btrv: the record manager's C entry, a thin adapter over recman::Call.
#include <cstring>

#include "platform/base/bytes.h"
#include "platform/recman/recman.h"
#include "sdoc/sdoc.h"

namespace {

constexpr int kInvalidOperation = 1;

}  // namespace

extern "C" SDOC_EXPORT int sdoc_btrv(void* const args[], int count) {
  using sdoc::recman::Request;
  if (args == nullptr) return kInvalidOperation;
  auto* status = count >= 2 ? static_cast<std::uint8_t*>(args[1]) : nullptr;
  auto answer = [&](int s) {
    if (status != nullptr) sdoc::Put16(sdoc::Bytes(status, 2), 0, static_cast<std::uint16_t>(s));
    return s;
  };
  if (count != 7 && count != 9) return answer(kInvalidOperation);
  for (int i = 0; i < 7; ++i) {
    if (args[i] == nullptr) return answer(kInvalidOperation);
  }
  auto* op_word = static_cast<std::uint8_t*>(args[0]);
  auto* block = static_cast<std::uint8_t*>(args[2]);
  auto* data = static_cast<std::uint8_t*>(args[3]);
  auto* length_word = static_cast<std::uint8_t*>(args[4]);
  auto* key = static_cast<std::uint8_t*>(args[5]);
  auto* key_number_word = static_cast<std::uint8_t*>(args[6]);

  // The data length on entry is the data buffer's capacity.
  const auto capacity = sdoc::Get16(sdoc::ConstBytes(length_word, 2), 0);
  Request r{
      .operation = static_cast<std::int16_t>(sdoc::Get16(sdoc::ConstBytes(op_word, 2), 0)),
      .position_block = sdoc::recman::PositionBlock(block, sdoc::recman::kPositionBlockBytes),
      .data = sdoc::Bytes(data, capacity),
      .data_length = capacity,
      .key = {},
      .key_number = static_cast<std::int16_t>(sdoc::Get16(sdoc::ConstBytes(key_number_word, 2), 0)),
  };
  const int s = sdoc::recman::CallWithKeyOfKeyNumber(r, key);
  sdoc::Put16(sdoc::Bytes(length_word, 2), 0, r.data_length);
  return answer(s);
}
