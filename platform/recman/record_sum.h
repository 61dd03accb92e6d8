// The checksums that every store keeps beside what it stores, so that damage to a data file
// (a flipped bit on a disk, a page overwritten by another program) is found on the next read
// instead of being handed to a caller as a record. CRC-32C: it catches every error of up to
// 32 bits in a row, and any other with a chance of one in four thousand million of passing.
#ifndef SDOC_PLATFORM_RECMAN_RECORD_SUM_H_
#define SDOC_PLATFORM_RECMAN_RECORD_SUM_H_

#include <cstdint>

#include "platform/base/bytes.h"

namespace sdoc::recman {

inline constexpr std::size_t kSumBytes = 4;

[[nodiscard]] std::uint32_t Crc32c(std::uint32_t crc, ConstBytes bytes);
// The same sum a byte at a time: what Crc32c does where the processor has no CRC-32C
// instruction. Files must not depend on the machine that wrote them.
[[nodiscard]] std::uint32_t Crc32cBytewise(std::uint32_t crc, ConstBytes bytes);

// A record's checksum: of its version (8 bytes, least significant first) and its bytes. The
// version is in it so that a record's bytes are never taken with another version's place in
// the conflict checks.
[[nodiscard]] std::uint32_t RecordSum(std::int64_t version, ConstBytes record);

// The checksum of a file's header (its creation buffer as the store keeps it).
[[nodiscard]] std::uint32_t HeaderSum(ConstBytes header);

void PutSum(std::uint8_t* p, std::uint32_t sum);
[[nodiscard]] std::uint32_t GetSum(const std::uint8_t* p);

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_RECORD_SUM_H_
