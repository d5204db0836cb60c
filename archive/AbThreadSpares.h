// What the decoders keep between items on one thread: an archive of many small files would
// otherwise allocate (and fault in) their buffers, and ask the system about the same output
// folders, for every item.
//
// A thread keeps them only while a TAbThreadSparesScope of its own is alive; the scope owns
// them and frees them when it ends. Without one, every item makes its own. They are not
// thread_local objects: MinGW's runtime destroys thread_local objects only after it has freed
// the thread's storage, so a worker thread that ends corrupts the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../platform/SysUtils.h"

namespace tav {

struct TAbThreadSpares {
  // The window of the last item inflated in each format, whether its history is still all
  // zeros (the item did not run long enough to slide), and the storage of the decoding tables
  // its dynamic blocks built (each block builds its own; only the memory is kept).
  struct TWindow {
    std::unique_ptr<uint8_t[]> Bytes;
    bool HistoryClear = false;
    std::vector<uint32_t> LiteralTable, DistanceTable, LengthCodeTable;
  };
  TWindow InflateWindow;
  TWindow Inflate64Window;
  // The output buffer of reduce and implode (TAbLegacyOutput).
  std::unique_ptr<uint8_t[]> LegacyBuffer;
  // The buffers of a codec's byte output (TAbCodecByteOutput) and block input
  // (TAbCodecBlockInput).
  std::unique_ptr<uint8_t[]> ByteOutput;
  std::unique_ptr<uint8_t[]> BlockInput;
  // The last output folder found or made, held open, its path as the writer named it, and how
  // many characters of that path were the caller's, taken as they lead (links and all).
  std::string LastOutputFolderPath;
  std::size_t LastOutputFolderTrusted = 0;
  std::shared_ptr<const TOpenFolder> LastOutputFolder;
  // The memory of the last model a registered method decoded with (PPMd's: 16 MiB by 7-Zip's
  // default, up to 256 MiB), and its size: any size, unlike the buffers above.
  std::unique_ptr<uint8_t[]> ModelMemory;
  size_t ModelMemorySize = 0;
};

// This thread's spares, or null when no scope of this thread is alive.
TAbThreadSpares* AbThreadSpares();

// A buffer of size bytes (uninitialised): the thread's spare where it keeps one, else a new
// one. Every buffer kept in a spare has the size of the buffers its takers ask for.
std::unique_ptr<uint8_t[]> AbTakeSpare(std::unique_ptr<uint8_t[]> TAbThreadSpares::*spare,
                                       size_t size);
// Keeps buffer for the thread's next taker where the thread keeps spares; else frees it.
void AbKeepSpare(std::unique_ptr<uint8_t[]> TAbThreadSpares::*spare,
                 std::unique_ptr<uint8_t[]> buffer);

// Gives the thread that makes it spares for as long as it lives; scopes nest.
class TAbThreadSparesScope {
 public:
  TAbThreadSparesScope();
  ~TAbThreadSparesScope();
  TAbThreadSparesScope(const TAbThreadSparesScope&) = delete;
  TAbThreadSparesScope& operator=(const TAbThreadSparesScope&) = delete;

 private:
  TAbThreadSpares spares_;
  TAbThreadSpares* previous_;
};

}  // namespace tav
