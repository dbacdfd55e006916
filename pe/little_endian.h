// Little-endian words out of bytes already checked to be there, and the
// range check that comes before every such read.
#ifndef FILETALLY_PE_LITTLE_ENDIAN_H_
#define FILETALLY_PE_LITTLE_ENDIAN_H_

#include <cstdint>

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void PutLe32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// True when [from, to) is a range inside [0, length).
inline bool InRange(uint64_t from, uint64_t to, uint64_t length) {
  return from <= to && to <= length;
}

#endif  // FILETALLY_PE_LITTLE_ENDIAN_H_
