// Loading an archive: the end record found near the end of the file, ZIP64's records, bytes put
// in front of the archive, and the central directory's entries with the check that no two of
// them overlap.
#include "archive/Abziptyp.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/AbArchiveParts.h"
#include "archive/AbCrc32.h"
#include "archive/AbExcept.h"
#include "archive/AbSegmentedStream.h"
#include "archive/AbUtf8.h"
#include "archive/AbUtils.h"
#include "archive/detail/AbZipDetail.h"
#include "platform/CodePages.h"
#include "platform/SysUtils.h"

namespace tav {

using namespace AbZipDetail;

int64_t TAbZipArchive::FindCDTail() {
  // Windows from the end backwards: the last 28 bytes first, then 32-byte windows that start
  // 28 bytes further back each time, so neighbours share 4 bytes and a signature across a
  // border is still seen. The search ends at the start of the stream or once a window would
  // start more than 2048 bytes before the end: the last window starts 2044 bytes before it,
  // which admits an archive comment of up to 2022 bytes.
  constexpr int64_t kStep = 28;
  constexpr int64_t kLimit = 2048;
  TStream& stream = *GetStream();
  const int64_t size = stream.GetSize();
  std::array<uint8_t, 32> window{};
  int64_t distance = 0;
  int64_t wanted = kStep;
  for (;;) {
    if (distance == size) return -1;
    distance = std::min(distance + kStep, size);
    if (distance > kLimit) return -1;
    const int64_t start = size - distance;
    stream.Seek(start, soFromBeginning);
    const int32_t got =
        stream.Read(window.data(), static_cast<int32_t>(std::min<int64_t>(wanted, size)));
    for (int32_t i = 0; i + 4 <= got; ++i) {
      if (load_le32(&window[static_cast<std::size_t>(i)]) == Ab_ZipEndCentralDirectorySignature) {
        stream.Seek(start + i, soFromBeginning);
        return start + i;
      }
    }
    wanted = static_cast<int64_t>(window.size());
  }
}

int64_t TAbZipArchive::FindLongCommentTail() {
  constexpr int64_t kLongestTail = AbZipDirectoryFileFooterSize + 65535;
  TStream& stream = *GetStream();
  const int64_t size = stream.GetSize();
  const int64_t start = size - std::min(size, kLongestTail);
  std::vector<uint8_t> tail(static_cast<std::size_t>(size - start));
  stream.Seek(start, soFromBeginning);
  stream.ReadBuffer(tail.data(), static_cast<int32_t>(tail.size()));
  int64_t fitting = -1;
  for (std::size_t at = tail.size() >= AbZipDirectoryFileFooterSize
                            ? tail.size() - AbZipDirectoryFileFooterSize + 1
                            : 0;
       at-- > 0;) {
    if (load_le32(&tail[at]) != Ab_ZipEndCentralDirectorySignature) continue;
    const std::size_t end = at + AbZipDirectoryFileFooterSize + load_le16(&tail[at + 20]);
    if (end == tail.size()) {
      fitting = start + static_cast<int64_t>(at);
      break;
    }
    if (end < tail.size() && fitting == -1) fitting = start + static_cast<int64_t>(at);
  }
  if (fitting != -1) stream.Seek(fitting, soFromBeginning);
  return fitting;
}

int64_t TAbZipArchive::LoadZip64Records(int64_t tail) {
  // A field that holds its largest value may stand for a ZIP64 one. Where none does, a
  // locator that does not check out may be bytes of the last entry (its comment, say): the
  // archive is read as it stands. Where one does, it is an error.
  TAbZipDirectoryFileFooter& end = *EndRecord;
  const bool escaped =
      end.ThisDiskNumber == AbZip64Escape16 || end.DirectoryStartDisk == AbZip64Escape16 ||
      end.EntriesThisDisk == AbZip64Escape16 || end.EntryCount == AbZip64Escape16 ||
      end.CentralDirectorySize == AbZip64Escape32 || end.CentralDirectoryOffset == AbZip64Escape32;
  if (tail < AbZip64LocatorSize) return tail;
  TStream& stream = *GetStream();
  const int64_t locatorStart = tail - AbZip64LocatorSize;
  stream.Seek(locatorStart, soFromBeginning);
  TAbZip64Locator locator;
  try {
    locator.LoadFromStream(stream);
  } catch (const EAbZipInvalid&) {
    if (escaped) throw;
    return tail;
  }
  if (!locator.GetValid()) return tail;
  // In a set of several parts the record's offset counts from the start of its disk.
  const int64_t recordStart =
      MultiDisk ? Parts->PositionOf(locator.RecordDisk, locator.RecordOffset) : locator.RecordOffset;
  // The ZIP64 end record lies wholly in front of the locator.
  const bool placed = recordStart <= locatorStart - AbZip64DirectoryFileFooterSize;
  TAbZip64DirectoryFileFooter record;
  try {
    if (!placed) throw EAbZipInvalid();
    stream.Seek(recordStart, soFromBeginning);
    record.LoadFromStream(stream);
  } catch (const EAbZipInvalid&) {
    if (escaped) throw;
    return tail;
  }
  IsZip64 = true;
  if (MultiDisk) {
    DirectoryDisk = record.DirectoryStartDisk;
  } else {
    if (locator.RecordDisk != 0 || locator.DiskCount > 1 || record.ThisDiskNumber != 0 ||
        record.DirectoryStartDisk != 0)
      throw EAbZipSplitSet(AbZipSplitPart);
    // Escaped disk numbers are the ZIP64 record's 0; others are checked as they stand.
    if (end.ThisDiskNumber == AbZip64Escape16) end.ThisDiskNumber = 0;
    if (end.DirectoryStartDisk == AbZip64Escape16) end.DirectoryStartDisk = 0;
  }
  end.EntriesThisDisk = record.EntriesThisDisk;
  end.EntryCount = record.EntryCount;
  end.CentralDirectorySize = record.CentralDirectorySize;
  end.CentralDirectoryOffset = record.CentralDirectoryOffset;
  return recordStart;
}

void TAbZipArchive::ReadSplitSets(const TAbArchiveParts& names, TAbSegmentedStream& parts) {
  PartNames = &names;
  Parts = &parts;
}

uint32_t TAbZipArchive::DisksOfSet(int64_t tail) {
  // More parts than a 16-bit disk number counts are not made by any writer; a count past it
  // would only have every part looked for.
  constexpr uint32_t kMostDisks = 0xFFFF;
  uint32_t disks = EndRecord->ThisDiskNumber + 1u;
  if (EndRecord->ThisDiskNumber == AbZip64Escape16) {
    // The count is the ZIP64 locator's. One that says 0 disks (OneDrive writes that) or 1 is
    // a single archive, as is one whose locator does not check out.
    disks = 1;
    if (tail >= AbZip64LocatorSize) {
      TStream& stream = *GetStream();
      stream.Seek(tail - AbZip64LocatorSize, soFromBeginning);
      TAbZip64Locator locator;
      try {
        locator.LoadFromStream(stream);
        if (locator.GetValid()) disks = std::max<uint32_t>(locator.DiskCount, 1);
      } catch (const EAbZipInvalid&) {
        // Read as a single archive: loading judges its records.
      }
    }
  }
  if (disks > kMostDisks) throw EAbZipInvalid();
  return disks;
}

namespace {

// The bytes an entry surely occupies, from its local header on: the header's fixed part and
// the data read after it (the central compressed size, which counts an enciphered entry's
// cipher header). The local name and extra field are left out, since only a read of the
// local header tells their lengths: the span is a lower bound, so an overlap found with it
// is an overlap of the entries as they are read. Offsets and sizes lie below 2^63, so the
// end cannot wrap in 64 unsigned bits.
struct TAbEntrySpan {
  uint64_t start;
  uint64_t end;
};

// The disk an entry's local header lies on: its own field, or where that holds 0xFFFF, the
// 4 bytes that follow the ZIP64 extra field's 8-byte values (one for each field escaped
// with 0xFFFFFFFF). Called before the escaped fields take their values. A disk the extra
// field does not give stays 0xFFFF, which lies beyond any set read.
uint32_t DiskOfEntry(const TAbZipDirectoryFileHeader& entry, std::string_view extra) {
  if (entry.DiskNumberStart != AbZip64Escape16) return entry.DiskNumberStart;
  const std::size_t skipped = 8 * ((entry.UncompressedSize == AbZip64Escape32 ? 1u : 0u) +
                                   (entry.CompressedSize == AbZip64Escape32 ? 1u : 0u) +
                                   (entry.RelativeOffset == AbZip64Escape32 ? 1u : 0u));
  const auto block = FindExtraBlock(extra, AbZip64ExtraFieldId);
  if (!block || block->size() < skipped + 4) return AbZip64Escape16;
  return load_le32(reinterpret_cast<const uint8_t*>(block->data()) + skipped);
}

// Places a central entry of a set of several parts, read from [entryStart, entryEnd) of the
// joined stream, and its local header, which lies at its offset on `disk`, in the joined
// stream. Writers never let a header straddle two parts: a set where one does is refused.
// (Only the local header's fixed part and name are known here; what follows them reads on.)
void PlaceOnDisk(TAbZipDirectoryFileHeader& entry, uint32_t disk, int64_t entryStart,
                 int64_t entryEnd, const TAbSegmentedStream& parts) {
  if (parts.SegmentAt(entryStart) != parts.SegmentAt(entryEnd - 1))
    throw EAbZipHeaderStraddles();
  const std::vector<TAbSegment>& segments = parts.Segments();
  // The last part has no part after it to straddle into: a header past its end is an offset
  // out of reach, which reading the item reports.
  if (disk + 1 < segments.size() && segments[disk].Present &&
      entry.RelativeOffset >
          segments[disk].Size - AbZipLocalFileHeaderSize - int64_t{entry.NameLength})
    throw EAbZipHeaderStraddles();
  entry.RelativeOffset = parts.PositionOf(disk, entry.RelativeOffset);
}

TAbEntrySpan LeastSpanOf(const TAbZipItem& item) {
  const auto start = static_cast<uint64_t>(item.GetRelativeOffset());
  return {start,
          start + AbZipLocalFileHeaderSize + static_cast<uint64_t>(item.GetCompressedSize())};
}

// Follows entry spans given in order of their starts: each must start at or after the end of
// the one before it (the spans before it being disjoint and in order, that end is the
// furthest any of them reaches), and the last must end by the start of the central
// directory, behind which lie the ZIP64 end records and the end record. A span that starts
// past the end of the archive overlaps nothing (reading its entry fails as it does for any
// offset out of reach) and is passed over.
class TAbSpanWalk {
 public:
  TAbSpanWalk(uint64_t directoryStart, uint64_t archiveSize)
      : directoryStart_(directoryStart), archiveSize_(archiveSize) {}

