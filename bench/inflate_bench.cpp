// Inflate throughput: TAbUnzipHelper (through InflateStream, CRC-32 included) beside zlib's
// inflate, libdeflate's whole-buffer decompression and ISA-L's isal_inflate, on the same raw
// deflate data.
//
// The data are files installed on this machine, taken in sorted path order: 64 MiB of text
// (headers, Python sources, HTML and text files) and 20 MiB of binaries (programs and shared
// libraries), each set raw-deflated by zlib at levels 1, 6 and 9. zlib inflates into a 32 KiB
// output buffer that is reused, as a streaming caller does, once without and once with its
// crc32 over every chunk; libdeflate decompresses the whole buffer at once, once without and
// once followed by libdeflate_crc32 over the output; ISA-L inflates the whole buffer at once
// computing the CRC-32 as it goes (its gzip-without-header mode over a raw stream).
// InflateStream reads 4 KiB input blocks from a memory stream and writes 32 KiB chunks into a
// stream that drops them. Each figure is the median of the runs (default 5); every run times
// all the decoders one after the other.
//
// Usage: inflate_bench [text-MiB [binary-MiB [runs [file-list]]]]
//   file-list: writes the paths used, one a line, so that an archive can be made of them.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "archive/AbThreadSpares.h"
#include "archive/AbUnZPrc.h"
#include "platform/Classes.h"

using namespace tav;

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

// Appends regular files below the roots whose names pass `keep`, in sorted path order, until
// `limit` bytes; the last file is cut to fit.
void Collect(const std::vector<std::string>& roots, bool (*keep)(const fs::path&), size_t limit,
             std::string& data, std::vector<std::string>& used) {
  for (const auto& root : roots) {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_symlink(ec) || !it->is_regular_file(ec) || !keep(it->path())) continue;
      paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      if (data.size() >= limit) break;
      std::ifstream in(path, std::ios::binary);
      if (!in) continue;
      data.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      used.push_back(path.string());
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

std::string Deflate(const std::string& plain, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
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

size_t LibdeflateInflate(libdeflate_decompressor* d, const std::string& packed,
                         std::vector<unsigned char>& out) {
  size_t produced = 0;
  if (libdeflate_deflate_decompress(d, packed.data(), packed.size(), out.data(), out.size(),
                                    &produced) != LIBDEFLATE_SUCCESS)
    std::fprintf(stderr, "libdeflate failed\n");
  return produced;
}

size_t LibdeflateInflateCrc(libdeflate_decompressor* d, const std::string& packed,
                            std::vector<unsigned char>& out) {
  const size_t produced = LibdeflateInflate(d, packed, out);
  const uint32_t crc = libdeflate_crc32(0, out.data(), produced);
  return produced + (crc == 1 ? 1 : 0);  // keeps the CRC from being optimised away
}

size_t IsalInflateCrc(const std::string& packed, std::vector<unsigned char>& out) {
  inflate_state state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_GZIP_NO_HDR;
  state.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(packed.data()));
  state.avail_in = static_cast<uint32_t>(packed.size());
  state.next_out = out.data();
  state.avail_out = static_cast<uint32_t>(out.size());
  if (isal_inflate(&state) != ISAL_DECOMP_OK || state.block_state != ISAL_BLOCK_FINISH)
    std::fprintf(stderr, "isal_inflate failed\n");
  return state.total_out + (state.crc == 1 ? 1 : 0);
}

size_t OurInflate(const TMemoryStream& packed) {
  TMemoryStream& source = const_cast<TMemoryStream&>(packed);
  source.SetPosition(0);
  TNullStream sink;
  InflateStream(&source, &sink);
  return static_cast<size_t>(sink.size_);
}

// Times every decoder once per round, in turn, for the given number of rounds, and returns the
// median MiB/s of each: a slow spell of a shared machine then falls on every column alike
// instead of on whichever decoder happened to be running.
std::vector<double> MedianMiBps(size_t plainSize, int runs,
                                const std::vector<std::function<size_t()>>& decoders) {
  std::vector<std::vector<double>> rates(decoders.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t d = 0; d < decoders.size(); ++d) {
      const auto start = std::chrono::steady_clock::now();
      const size_t produced = decoders[d]();
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (produced < plainSize)
        std::fprintf(stderr, "short output: %zu of %zu\n", produced, plainSize);
      rates[d].push_back(static_cast<double>(plainSize) / (1024.0 * 1024.0) / seconds);
    }
  }
  std::vector<double> medians;
  for (auto& r : rates) {
    std::sort(r.begin(), r.end());
    medians.push_back(r[r.size() / 2]);
  }
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t textMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const size_t binaryMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  struct Set {
    const char* name;
    std::string plain;
  } sets[2] = {{"text", {}}, {"binaries", {}}};
  std::vector<std::string> used;
  Collect({"/usr/include", "/usr/lib/python3", "/usr/share"}, IsText, textMiB << 20, sets[0].plain,
          used);
  Collect({"/usr/bin", "/usr/lib"}, IsBinary, binaryMiB << 20, sets[1].plain, used);
  if (argc > 4) {
    std::ofstream list(argv[4]);
    for (const auto& path : used) list << path << '\n';
  }

  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  // As on tavunzip's threads, the decoder's buffers are kept from one stream to the next, as
  // libdeflate's decompressor and output buffer are.
  TAbThreadSparesScope spares;
  std::printf("inflate, MiB/s of output, median of %d runs\n", runs);
  std::printf("%-9s %5s %7s %8s %9s %7s %9s %11s %11s %9s %7s %9s %11s %8s\n", "data", "level",
              "MiB", "packed", "ours+crc", "zlib", "zlib+crc", "libdeflate", "libdefl+crc",
              "isal+crc", "/zlib", "/libdefl", "/libdefl+crc", "/isal");
  for (const auto& set : sets) {
    std::vector<unsigned char> whole(set.plain.size());
    for (const int level : {1, 6, 9}) {
      const std::string packed = Deflate(set.plain, level);
      TMemoryStream packedStream;
      packedStream.WriteBuffer(packed.data(), static_cast<int32_t>(packed.size()));
      const size_t size = set.plain.size();
      const std::vector<double> rates = MedianMiBps(
          size, runs,
          {[&] { return OurInflate(packedStream); }, [&] { return ZlibInflate(packed, false); },
           [&] { return ZlibInflate(packed, true); },
           [&] { return LibdeflateInflate(decompressor, packed, whole); },
           [&] { return LibdeflateInflateCrc(decompressor, packed, whole); },
           [&] { return IsalInflateCrc(packed, whole); }});
      const double ours = rates[0], zlib = rates[1], zlibCrc = rates[2], libdeflate = rates[3],
                   libdeflateCrc = rates[4], isal = rates[5];
      std::printf(
          "%-9s %5d %7.1f %8.1f %9.0f %7.0f %9.0f %11.0f %11.0f %9.0f %6.2fx %8.2fx %11.2fx "
          "%7.2fx\n",
          set.name, level, static_cast<double>(size) / (1 << 20),
          static_cast<double>(packed.size()) / (1 << 20), ours, zlib, zlibCrc, libdeflate,
          libdeflateCrc, isal, ours / zlib, ours / libdeflate, ours / libdeflateCrc, ours / isal);
    }
  }
  libdeflate_free_decompressor(decompressor);
  return 0;
}
