// What the decoders keep between items on one thread: an archive of many small files would
// otherwise allocate (and fault in) their buffers, and ask the system about the same output
// folders, for every item.
//
// A thread keeps them only while a TAbThreadSparesScope of its own is alive; the scope owns
// them and frees them when it ends. Without one, every item makes its own. They are not
// thread_local objects: MinGW's runtime destroys thread_local objects only after it has freed
// the thread's storage, so a worker thread that ends corrupts the heap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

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
  // The output buffer of reduce and implode.
  std::unique_ptr<uint8_t[]> LegacyBuffer;
  // The byte output and input buffers of the unzip helper.
  std::unique_ptr<uint8_t[]> HelperOut;
  std::unique_ptr<uint8_t[]> HelperIn;
  // The ring of a bit bucket of the default size (testing decodes into one).
  std::unique_ptr<uint8_t[]> BitBucketRing;
  // Output folders found or made (emptied now and then, so that it does not grow unbounded).
  std::unordered_set<std::string> KnownOutputFolders;
};

// This thread's spares, or null when no scope of this thread is alive.
TAbThreadSpares* AbThreadSpares();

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