  void Take(const TAbEntrySpan& span) {
    if (!ordered_ || span.start >= archiveSize_) return;
    if (span.start < lastStart_) {
      ordered_ = false;
      return;
    }
    overlapping_ = overlapping_ || span.start < reached_;
    lastStart_ = span.start;
    reached_ = std::max(reached_, span.end);
  }
  // False once a span started before the one taken before it: the walk then tells nothing.
  bool Ordered() const { return ordered_; }
  bool Overlapping() const { return overlapping_ || reached_ > directoryStart_; }

 private:
  uint64_t directoryStart_;
  uint64_t archiveSize_;
  uint64_t lastStart_ = 0;
  uint64_t reached_ = 0;
  bool ordered_ = true;
  bool overlapping_ = false;
};

// Reads the central directory front to back through a buffer of its own, so that each entry
// is read from the stream once, in large pieces, and its parts are taken where they lie.
class TAbDirectoryReader {
 public:
  TAbDirectoryReader(TStream& stream, int64_t start) : stream_(stream), position_(start) {
    stream_.Seek(start, soFromBeginning);
  }

  // The next `size` bytes, valid until the next call. A stream that ends first raises its
  // read error.
  const uint8_t* Take(std::size_t size) {
    if (end_ - begin_ < size) {
      // (Nothing to move the first time, when the buffer has no storage yet.)
      if (end_ > begin_) std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      if (buffer_.size() < std::max(size, kBlock)) buffer_.resize(std::max(size, kBlock));
      end_ += static_cast<std::size_t>(
          stream_.Read(buffer_.data() + end_, static_cast<int32_t>(buffer_.size() - end_)));
      if (end_ < size) {
        stream_.ReadBuffer(buffer_.data() + end_, static_cast<int32_t>(size - end_));
        end_ = size;
      }
    }
    const uint8_t* const at = buffer_.data() + begin_;
    begin_ += size;
    position_ += static_cast<int64_t>(size);
    return at;
  }
  // The stream position of the next byte to take.
  int64_t GetPosition() const { return position_; }

