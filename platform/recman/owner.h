// A data file's owner name (set owner, 29; clear owner, 30), kept with the file's definition
// only as a salted, iterated hash (PBKDF2-HMAC-SHA-256): the name itself is never stored, and
// a copy of the file does not give it away without guessing.
#ifndef SDOC_PLATFORM_RECMAN_OWNER_H_
#define SDOC_PLATFORM_RECMAN_OWNER_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/base/bytes.h"

namespace sdoc::recman {

inline constexpr std::size_t kOwnerNameMax = 8;  // bytes of an owner name, up to a NUL

struct Owner {
  // 0: the name is needed for any access; 1: without it the file opens for reading only.
  std::uint8_t mode = 0;
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 32> hash{};
};

// As kept after the definition: a marker, the mode, the salt, the hash.
inline constexpr std::size_t kOwnerBytes = 4 + 1 + 16 + 32;
inline constexpr std::uint8_t kOwnerMarker[4] = {'O', 'W', 'N', 1};

// An owner for `name` (1..8 bytes) with a fresh random salt.
[[nodiscard]] Owner MakeOwner(ConstBytes name, std::uint8_t mode);
// Whether `name` is the owner's name.
[[nodiscard]] bool OwnerMatches(const Owner& owner, ConstBytes name);

// SHA-256 of `data` (FIPS 180-4), for the hash above.
[[nodiscard]] std::array<std::uint8_t, 32> Sha256(ConstBytes data);

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_OWNER_H_
