// A read-only stream over files read one after another as if they were one: the parts of a
// split set or a byte-split. Data that cross from one part into the next read on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"

namespace tav {

// One part: where it starts in the joined stream and how long it is. A missing part is given
// a length (see TAbSegmentedStream) so that the parts after it keep their places.
struct TAbSegment {
  std::string Path;
  int64_t Start = 0;
  int64_t Size = 0;
  bool Present = false;
};

class TAbSegmentedStream : public TStream {
 public:
  // Lays the files in the order given. A file that cannot be opened is a missing part. Where
  // the parts after it are read by offsets of their own (a split set's), it is given
  // `missingRoom` bytes, or the longest part's length if that is more: room enough for it
  // whatever its length, so that no offset into it reaches the parts after it. Without
  // (-1: a byte-split, whose offsets run through every part) it takes the length of the
  // longest part present other than the last, as writers cut every part but the last to one
  // size, or of the longest part where there is no other.
  explicit TAbSegmentedStream(const std::vector<std::string>& paths, int64_t missingRoom = -1);

  // Reads on across parts. A read that starts in a missing part raises EAbZipMissingPart; one
  // that reaches a missing part stops short of it, so that the bytes before it are read.
  int32_t Read(void* buffer, int32_t count) override;
  // Raises EStreamError: the stream is read-only.
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override { return size_; }

  // Lays other files in place of the ones laid (a split set's parts, once its end record has
  // told how many there are).
  void Lay(const std::vector<std::string>& paths, int64_t missingRoom = -1);

  const std::vector<TAbSegment>& Segments() const { return segments_; }
  // The index of the part that holds the byte at `position`; the last part's for a position
  // at or past the end.
  std::size_t SegmentAt(int64_t position) const;
  // Where `offset` of part `index` lies in the joined stream; past the end of the stream for
  // a part beyond the last.
  int64_t PositionOf(uint32_t index, int64_t offset) const;
  // The names of the parts that could not be opened, in order.
  std::vector<std::string> MissingParts() const;
  // Another stream over the same parts laid the same way, with its own files and position (a
  // worker thread's).
  std::unique_ptr<TAbSegmentedStream> Reopen() const;

 private:
  explicit TAbSegmentedStream(std::vector<TAbSegment> segments);
  // The part's file, opened for this stream when it is first read.
  TStream& FileOf(std::size_t index);

  std::vector<TAbSegment> segments_;
  int64_t size_ = 0;
  int64_t position_ = 0;
  std::size_t openIndex_ = 0;
  std::unique_ptr<TStream> open_;
};

}  // namespace tav