 private:
  // Holds a few hundred usual entries, and any one entry (at most 46 + 3 * 65,535 bytes) when
  // it has to.
  static constexpr std::size_t kBlock = 64 << 10;
  TStream& stream_;
  std::vector<uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  int64_t position_;
};

}  // namespace

int64_t TAbZipArchive::PrependedBytesBefore(int64_t directoryStart, int64_t directoryEnd) {
  // The directory ends where the end records start, so it starts its size before them. Where
  // the end record places it earlier, and a central header stands where it should, the bytes
  // in between were put in front of the archive (a stub whose writer did not move the
  // offsets). A directory placed later than it can be is
  // not moved: the front of that archive is missing, and loading says so.
  const auto size = static_cast<int64_t>(EndRecord->CentralDirectorySize);
  if (EndRecord->EntryCount == 0 || size < AbZipDirectoryFileHeaderSize || size > directoryEnd)
    return 0;
  const int64_t expected = directoryEnd - size;
  if (directoryStart < 0 || directoryStart >= expected) return 0;
  TStream& stream = *GetStream();
  std::array<uint8_t, 4> signature{};
  stream.Seek(expected, soFromBeginning);
  if (stream.Read(signature.data(), 4) != 4 ||
      load_le32(signature.data()) != Ab_ZipCentralDirectoryFileHeaderSignature)
    return 0;
  // And the first entry's local header stands where its offset, moved as much, places it: an
  // end record whose offset is merely wrong moves nothing.
  std::array<uint8_t, AbZipDirectoryFileHeaderSize> first{};
  stream.Seek(expected, soFromBeginning);
  if (stream.Read(first.data(), AbZipDirectoryFileHeaderSize) != AbZipDirectoryFileHeaderSize)
    return 0;
  const int64_t firstOffset = load_le32u(&first[42]);
  const int64_t shift = expected - directoryStart;
  if (firstOffset == AbZip64Escape32 || firstOffset + shift > expected) return 0;
  stream.Seek(firstOffset + shift, soFromBeginning);
  if (stream.Read(signature.data(), 4) != 4 ||
      load_le32(signature.data()) != Ab_ZipLocalFileHeaderSignature)
    return 0;
  return shift;
}

void TAbZipArchive::LoadArchive() {
  TStream& stream = *GetStream();
  int64_t archiveSize = stream.GetSize();
  if (archiveSize == 0) return;
  const bool splitSet = Parts && PartNames->Shape() == TAbArchiveShape::SplitSet;

  std::array<uint8_t, 4> head{};
  int32_t got = 0;
  const auto readHead = [&] {
    stream.Seek(0, soFromBeginning);
    try {
      got = stream.Read(head.data(), 4);
    } catch (const EAbZipMissingPart&) {
      // A set without its first part: what lies in the others is still read.
      got = 0;
    }
    StartsWithExe = got >= 2 && head[0] == 0x4D && head[1] == 0x5A;
  };
  readHead();
  // The first piece of a split or spanned set starts with the spanning signature. (What else
  // starts with a central header or an end record is a single archive: one of no entries is
  // its end record alone.) Where sets are read, it is the mark of a set's first part, which
  // may be the only one; the offsets count it.
  if (!splitSet && got == 4 && load_le32(head.data()) == Ab_ZipSpannedSetSignature)
    throw EAbZipSplitSet(AbZipSplitFirstPart);

  int64_t tail = FindCDTail();
  if (tail == -1) tail = FindLongCommentTail();
  if (tail == -1) {
    SetStatus(asInvalid);
    // What starts as an archive and has no end: cut short, or the front piece of a split set.
    if (got == 4 && load_le32(head.data()) == Ab_ZipLocalFileHeaderSignature)
      throw EAbZipEndMissing();
    throw EAbZipNoEndRecord();
  }
  EndRecord->LoadFromStream(stream);
  if (splitSet) {
    // Only the last part was laid: the end record says how many come before it.
    if (const uint32_t disks = DisksOfSet(tail); disks > 1) {
      // A missing part's length is not known, and a guess too short would run the entries
      // before it into the parts after it (a false overlap): it is given room for any part
      // of up to 4 GiB. The entries on the parts after it keep their bytes, whatever the room.
      constexpr int64_t kMissingPartRoom = int64_t{1} << 32;
      Parts->Lay(PartNames->SetParts(disks), kMissingPartRoom);
      tail += Parts->Segments().back().Start;
      archiveSize = stream.GetSize();
      MultiDisk = true;
      readHead();
    }
  }
  DirectoryDisk = EndRecord->DirectoryStartDisk;
  // Where the central directory ends: at the end record, or at the ZIP64 end record.
  const int64_t directoryEnd = LoadZip64Records(tail);
  // The last piece of a spanned or split set: its end record lies on a later disk than the
  // first, or the directory starts on another disk.
  if (!MultiDisk) {
    CurrentDisk = EndRecord->ThisDiskNumber;
    if (EndRecord->ThisDiskNumber != 0 || EndRecord->DirectoryStartDisk != 0)
      throw EAbZipSplitSet(AbZipSplitPart);
  }

  // The central directory lies before the end record and ends exactly where it starts. A
  // directory that cannot be read where the end record places it is told apart by what the
  // record says: no entries at all, or a directory that would reach past the record (the
  // front of the archive is missing).
  int64_t directoryStart = EndRecord->CentralDirectoryOffset;
  if (MultiDisk)
    directoryStart = Parts->PositionOf(DirectoryDisk, directoryStart);
  else
    PrependedBytes = PrependedBytesBefore(directoryStart, directoryEnd);
  directoryStart += PrependedBytes;
  const auto refuseDirectory = [&] {
    if (EndRecord->EntryCount == 0) throw EAbZipEmpty();
    if (static_cast<uint64_t>(directoryStart) +
            static_cast<uint64_t>(EndRecord->CentralDirectorySize) >
        static_cast<uint64_t>(directoryEnd))
      throw EAbZipDirectoryMissing();
    throw EAbZipInvalid();
  };
  // An offset past the end record can never reach it, so it is refused before anything is
  // read from it.
  if (directoryStart < 0 || directoryStart > directoryEnd) refuseDirectory();

  // Room for the entries the end record counts, as far as the directory can hold them (it
  // should not be trusted): each takes at least a fixed part.
  const int64_t roomFor = std::min<int64_t>(
      {EndRecord->EntryCount, (directoryEnd - directoryStart) / AbZipDirectoryFileHeaderSize,
       INT32_MAX});
  // Their storage: an item each, and their variable parts, which is what the directory holds
  // beyond the fixed parts (converted names, where there are any, go to further blocks).
  TAbArchiveList& items = GetItemList();
  const auto directorySize = static_cast<std::size_t>(directoryEnd - directoryStart);
  const auto entries = static_cast<std::size_t>(roomFor);
  items.Reserve(static_cast<int32_t>(roomFor), entries * sizeof(TAbZipItem),
                directorySize - entries * AbZipDirectoryFileHeaderSize);

  // As the stub size has always been: INT32_MAX when no entry lies lower.
  int64_t lowest = INT32_MAX;
  int64_t count = 0;
  // Writers list the entries in the order they wrote them, so the spans are checked as they
  // come, with the items' fields at hand; only a directory in another order is sorted.
  TAbSpanWalk spans(static_cast<uint64_t>(directoryStart), static_cast<uint64_t>(archiveSize));
  TAbDirectoryReader reader(stream, directoryStart);
  TAbZipDirectoryFileHeader entry;
  while (reader.GetPosition() != directoryEnd) {
    // An entry that ran into the end record: the directory overlaps it.
    if (reader.GetPosition() > directoryEnd) refuseDirectory();
    const int64_t entryStart = reader.GetPosition();
    entry.TakeFixedPart(reader.Take(AbZipDirectoryFileHeaderSize));
    const std::size_t variableSize =
        std::size_t{entry.NameLength} + entry.ExtraLength + entry.CommentLength;
    const std::string_view variable(reinterpret_cast<const char*>(reader.Take(variableSize)),
                                    variableSize);
    if (!entry.GetValid()) refuseDirectory();
    const std::string_view extra = variable.substr(entry.NameLength, entry.ExtraLength);
    const uint32_t disk = DiskOfEntry(entry, extra);
    entry.ApplyZip64(extra);
    if (MultiDisk) PlaceOnDisk(entry, disk, entryStart, reader.GetPosition(), *Parts);
    // (An offset beyond any archive stays beyond it, below 2^63.)
    if (PrependedBytes != 0)
      entry.RelativeOffset = entry.RelativeOffset > INT64_MAX - PrependedBytes
                                 ? INT64_MAX
                                 : entry.RelativeOffset + PrependedBytes;
    TAbZipItem& item = items.Emplace<TAbZipItem>();
    item.Assign(entry, variable, &items, NameCodePages);
    items.IndexLast();
    spans.Take(LeastSpanOf(item));
    if (StartsWithExe && item.GetRelativeOffset() < lowest) lowest = item.GetRelativeOffset();
    ++count;
    // The entry count does not bound the loop; with a count of 0 the quotient has no divisor
    // and the progress reads 100.
    const uint8_t progress =
        EndRecord->EntryCount == 0
            ? uint8_t{100}
            : static_cast<uint8_t>((count * 100 / EndRecord->EntryCount) & 0xFF);
    bool abort = false;
    DoArchiveProgress(progress, abort);
    if (abort) {
      SetStatus(asInvalid);
      throw EAbUserAbort();
    }
  }
  if (!spans.Ordered()) {
    std::vector<TAbEntrySpan> sorted;
    sorted.reserve(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < GetItemCount(); ++i) sorted.push_back(LeastSpanOf(*GetItem(i)));
    std::sort(sorted.begin(), sorted.end(),
              [](const TAbEntrySpan& a, const TAbEntrySpan& b) { return a.start < b.start; });
    spans = TAbSpanWalk(static_cast<uint64_t>(directoryStart), static_cast<uint64_t>(archiveSize));
    for (const TAbEntrySpan& span : sorted) spans.Take(span);
  }
  // Entries that share bytes give them out more than once, which is how a few megabytes of
  // archive expand to terabytes: the archive is refused before anything is read from it.
  if (RefusesOverlaps && spans.Overlapping()) {
    SetStatus(asInvalid);
    throw EAbZipOverlapped();
  }
  bool ignored = false;
  DoArchiveProgress(100, ignored);
  if (StartsWithExe) ExeStubSize = lowest;
  SetModified(false);
}

}  // namespace tav
