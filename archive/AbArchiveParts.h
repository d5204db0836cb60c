// What an archive name stands for: a split set (`x.z01 ... x.zip`, its first part possibly a
// self-extractor `x.exe`), which is a file of its own when it has one part, or a byte-split
// (`x.zip.001, .002 ...`: one ordinary archive cut into pieces). Whichever member of a set is
// named, the whole set is meant.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"

namespace tav {

class TAbZipArchive;

enum class TAbArchiveShape { SplitSet, ByteSplit };

// The parts of an archive, found by their names. Parts are named in the case the files on disk
// have where one of the two usual cases exists (`x.z01` or `x.Z01`), else in the case of the
// name given. Names do not say how many parts a split set has: its last part's end record
// does (a set whose end record names disk 0 is a single archive, whatever lies beside it).
class TAbArchiveParts {
 public:
  // Decides the shape from the name given and the files beside it.
  static TAbArchiveParts Of(const std::string& name);

  TAbArchiveShape Shape() const { return shape_; }
  // The parts known before the archive is read: a byte-split's volumes in order (a missing
  // one among them by the name it would have), a split set's last part alone (the named file,
  // or `x.zip` for a name `x.z05`).
  const std::vector<std::string>& KnownParts() const { return known_; }
  // A split set's parts in order, for a set of `diskCount` disks: the first (`x.z01`, or
  // `x.exe` where that exists and `x.z01` does not), ..., and the last part.
  std::vector<std::string> SetParts(uint32_t diskCount) const;

 private:
  TAbArchiveShape shape_ = TAbArchiveShape::SplitSet;
  std::vector<std::string> known_;
  std::string base_;        // the name before its extension's dot
  bool upperCase_ = false;  // the extension given is in upper case
};

// The loaded archive's bytes opened once more, with handles and a position of their own (a
// worker thread's): the parts of its set laid as loading laid them, or its file.
std::unique_ptr<TStream> AbReopenArchiveSource(const TAbZipArchive& archive);

}  // namespace tav
