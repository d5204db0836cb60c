// The command line: what tavunzip is asked to do, read as unzip reads its options, and the
// usage and version texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tav {

extern const char kVersion[];
extern const char kUsage[];

// Screen: -c, the items' bytes on standard output, each after unzip's line naming it.
enum class Mode { Extract, List, Verbose, Comment, Names, Test, Pipe, Help, Version, Screen };
enum class Overwrite { Ask, Always, Never };
enum class Freshness { All, Update, Freshen };

struct Options {
  Mode mode = Mode::Extract;
  Overwrite overwrite = Overwrite::Ask;
  Freshness freshness = Freshness::All;
  bool junkPaths = false;
  bool ignoreCase = false;
  int quiet = 0;
  std::optional<std::string> password;
  unsigned threads = 0;  // 0: one per core
  // -O and -I: the code pages (Windows numbers) of names that carry no UTF-8 mark, for items
  // made on DOS, OS/2 and Windows, and for the others. Unset: the system's OEM code page, and
  // the names as they are stored (UTF-8 where they read as UTF-8).
  std::optional<uint32_t> oemCodePage;
  std::optional<uint32_t> otherCodePage;
  std::string folder;
  std::string archive;
  std::vector<std::string> masks;
  std::vector<std::string> exclusions;
};

// The most threads --threads takes.
constexpr unsigned kMostThreads = 256;

// Reads the command line (argv[1] to argv[argc - 1]) into options. On a bad option returns
// false with `error` set to the message (no "tavunzip: ", no line end); the caller shows it and
// the usage. Without an archive the mode is Help, as unzip shows its usage then.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

}  // namespace tav
