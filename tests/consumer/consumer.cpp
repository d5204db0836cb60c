// Lists a ZIP archive, tests it and extracts it into a folder: the engine as an installed library.
#include <cstdio>
#include <exception>

#include <tav/Version.h>
#include <tav/archive/AbUnZper.h>
#ifdef TAV_CONSUMER_METHODS
#include <tav/methods/AbMethods.h>
#endif

using namespace tav;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s archive.zip folder\n", argv[0]);
    return 2;
  }
  std::printf("TAV engine %s\n", VersionString());
#ifdef TAV_CONSUMER_METHODS
  AbRegisterMethods();
#endif
  try {
    TAbUnZipper unzipper(nullptr);
    unzipper.OpenArchive(argv[1]);
    for (int32_t i = 0; i < unzipper.GetCount(); ++i)
      std::printf("%8lld  %s\n", static_cast<long long>(unzipper.GetItem(i)->GetUncompressedSize()),
                  unzipper.GetItem(i)->GetFileName().c_str());
    unzipper.TagItems("*");
    unzipper.TestTaggedItems();  // a damaged item stops us here, before anything is written
    unzipper.SetExtractOptions({eoCreateDirs, eoRestorePath});
    unzipper.SetBaseDirectory(argv[2]);
    unzipper.ExtractFiles("*");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    return 1;
  }
}
