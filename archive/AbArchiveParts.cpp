#include "archive/AbArchiveParts.h"

#include <algorithm>
#include <string_view>

#include "archive/AbSegmentedStream.h"
#include "archive/Abziptyp.h"
#include "platform/SysUtils.h"

namespace tav {

namespace {

// A byte-split's volumes are numbered from 1 in three digits or more. A volume lost from the
// middle still leaves the ones after it to be found: numbers are looked for this far past the
// highest one found.
constexpr uint32_t kVolumeGapLooked = 16;

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool HasUpper(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// base + extension in the case preferred where such a file exists, else in the other case
// where that exists, else in the case preferred.
std::string ExistingCase(const std::string& base, const std::string& lowerExtension,
                         bool upper) {
  const std::string preferred = base + (upper ? AsciiUpperCase(lowerExtension) : lowerExtension);
  if (FileExists(preferred)) return preferred;
  const std::string other = base + (upper ? lowerExtension : AsciiUpperCase(lowerExtension));
  return FileExists(other) ? other : preferred;
}

std::string Numbered(uint32_t number, std::size_t width) {
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace

TAbArchiveParts TAbArchiveParts::Of(const std::string& name) {
  TAbArchiveParts parts;
  const std::string extension = ExtractFileExt(name);
  const std::string suffix = extension.empty() ? std::string() : extension.substr(1);
  parts.base_ = name.substr(0, name.size() - extension.size());
  parts.upperCase_ = HasUpper(suffix);
  if (suffix.size() >= 3 && AllDigits(suffix)) {
    parts.shape_ = TAbArchiveShape::ByteSplit;
    uint32_t highest = 0;
    for (uint32_t number = 1; number <= highest + kVolumeGapLooked; ++number)
      if (FileExists(parts.base_ + "." + Numbered(number, suffix.size()))) highest = number;
    for (uint32_t number = 1; number <= highest; ++number)
      parts.known_.push_back(parts.base_ + "." + Numbered(number, suffix.size()));
    if (parts.known_.empty()) parts.known_.push_back(name);
    return parts;
  }
  const std::string lower = LowerAscii(suffix);
  if (lower.size() >= 3 && lower[0] == 'z' && AllDigits(lower.substr(1)))
    parts.known_.push_back(ExistingCase(parts.base_, ".zip", parts.upperCase_));
  else if (lower == "exe" && FileExists(ExistingCase(parts.base_, ".zip", parts.upperCase_)) &&
           (FileExists(ExistingCase(parts.base_, ".z01", parts.upperCase_)) ||
            FileExists(ExistingCase(parts.base_, ".z02", parts.upperCase_))))
    // A self-extractor that opens a split set: the set's directory is in `x.zip`.
    parts.known_.push_back(ExistingCase(parts.base_, ".zip", parts.upperCase_));
  else
    parts.known_.push_back(name);
  return parts;
}

std::vector<std::string> TAbArchiveParts::SetParts(uint32_t diskCount) const {
  std::vector<std::string> names;
  if (shape_ != TAbArchiveShape::SplitSet) return known_;
  for (uint32_t disk = 0; disk + 1 < diskCount; ++disk) {
    std::string part = ExistingCase(base_, ".z" + Numbered(disk + 1, 2), upperCase_);
    if (disk == 0 && !FileExists(part)) {
      const std::string exe = ExistingCase(base_, ".exe", upperCase_);
      if (FileExists(exe)) part = exe;
    }
    names.push_back(std::move(part));
  }
  names.push_back(known_.back());
  return names;
}

std::unique_ptr<TStream> AbReopenArchiveSource(const TAbZipArchive& archive) {
  if (const TAbSegmentedStream* parts = archive.GetParts()) return parts->Reopen();
  return std::make_unique<TBufferedFileStream>(archive.GetArchiveName(),
                                               fmOpenRead | fmShareDenyNone);
}

}  // namespace tav
