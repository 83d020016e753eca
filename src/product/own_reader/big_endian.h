// Numbers stored in the file's big-endian order.
#pragma once

#include <cstdint>

namespace emberly::product::own_reader {

inline uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t Be32(const uint8_t *p) {
  // Each byte is widened first, since as an int one of 0x80 or more would reach the sign bit.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Same bits as two's complement: FF FE is 0xFFFE, so -2.
inline int16_t Be16Signed(const uint8_t *p) { return static_cast<int16_t>(Be16(p)); }
inline int32_t Be32Signed(const uint8_t *p) { return static_cast<int32_t>(Be32(p)); }

}  // namespace emberly::product::own_reader
