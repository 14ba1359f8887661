// SHA-256 of a byte stream, for checking that an item put back is the item
// that was taken.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorva {

class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, size_t size);
  std::array<uint8_t, 32> Final();
  // Lower-case hexadecimal of Final().
  std::string HexFinal();

 private:
  void Block(const uint8_t* p);
  uint32_t h_[8];
  uint8_t buffer_[64];
  size_t used_ = 0;
  uint64_t length_ = 0;
};

// Lower-case hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(const std::vector<uint8_t>& bytes);

}  // namespace zorva
