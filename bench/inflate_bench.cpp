// Inflate throughput: InflateStream beside zlib's inflate on the same raw deflate data.
//
// The data are files installed on this machine: at least 64 MiB of text (headers and Python
// sources) and 20 MiB of binaries (programs and libraries), each set compressed once by zlib
// (raw deflate, level 6). zlib inflates into a 32 KiB output buffer that is reused, as a
// streaming caller does; InflateStream writes into a stream that discards what it gets.
// InflateStream always computes the CRC-32 of its output, so zlib is also shown with its
// crc32 over every chunk. The best of several runs counts.
//
// Usage: inflate_bench [text-MiB [binary-MiB]]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/AbUnZPrc.h"
#include "platform/Classes.h"

namespace {

namespace fs = std::filesystem;

// Accepts and drops everything written to it.
class TNullStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t count) override {
    size_ += count;
    return count;
  }
  int64_t Seek(int64_t offset, int origin) override {
    if (origin == soFromBeginning) position_ = offset;
    if (origin == soFromCurrent) position_ += offset;
    if (origin == soFromEnd) position_ = size_ + offset;
    return position_;
  }
  int64_t size_ = 0;
  int64_t position_ = 0;
};

// Appends regular files below the roots whose names pass `keep` until `limit` bytes.
void Collect(const std::vector<std::string>& roots, bool (*keep)(const fs::path&), size_t limit,
             std::string& data) {
  for (const auto& root : roots) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator() && data.size() < limit; it.increment(ec)) {
      if (ec) break;
      if (!it->is_regular_file(ec) || it->is_symlink(ec) || !keep(it->path())) continue;
      std::ifstream in(it->path(), std::ios::binary);
      data.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (data.size() > limit) data.resize(limit);
}

bool IsText(const fs::path& p) {
  const auto ext = p.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".py" || ext == ".txt" || ext == ".html";
}

bool IsBinary(const fs::path& p) {
  const auto name = p.filename().string();
  return p.extension().empty() || name.find(".so") != std::string::npos;
}

std::string Deflate(const std::string& plain) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflates with zlib into a reused 32 KiB buffer; returns the bytes produced.
size_t ZlibInflate(const std::string& packed, bool withCrc) {
  static unsigned char chunk[32768];
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  size_t total = 0;
  uLong crc = crc32(0, nullptr, 0);
  int rc;
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = sizeof chunk - z.avail_out;
    if (withCrc) crc = crc32(crc, chunk, static_cast<uInt>(produced));
    total += produced;
  } while (rc == Z_OK);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) std::fprintf(stderr, "zlib inflate failed: %d\n", rc);
  return total + (crc == 1 ? 1 : 0);  // keeps the CRC from being optimised away
}

size_t OurInflate(const std::string& packed) {
  TMemoryStream source;
  source.WriteBuffer(packed.data(), static_cast<int32_t>(packed.size()));
  source.SetPosition(0);
  TNullStream sink;
  InflateStream(&source, &sink);
  return static_cast<size_t>(sink.size_);
}

template <class F>
double BestMiBps(size_t plainSize, int runs, F run) {
  double best = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const size_t produced = run();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (produced < plainSize)
      std::fprintf(stderr, "short output: %zu of %zu\n", produced, plainSize);
    best = std::max(best, static_cast<double>(plainSize) / (1024.0 * 1024.0) / seconds);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t textMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const size_t binaryMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20;
  struct Set {
    const char* name;
    std::string plain;
  } sets[2] = {{"text", {}}, {"binaries", {}}};
  Collect({"/usr/include", "/usr/lib/python3", "/usr/share"}, IsText, textMiB << 20, sets[0].plain);
  Collect({"/usr/bin", "/usr/lib"}, IsBinary, binaryMiB << 20, sets[1].plain);

  std::printf("%-9s %9s %9s %14s %14s %17s %7s\n", "data", "MiB", "packed", "InflateStream",
              "zlib inflate", "zlib inflate+crc", "ratio");
  for (const auto& set : sets) {
    const std::string packed = Deflate(set.plain);
    const size_t size = set.plain.size();
    const double ours = BestMiBps(size, 5, [&] { return OurInflate(packed); });
    const double zlib = BestMiBps(size, 5, [&] { return ZlibInflate(packed, false); });
    const double zlibCrc = BestMiBps(size, 5, [&] { return ZlibInflate(packed, true); });
    std::printf("%-9s %9.1f %9.1f %10.0f MiB/s %10.0f MiB/s %13.0f MiB/s %6.2fx\n", set.name,
                static_cast<double>(size) / (1 << 20),
                static_cast<double>(packed.size()) / (1 << 20), ours, zlib, zlibCrc, ours / zlib);
  }
  return 0;
}
