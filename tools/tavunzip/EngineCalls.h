// Every call tavunzip makes into the engine's item functions with an archive of its own
// rather than through its TAbUnZipper: a worker thread's handle of the archive, which tests
// and extracts the main thread's items, and -p's copy of an item to standard output. The
// engine's item entry points are named here and nowhere else in the tool.
#pragma once

#include <string>

#include "archive/Abziptyp.h"
#include "platform/Classes.h"

// One worker thread's archive: its own handle of the archive file, with its own position,
// read buffer, settings and events, and no items of its own. The items it decodes are the main
// thread's, read from the central directory once: the helpers only read an item, except for an
// encrypted one's decoder, and each item is in the hands of one thread at a time (a worker's
// until the main thread takes its outcome under the workers' lock).
class TWorkerArchive {
 public:
  explicit TWorkerArchive(const std::string& path) : archive_(path, fmOpenRead | fmShareDenyNone) {}

  // For its settings and events (password, base folder, extract options, progress).
  TAbZipArchive& Archive() { return archive_; }

  // Tests the item, or throws the engine's exception.
  void Test(TAbZipItem& item);
  // Extracts the item under its stored name, by the archive's settings and events, or throws.
  void Extract(TAbZipItem& item);

 private:
  TAbZipArchive archive_;
};

// Writes the item's data to the stream, through the archive that holds it; throws on failure.
void UnzipToStream(TAbZipArchive& archive, TAbZipItem& item, TStream& output);
