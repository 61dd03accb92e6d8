// One request of a module routine with buffers of the routine's own widths, as a program of
// the suite would make it: the common area all spaces, every buffer padded with spaces.
#ifndef SDOC_TOOLS_SDOC_REQUEST_H_
#define SDOC_TOOLS_SDOC_REQUEST_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/members.h"

namespace sdoc::tool {

// Operation names accepted for convenience, with their numbers.
struct OperationName {
  std::string_view name;
  int number;
};
[[nodiscard]] std::span<const OperationName> OperationNames();
// A number 0..99999 or a name above; nullopt otherwise.
[[nodiscard]] std::optional<int> ParseOperation(std::string_view text);
// "insert" for 2, "get-next" for 106 (lock bias noted), "" when the number has no name.
[[nodiscard]] std::string OperationLabel(int number);

class Request {
 public:
  explicit Request(const access::Member& member);

  // Each returns false when the value does not fit the argument's width.
  [[nodiscard]] bool SetRecord(std::span<const std::uint8_t> bytes);
  [[nodiscard]] bool SetRecord(std::string_view text);
  [[nodiscard]] bool SetKey1(std::span<const std::uint8_t> bytes);
  [[nodiscard]] bool SetKey1(std::string_view text);
  [[nodiscard]] bool SetKey2(std::span<const std::uint8_t> bytes);
  void SetOperation(int number);  // 0..99999
  void SetKeyNumber(int number);  // 0..9999
  void SetOpenMode(int mode);     // -999..999
  // Seven spaces, which no request answers: a routine that performs nothing (its open failed)
  // writes no status, and a preset "0000000" would read as success.
  void ResetStatus();

  // Runs the request through the routine; returns its return value.
  int Run();

  [[nodiscard]] const access::Member& member() const { return *member_; }
  [[nodiscard]] std::span<const std::uint8_t> record() const { return record_; }
  [[nodiscard]] std::span<const std::uint8_t> key1() const { return key1_; }
  [[nodiscard]] std::span<const std::uint8_t> key2() const { return key2_; }
  [[nodiscard]] std::span<const std::uint8_t> status_field() const { return status_; }
  [[nodiscard]] std::span<const std::uint8_t> operation_field() const { return operation_; }
  [[nodiscard]] std::span<const std::uint8_t> key_number_field() const { return key_number_; }
  [[nodiscard]] std::span<const std::uint8_t> open_mode_field() const { return open_mode_; }
  // The status argument as a number; nullopt when it does not hold digits.
  [[nodiscard]] std::optional<int> status() const;
  // The status of the routine's own Open when the last Run reported one refused (the error
  // routine heard of operation 0): the request was then not performed, and the status
  // argument says nothing of it (empty, or what the catalogue lookup left there: "0000000").
  [[nodiscard]] std::optional<int> refused_open() const { return refused_open_; }

 private:
  int RunUnobserved();

  const access::Member* member_;
  std::vector<std::uint8_t> common_;
  std::array<std::uint8_t, 5> operation_{};
  std::vector<std::uint8_t> record_;
  std::vector<std::uint8_t> key1_;
  std::vector<std::uint8_t> key2_;
  std::array<std::uint8_t, 7> status_{};
  std::array<std::uint8_t, 4> key_number_{};
  std::array<std::uint8_t, 3> open_mode_{};
  std::optional<int> refused_open_;
};

}  // namespace sdoc::tool

#endif  // SDOC_TOOLS_SDOC_REQUEST_H_
