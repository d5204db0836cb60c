/*
 * Joins several files into one seekable stream. Each file is opened once to measure it, and the
 * parts are laid end to end, so a part's Start is the sum of the sizes before it. Seek only moves
 * the position; Read finds the part under it, has FileOf swap in that part's file, and goes on
 * into the next part when one runs out. At most one file is held open between reads.
 */
#include "archive/AbSegmentedStream.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "archive/AbExcept.h"

namespace tav {

namespace {

// The length of each file, or -1 for one that cannot be opened.
std::vector<TAbSegment> Measured(const std::vector<std::string>& paths, int64_t missingRoom) {
  std::vector<TAbSegment> segments;
  segments.reserve(paths.size());
  for (const std::string& path : paths) {
    TAbSegment segment;
    segment.Path = path;
    segment.Size = -1;
    try {
      TFileStream file(path, fmOpenRead | fmShareDenyNone);
      segment.Size = file.GetSize();
      // Set last, so a file that opens but raises EStreamError when asked its size counts as
      // missing too.
      segment.Present = true;
    } catch (const EStreamError&) {
      // Missing: laid below.
    }
    segments.push_back(std::move(segment));
  }
  // Stays -1 until a present part other than the last is seen, which tells "none" from parts that
  // are merely empty.
  int64_t longestBeforeLast = -1;
  int64_t longest = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!segments[i].Present) continue;
    longest = std::max(longest, segments[i].Size);
    if (i + 1 < segments.size()) longestBeforeLast = std::max(longestBeforeLast, segments[i].Size);
  }
  // For parts of 100 bytes, missing, and 40 bytes: without a given room the gap takes 100 and the
  // last part starts at 200; with a room of 500 it starts at 600.
  const int64_t missingSize = missingRoom >= 0          ? std::max(missingRoom, longest)
                              : longestBeforeLast >= 0 ? longestBeforeLast
                                                       : longest;
  int64_t start = 0;
  for (TAbSegment& segment : segments) {
    if (!segment.Present) segment.Size = missingSize;
    segment.Start = start;
    start += segment.Size;
  }
  return segments;
}

}  // namespace

TAbSegmentedStream::TAbSegmentedStream(const std::vector<std::string>& paths,
                                       int64_t missingRoom)
    : TAbSegmentedStream(Measured(paths, missingRoom)) {}

TAbSegmentedStream::TAbSegmentedStream(std::vector<TAbSegment> segments)
    : segments_(std::move(segments)) {
  size_ = segments_.empty() ? 0 : segments_.back().Start + segments_.back().Size;
}

void TAbSegmentedStream::Lay(const std::vector<std::string>& paths, int64_t missingRoom) {
  // FileOf compares indexes alone, so a file left open here would be read in place of the new part
  // with the same index. The position is kept as it was.
  open_.reset();
  segments_ = Measured(paths, missingRoom);
  size_ = segments_.empty() ? 0 : segments_.back().Start + segments_.back().Size;
}

// The binary search relies on part ends that never decrease. With parts of 10, 0 and 5 bytes,
// position 9 gives part 0 and position 10 gives part 2. With no parts the result is 0, which
// indexes nothing.
std::size_t TAbSegmentedStream::SegmentAt(int64_t position) const {
  // The first part that ends after the position: empty parts are passed over.
  const auto it = std::upper_bound(
      segments_.begin(), segments_.end(), position,
      [](int64_t at, const TAbSegment& segment) { return at < segment.Start + segment.Size; });
  if (it == segments_.end()) return segments_.empty() ? 0 : segments_.size() - 1;
  return static_cast<std::size_t>(it - segments_.begin());
}

int64_t TAbSegmentedStream::PositionOf(uint32_t index, int64_t offset) const {
  // A part beyond the last places the offset beyond the stream, where nothing can be read or
  // overlap. The records' offsets are not to be trusted: one that no stream can reach (or
  // below 0) stays out of reach rather than wrap.
  const int64_t base = index < segments_.size() ? segments_[index].Start : size_;
  // Compared by subtraction, since base + offset could overflow before the test.
  if (offset < 0 || offset > std::numeric_limits<int64_t>::max() - base)
    return std::numeric_limits<int64_t>::max();
  return base + offset;
}

std::vector<std::string> TAbSegmentedStream::MissingParts() const {
  std::vector<std::string> missing;
  for (const TAbSegment& segment : segments_)
    if (!segment.Present) missing.push_back(segment.Path);
  return missing;
}

std::unique_ptr<TAbSegmentedStream> TAbSegmentedStream::Reopen() const {
  // The private constructor is out of reach of make_unique. It copies the layout without measuring
  // the files again, and the new stream starts at position 0.
  return std::unique_ptr<TAbSegmentedStream>(new TAbSegmentedStream(segments_));
}

TStream& TAbSegmentedStream::FileOf(std::size_t index) {
  if (!open_ || openIndex_ != index) {
    // Emptied before the new file is opened: if that raises, the next call tries again instead of
    // reading the old file.
    open_.reset();
    open_ = std::make_unique<TBufferedFileStream>(segments_[index].Path,
                                                  fmOpenRead | fmShareDenyNone);
    openIndex_ = index;
  }
  return *open_;
}

int32_t TAbSegmentedStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || position_ < 0 || position_ >= size_) return 0;
  auto* into = static_cast<unsigned char*>(buffer);
  int32_t done = 0;
  while (done < count && position_ < size_) {
    const std::size_t index = SegmentAt(position_);
    const TAbSegment& segment = segments_[index];
    if (!segment.Present) {
      if (done == 0) throw EAbZipMissingPart(segment.Path);
      break;
    }
    const int64_t inside = position_ - segment.Start;
    // The minimum is taken in 64 bits because a part may exceed 2 GiB; the result never exceeds
    // count - done, so the cast keeps its value.
    const auto wanted =
        static_cast<int32_t>(std::min<int64_t>(count - done, segment.Size - inside));
    TStream& file = FileOf(index);
    file.Seek(inside, soFromBeginning);
    const int32_t got = file.Read(into + done, wanted);
    if (got <= 0) break;  // the file is shorter than it was: the data end here
    done += got;
    position_ += got;
    // The position counts just the bytes received, so after a short read the next call resumes
    // right behind them.
    if (got < wanted) break;
  }
  return done;
}

int32_t TAbSegmentedStream::Write(const void*, int32_t) {
  throw EStreamError("Cannot write to the parts of a split archive");
}

// Positions outside the stream are accepted, and Read returns 0 there. An unknown origin leaves
// the position unchanged.
int64_t TAbSegmentedStream::Seek(int64_t offset, int origin) {
  switch (origin) {
    case soFromBeginning:
      position_ = offset;
      break;
    case soFromCurrent:
      position_ += offset;
      break;
    case soFromEnd:
      position_ = size_ + offset;
      break;
    default:
      break;
  }
  return position_;
}

}  // namespace tav
