// The record manager's entry: an operation number (with its lock bias and key-only form) read
// and dispatched to the piece that carries it (ops.h), after the checks every operation shares.
#include "platform/recman/recman.h"

#include "platform/recman/ops.h"

namespace sdoc::recman {
namespace {

using namespace ops;  // NOLINT: the pieces of the semantics, dispatched from here

// Lists the operations for which Dispatch refuses a key number of INT16_MIN with
// kInvalidKeyNumber. Open and create are in it because their key number is a mode. Steps, stat and
// get position are not, so that value does not stop them here.
bool TakesKeyNumber(int base) {
  return base == kOpen || base == kInsert || base == kUpdate || base == kDelete ||
         (base >= kGetEqual && base <= kGetLast) || base == kCreate || base == kGetDirect ||
         base == kUnlock || base == kGetNextExtended || base == kGetPreviousExtended;
}

// The base numbers Dispatch may pass on to a handle. The gaps, such as 16 to 18, 25, 31 and 32,
// answer kInvalidOperation. The transaction numbers 19 to 21 are also absent, so Dispatch has to
// deal with them before it asks.
bool Known(int base) {
  return (base >= kOpen && base <= kStat) || base == kGetPosition || base == kGetDirect ||
         base == kStepNext || base == kUnlock || base == kReset ||
         (base >= kStepFirst && base <= kStepPrevious) || base == kVersion || base == kSetOwner ||
         base == kClearOwner || (base >= kGetNextExtended && base <= kStepPreviousExtended);
}

}  // namespace

int Dispatch(Request& r, std::uint8_t* unsized_key) {
  const int op = r.operation;
  if (op >= kConcurrent && op < kConcurrent + 1000) {
    // 1219 leaves 219: base 19 with lock bias 2. 1719 leaves 719, then 219, and so begins the same
    // transaction.
    int rest = op - kConcurrent;
    if (rest >= 500) rest -= 500;  // no retries of writes: ours never retry anyway
    if (rest % 100 != kBeginTransaction) return kInvalidOperation;
    return DoBegin(false, rest / 100);
  }
  if (op < 0 || op >= 500) return kInvalidOperation;
  int bias = op / 100;
  int base = op % 100;
  bool key_only = false;
  // 155 splits into bias 1 and base 55, which becomes base 5 with key_only set. Such a get is not
  // lockable, so the bias check below refuses it.
  if (base >= kGetEqual + kKeyOnly && base <= kGetLast + kKeyOnly) {
    key_only = true;
    base -= kKeyOnly;
  }
  if (base == kBeginTransaction) return DoBegin(true, bias);
  if (base == kEndTransaction || base == kAbortTransaction) {
    if (bias != 0) return kInvalidOperation;
    return DoEnd(base == kEndTransaction);
  }
  if (!Known(base)) return kInvalidOperation;
  const bool lockable = (base >= kGetEqual && base <= kGetLast && !key_only) ||
                        base == kGetDirect || base == kStepNext ||
                        (base >= kStepFirst && base <= kStepPrevious) ||
                        (base >= kGetNextExtended && base <= kStepPreviousExtended);
  if (bias != 0 && !lockable) return kInvalidOperation;
  if (TakesKeyNumber(base) && r.key_number == INT16_MIN) return kInvalidKeyNumber;

  // These operations run before a handle is looked up, so they get the request itself and no
  // Handle.
  switch (base) {
    case kOpen:
      return DoOpen(r);
    case kCreate:
      return DoCreate(r);
    case kReset:
      return DoReset();
    case kClose:
      return DoClose(r);
    case kVersion:
      return DoVersion(r);
    default:
      break;
  }
  // The shared pointer keeps the Handle object alive until this operation returns, whatever other
  // threads do with theirs.
  const std::shared_ptr<Handle> h = FindHandle(r.position_block);
  if (!h) return kNotOpen;
  ChooseStore(*h);
  // A lockable read without a bias of its own takes the one its transaction began with; an
  // explicit bias wins.
  if (bias == 0 && lockable && InTransaction(*h)) bias = Txn().bias;
  if (unsized_key != nullptr) {
    // The sign is tested before the cast, which would turn a negative key number into a huge
    // index. A key number the file lacks gives a key of width 0.
    const std::size_t width =
        r.key_number >= 0 && static_cast<std::size_t>(r.key_number) < h->def().keys.size()
            ? h->def().keys[static_cast<std::size_t>(r.key_number)].length
            : 0;
    r.key = Bytes(unsized_key, width);
  }
  switch (base) {
    case kInsert:
      return DoInsert(*h, r);
    case kUpdate:
      return DoUpdate(*h, r);
    case kDelete:
      return DoDelete(*h);
    case kStat:
      return DoStat(*h, r);
    case kGetPosition:
      return DoGetPosition(*h, r);
    case kGetDirect:
      return DoGetDirect(*h, r, bias);
    case kUnlock:
      return DoUnlock(*h, r);
    case kStepNext:
    case kStepFirst:
    case kStepLast:
    case kStepPrevious:
      return DoStep(*h, r, base, bias);
    case kSetOwner:
      return DoSetOwner(*h, r);
    case kClearOwner:
      return DoClearOwner(*h);
    case kGetNextExtended:
    case kGetPreviousExtended:
    case kStepNextExtended:
    case kStepPreviousExtended:
      return DoExtended(*h, r, base, bias);
    default:
      // Known and the cases above leave just the gets 5 to 13 for this branch.
      return DoGet(*h, r, base, bias, key_only);
  }
}

int Call(Request& r) {
  Setup();
  return Dispatch(r, nullptr);
}

int CallWithKeyOfKeyNumber(Request& r, std::uint8_t* key) {
  Setup();
  // A negative operation must not match by its remainder: -100 % 100 is 0, the number of open.
  const int base = r.operation >= 0 ? r.operation % 100 : -1;
  if (base == kOpen || base == kCreate) {
    r.key = Bytes(key, strnlen(reinterpret_cast<const char*>(key), kPathWidth));
    return Dispatch(r, nullptr);
  }
  if (base == kSetOwner || base == kClearOwner) {
    // The key buffer holds the owner name, up to a NUL or its longest.
    r.key = Bytes(key, strnlen(reinterpret_cast<const char*>(key), kOwnerNameMax));
    return Dispatch(r, nullptr);
  }
  // The width stays 0 until Dispatch has found the handle and its key definitions; operations that
  // answer earlier see an empty key.
  r.key = Bytes(key, 0);
  return Dispatch(r, key);
}

std::optional<std::size_t> KeyLength(std::span<const std::uint8_t, 128> block,
                                     std::int16_t key_number) {
  Setup();
  const std::shared_ptr<Handle> h = FindHandle(block);
  if (!h || key_number < 0 || static_cast<std::size_t>(key_number) >= h->def().keys.size()) {
    return std::nullopt;
  }
  return h->def().keys[static_cast<std::size_t>(key_number)].length;
}

}  // namespace sdoc::recman
