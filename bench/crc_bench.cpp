// CRC-32 throughput of AbUpdateCRC beside zlib's crc32 and libdeflate's libdeflate_crc32, over
// the same 64 MiB buffer: best and median of five runs each.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "archive/AbCrc32.h"

#ifdef TAV_BENCH_ZLIB
#include <zlib.h>
#endif
#ifdef TAV_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

using namespace tav;

namespace {

// 64u << 20 is 67,108,864 bytes, which fits in 32 bits, so the casts of the length to uint32_t
// below lose nothing.
constexpr std::size_t BufferSize = 64u << 20;
constexpr int Runs = 5;

using CrcOf = std::function<uint32_t(const unsigned char*, std::size_t)>;

// The CRC of the last run is printed beside the speeds, so rows that disagree over the same data
// show up at once.
void Measure(const char* name, const CrcOf& crcOf, const std::vector<unsigned char>& data) {
  std::vector<double> seconds;
  uint32_t crc = 0;
  for (int run = 0; run < Runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    crc = crcOf(data.data(), data.size());
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Ascending order puts the fastest run at the front and, with five runs, the median at index 5 /
  // 2 = 2.
  std::sort(seconds.begin(), seconds.end());
  const double mib = static_cast<double>(data.size()) / (1024.0 * 1024.0);
  std::printf("%-18s crc %08x   best %8.0f MiB/s   median %8.0f MiB/s\n", name,
              static_cast<unsigned>(crc), mib / seconds.front(), mib / seconds[Runs / 2]);
}

}  // namespace

int main() {
  std::vector<unsigned char> data(BufferSize);
  // The fixed seed gives the same bytes on every execution, so printed CRCs can be compared
  // between builds.
  std::mt19937 random(12345);
  for (auto& b : data) b = static_cast<unsigned char>(random());
  std::printf("CRC-32 over %zu MiB, %d runs each\n", BufferSize >> 20, Runs);

  Measure(
      "AbUpdateCRC",
      [](const unsigned char* p, std::size_t n) {
        // AbUpdateCRC is given the raw register: it starts as all ones and is complemented at the
        // end, which zlib and libdeflate do inside their own calls.
        uint32_t crc = 0xFFFFFFFF;
        AbUpdateCRC(crc, p, static_cast<uint32_t>(n));
        return ~crc;
      },
      data);
  // The way the decompressors call it: one output block of up to 64 KiB at a time.
  Measure(
      "AbUpdateCRC 64K",
      [](const unsigned char* p, std::size_t n) {
        uint32_t crc = 0xFFFFFFFF;
        // The register carries over between blocks and is complemented only once, after the last.
        // 1024 full blocks cover 67,107,840 bytes, leaving a final one of 1024.
        for (std::size_t at = 0; at < n; at += 65535)
          AbUpdateCRC(crc, p + at, static_cast<uint32_t>(std::min<std::size_t>(65535, n - at)));
        return ~crc;
      },
      data);
#ifdef TAV_BENCH_ZLIB
  Measure(
      "zlib crc32",
      [](const unsigned char* p, std::size_t n) {
        // crc32 with a null buffer returns zlib's starting value; crc32_z takes the length as a
        // size_t.
        return static_cast<uint32_t>(crc32_z(crc32(0, nullptr, 0), p, n));
      },
      data);
#else
  std::printf("zlib crc32         (zlib not found at build time)\n");
#endif
#ifdef TAV_BENCH_LIBDEFLATE
  Measure(
      "libdeflate_crc32",
      [](const unsigned char* p, std::size_t n) { return libdeflate_crc32(0, p, n); }, data);
#else
  std::printf("libdeflate_crc32   (libdeflate not found at build time)\n");
#endif
  return 0;
}
