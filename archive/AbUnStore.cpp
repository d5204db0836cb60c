/*
 * Passes an item's packed bytes to the output unchanged, offering progress after each block and
 * once more at the end.
 */
#include "archive/AbUnStore.h"

#include "archive/AbCodecBlockInput.h"
#include "archive/detail/AbUnZPrcDetail.h"

namespace tav {

void AbUnStore(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output) {
  TAbCodecBlockInput blocks(input, item.PackedSize);
  AbUnZPrcDetail::RunThenFinish(
      [&] {
        // A block of 0 bytes ends the copy.
        while (const int32_t got = blocks.NextBlock()) {
          output.Write(blocks.Data(), got);
          output.Progress();
        }
      },
      [&] { output.Progress(); });
}

}  // namespace tav
