// A ZIP archive loaded from any bytes through a memory stream, every item looked up by its
// name and tested (local header against central entry, data decoded, CRC-32 checked). Every
// failure must be one of the engine's or the platform's errors. The methods of today's
// archivers (bzip2, LZMA, XZ, Zstandard, PPMd) are decoded too where the build has them. The
// items of one input share the thread's spares (windows, buffers, PPMd's memory), as on
// tavunzip's threads.
#include <cstdint>
#include <string>

#include "archive/AbThreadSpares.h"
#include "archive/AbUnZPrc.h"
#include "archive/Abziptyp.h"
#include "fuzz/FuzzSupport.h"
#ifdef TAV_HAVE_METHODS
#include "methods/AbMethods.h"
#endif

using namespace tav;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef TAV_HAVE_METHODS
  AbRegisterMethods();
#endif
  const TAbThreadSparesScope spares;
  TMemoryStream stream;
  {
    const fuzz::FuzzBytes input(data, size);
    stream.Write(input.Data(), static_cast<int32_t>(input.Size()));
    stream.Seek(0, soFromBeginning);
  }
  try {
    TAbZipArchive archive(&stream, "fuzz.zip");
    archive.TestHelper = TAbArchiveItemTestEvent([](void* sender, TAbArchiveItem* item) {
      AbTestZipItem(static_cast<TAbZipArchive*>(sender), static_cast<TAbZipItem*>(item));
    });
    // The password of the encrypted seed archive, so that its data is deciphered and decoded.
    archive.SetPassword("secret");
    archive.Load();
    for (int32_t i = 0; i < archive.GetItemCount(); ++i) {
      archive.FindFile(archive.GetItem(i)->GetFileName());
      try {
        archive.TestItemAt(i);
      } catch (const Exception&) {
      }
    }
  } catch (const Exception&) {
    // Bad data is refused with an error; anything else escapes and is reported.
  }
  return 0;
}
