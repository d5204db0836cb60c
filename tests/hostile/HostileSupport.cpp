/*
 * Turns a described archive into ZIP bytes and puts the engine through them, with a CRC and
 * fixed-Huffman encoder of its own. Build goes over the entries twice: the first pass writes local
 * headers and data and notes where each began, the second writes the central records from those
 * offsets. Run saves the bytes in a temporary folder, opens, tests and extracts them, then judges
 * the result by walking the folder on disk. Exceptions while opening or testing become fields of
 * the Outcome; extraction failures reach it through a callback.
 */
#include "hostile/HostileSupport.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "archive/AbExcept.h"
#include "archive/AbUnZper.h"
#include "archive/ZipBuilder.h"
#include "common/TempFolder.h"
#include "platform/SysUtils.h"

namespace tav {

namespace hostile {
namespace {

namespace fs = std::filesystem;

class Writer {
 public:
  Writer& U16(uint32_t v) {
    bytes_ += static_cast<char>(v & 0xFF);
    bytes_ += static_cast<char>((v >> 8) & 0xFF);
    return *this;
  }
  Writer& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Writer& Raw(const std::string& raw) {
    bytes_ += raw;
    return *this;
  }
  std::string& Bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Restores the current directory on every way out.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& path) : saved_(GetCurrentDir()) {
    SetCurrentDir(path);
  }
  ~CurrentDirectory() { SetCurrentDir(saved_); }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::string saved_;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int32_t CodeOf(const Exception& e) {
  const auto* engine = dynamic_cast<const EAbException*>(&e);
  return engine ? engine->ErrorCode : 0;
}

}  // namespace

// The table is built on the first call and then shared. Empty data gives 0, the complement of the
// untouched start value.
uint32_t Crc32(const std::string& data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1u) ? 0xEDB88320u : 0u);
      t[n] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : data) crc = table[(crc ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// used_ starts at 8, so the first bit appends a byte before back() is touched. Bits(1, 1) followed
// by Bits(1, 2) sets bits 0 and 1 and leaves bit 2 clear: the byte 0x03.
void BitWriter::Bits(uint32_t value, int n) {
  for (int i = 0; i < n; ++i) {
    if (used_ == 8) {
      bytes_ += '\0';
      used_ = 0;
    }
    if ((value >> i) & 1u) bytes_.back() = static_cast<char>(bytes_.back() | (1 << used_));
    ++used_;
  }
}

void BitWriter::Code(uint32_t code, int n) {
  for (int i = n - 1; i >= 0; --i) Bits((code >> i) & 1u, 1);
}

std::string BitWriter::Bytes() const { return bytes_; }

// Decodes to the literals plus 258 bytes per repeat, so one literal and one repeat give 259. A
// repeat needs at least one literal, since distance 1 refers to the byte before it.
std::string DeflateFixed(const std::string& literals, uint32_t repeats) {
  BitWriter w;
  w.Bits(1, 1);  // last block
  w.Bits(1, 2);  // fixed Huffman codes
  for (const char ch : literals) {
    const auto literal = static_cast<uint8_t>(ch);
    if (literal < 144)
      w.Code(0x30u + literal, 8);
    else
      w.Code(0x190u + (literal - 144u), 9);
  }
  for (uint32_t i = 0; i < repeats; ++i) {
    w.Code(0xC5, 8);  // symbol 285: length 258
    w.Code(0, 5);     // distance code 0: distance 1
  }
  w.Code(0, 7);  // end of block
  return w.Bytes();
}

std::string Archive::Build() const {
  Writer out;
  std::vector<uint32_t> offsets;
  for (const Entry& e : entries) {
    // Recorded even when no local header is written, so that offsets keeps the same indexes as
    // entries.
    offsets.push_back(static_cast<uint32_t>(out.Bytes().size()));
    if (!e.writeLocal) continue;
    out.U32(0x04034B50).U16(e.versionNeeded).U16(e.flags).U16(e.method).U16(0x6000).U16(0x5021);
    // CRC and uncompressed size describe Content(), the compressed size the stored bytes. An
    // override goes into the central record as well, so both headers tell the same lie.
    out.U32(e.crc.value_or(Crc32(e.Content())));
    out.U32(e.compressedSize.value_or(static_cast<uint32_t>(e.data.size())));
    out.U32(e.uncompressedSize.value_or(static_cast<uint32_t>(e.Content().size())));
    out.U16(static_cast<uint32_t>(e.name.size())).U16(0).Raw(e.name).Raw(e.data);
  }
  const auto directoryStart = static_cast<uint32_t>(out.Bytes().size());
  for (size_t n = 0; n < entries.size(); ++n) {
    // A given directoryOrder must hold at least as many valid indexes as there are entries.
    // Repeating one writes two records for the same entry.
    const size_t i = directoryOrder.empty() ? n : directoryOrder[n];
    const Entry& e = entries[i];
    // An explicit localOffset wins over localHeaderOf, which wins over the entry's own position.
    uint32_t offset = e.localHeaderOf ? offsets[*e.localHeaderOf] : offsets[i];
    if (e.localOffset) offset = *e.localOffset;
    out.U32(0x02014B50).U16(20).U16(e.versionNeeded).U16(e.flags).U16(e.method);
    out.U16(0x6000).U16(0x5021).U32(e.crc.value_or(Crc32(e.Content())));
    out.U32(e.compressedSize.value_or(static_cast<uint32_t>(e.data.size())));
    out.U32(e.uncompressedSize.value_or(static_cast<uint32_t>(e.Content().size())));
    out.U16(static_cast<uint32_t>(e.name.size())).U16(0).U16(0).U16(0).U16(0).U32(0x20);
    out.U32(offset).Raw(e.name);
  }
  const auto directoryEnd = static_cast<uint32_t>(out.Bytes().size());
  const uint16_t count = entryCount.value_or(static_cast<uint16_t>(entries.size()));
  out.Raw(beforeEnd);
  out.U32(0x06054B50).U16(0).U16(0).U16(count).U16(count);
  out.U32(directorySize.value_or(directoryEnd - directoryStart));
  out.U32(directoryOffset.value_or(directoryStart)).U16(0);
  return out.Bytes();
}

Entry EncryptedStored(const std::string& name, const std::string& content,
                      const std::string& password) {
  Entry e;
  e.name = name;
  // Build takes the CRC and uncompressed size from this text, while the compressed size comes from
  // data and includes the 12 header bytes.
  e.plain = content;
  e.flags = 1;
  std::string header = "0123456789a";
  header += static_cast<char>(Crc32(content) >> 24);
  e.data = zipbuilder::Encrypter(password).Encrypt(header + content);
  return e;
}

Outcome Run(const std::string& archiveBytes, const RunOptions& options,
            const std::vector<std::string>& outsideNames) {
  Outcome outcome;
  const TempFolder temp;
  const std::string archivePath = temp.Path("in.zip");
  const std::string outputFolder = temp.Path("out");
  {
    std::ofstream file(NativePath(archivePath), std::ios::binary);
    file.write(archiveBytes.data(), static_cast<std::streamsize>(archiveBytes.size()));
  }
  CreateDir(outputFolder);
  {
    // Restored at the end of this block, before temp goes out of scope: Windows does not delete a
    // directory that is a process's current one.
    const CurrentDirectory current(options.baseDirectory ? GetCurrentDir() : outputFolder);
    TAbUnZipper unzipper(nullptr);
    unzipper.OnProcessItemFailure = [&outcome](void*, TAbArchiveItem* item, TAbProcessType,
                                               TAbErrorClass errorClass, int32_t errorCode,
                                               const std::string&) {
      outcome.failures.push_back({item->GetFileName(), errorClass, errorCode});
    };
    unzipper.SetPassword(options.password);
    unzipper.SetExtractOptions(options.restorePath ? TAbExtractOptions{eoCreateDirs, eoRestorePath}
                                                   : TAbExtractOptions{eoCreateDirs});
    if (options.baseDirectory) unzipper.SetBaseDirectory(outputFolder);
    try {
      unzipper.OpenArchive(archivePath);
      outcome.loaded = true;
    } catch (const Exception& e) {
      outcome.loadError = e.Message();
      outcome.loadErrorCode = CodeOf(e);
    }
    TAbArchive* archive = unzipper.GetZipArchive();
    // A failed open does not end the run. Items read before the failure are still tested and
    // extracted if the archive is there with a valid status, so loaded can be false while files
    // has content.
    if (archive && archive->GetStatus() != asInvalid) {
      outcome.items = archive->GetItemCount();
      for (int32_t i = 0; i < outcome.items; ++i) {
        try {
          archive->TestItemAt(i);
          ++outcome.testsPassed;
        } catch (const Exception& e) {
          outcome.testErrorCodes.push_back(CodeOf(e));
        }
      }
      unzipper.ExtractFiles("*");
    }
    unzipper.CloseArchive();
  }

  const fs::path root = NativePath(temp.Root());
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    if (relative == "in.zip" || relative == "out") continue;
    // The slash belongs to the prefix, so a sibling such as out2/x.txt is a stray. substr(4) below
    // turns out/d/x.txt into d/x.txt.
    if (relative.rfind("out/", 0) != 0) {
      outcome.strays.push_back(relative);
    } else if (entry.is_regular_file()) {
      outcome.files[relative.substr(4)] = ReadFile(entry.path());
    }
  }
  for (const std::string& name : outsideNames) {
    std::error_code ignored;
    // The error_code overloads keep a name that cannot be queried from throwing. Removing the file
    // keeps it from counting against the next run.
    if (fs::exists(NativePath(name), ignored)) {
      outcome.strays.push_back(name);
      fs::remove(NativePath(name), ignored);
    }
  }
  return outcome;
}

}  // namespace hostile

}  // namespace tav
