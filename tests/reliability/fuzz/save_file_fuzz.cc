// The save-file reader of `sdoc import` on any bytes: it reads records, the end mark or a
// malformation, never past its input, and every record it hands out is as long as its
// length said and no longer than a record can be.
#include <stdio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "save_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // fmemopen refuses an empty buffer: give it one byte it cannot read.
  static std::uint8_t empty[1] = {0};
  std::FILE* in =
      ::fmemopen(size == 0 ? empty : const_cast<std::uint8_t*>(data), size == 0 ? 1 : size, "rb");
  if (in == nullptr) return 0;
  if (size == 0) (void)std::fgetc(in);
  sdoc::tool::SaveReader reader(in);
  for (;;) {
    const auto outcome = reader.Next();
    if (reader.offset() > size) {
      std::fprintf(stderr, "read %llu bytes of %zu\n",
                   static_cast<unsigned long long>(reader.offset()), size);
      std::abort();
    }
    if (outcome != sdoc::tool::SaveReader::Outcome::kRecord) break;
    if (reader.record().size() > sdoc::tool::kMaxSavedRecord ||
        reader.record_offset() + reader.record().size() > size) {
      std::fprintf(stderr, "a record of %zu bytes at %llu\n", reader.record().size(),
                   static_cast<unsigned long long>(reader.record_offset()));
      std::abort();
    }
  }
  std::fclose(in);
  return 0;
}
