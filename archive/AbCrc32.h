// CRC-32 of ZIP, gzip and PNG: the reflected polynomial 0xEDB88320 (not CRC-32C, which the
// SSE4.2 crc32 instruction computes).
#pragma once

#include <array>
#include <cstdint>

namespace tav {

// The reflected CRC-32 table of polynomial 0xEDB88320.
extern const std::array<uint32_t, 256> AbCrc32Table;

// The CRC inner step over a buffer: the caller presets the register to 0xFFFFFFFF and
// complements it after the last byte. Any length; uses carry-less multiplication where the
// processor has it.
void AbUpdateCRC(uint32_t& crc, const void* buffer, uint32_t length);
// One byte of the CRC inner step; returns the new register.
uint32_t AbUpdateCRC32(uint8_t byte, uint32_t crc);
// The CRC-32 of A followed by B, from A's and B's CRC-32 (complemented, as stored) and B's
// length: what lets parts of one output be checked on different threads.
uint32_t AbCrc32Combine(uint32_t crcFirst, uint32_t crcSecond, int64_t secondLength);

}  // namespace tav
