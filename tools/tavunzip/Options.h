// The command line: what tavunzip is asked to do, read as unzip reads its options, and the
// usage and version texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tavunzip/ZipinfoOptions.h"

namespace tav {

extern const char kVersion[];
extern const char kUsage[];
// What -hh shows after the usage: each option at more length.
extern const char kLongHelp[];

// Screen: -c, the items' bytes on standard output, each after unzip's line naming it. Names:
// zipinfo's -1; Zipinfo: its other listings. Timestamp: -T, the archive's time set
// (ArchiveTime.h).
enum class Mode {
  Extract, List, Verbose, Comment, Names, Test, Pipe, Help, Version, Screen, Zipinfo, Timestamp
};
enum class Overwrite { Ask, Always, Never };
enum class Freshness { All, Update, Freshen };

struct Options {
  // Chosen as unzip chooses it, whatever the order of the letters: -z over everything, then
  // -T, then -t, then -c and -p, then -l and -v (see ParseOptions).
  Mode mode = Mode::Extract;
  // -hh: the usage and the long help.
  bool longHelp = false;
  // -z with -T: the comment without the "Archive:" line, as unzip shows it then.
  bool commentAlone = false;
  Overwrite overwrite = Overwrite::Ask;
  Freshness freshness = Freshness::All;
  bool junkPaths = false;
  // -D counts: 1, the folders made keep the time of their making (files get their stored
  // times); 2 and more (-DD), every item does.
  int leaveTimes = 0;
  bool ignoreCase = false;
  // -^: names are written with their control characters (dropped otherwise, as unzip drops
  // them).
  bool keepControlCharacters = false;
  // -: (unsafe, asked for): names are written where their ".." components lead, even out of
  // the target folder; refused otherwise.
  bool parentFolders = false;
  // -W: in masks "*" and "?" stop at "/", "**" crosses it.
  bool starsStopAtSlash = false;
  // -q counts; -p adds kPipeQuiet, as unzip's -p silences everything but the items' bytes.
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
  // unzip's cautions about options it takes and overrides ("both -n and -o"), each a line in
  // unzip's words (as its other cautions are given) for standard error.
  std::vector<std::string> cautions;
  // zipinfo's format and modifiers (-Z, or run as zipinfo).
  ZipinfoOptions zipinfo;
};

// What -p adds to the quiet count.
constexpr int kPipeQuiet = 999;

// The most threads --threads takes.
constexpr unsigned kMostThreads = 256;

// The words of an options variable (UNZIP, UNZIPOPT), as unzip splits it: at blanks and
// tabs, a double-quoted part keeping its blanks (without its quotes).
std::vector<std::string> SplitOptionsVariable(const std::string& text);

// Reads the command line (argv[1] to argv[argc - 1]) into options, after the words of the
// options variable (`variable`: UNZIP's, or UNZIPOPT's where UNZIP is unset), as unzip reads
// them: before the command line's, so that the command line overrides them, "-" inside or at
// the start of a group turning off the letters after it ("-l-q", "--q"). A command line that
// starts with -Z (zipinfo's letters may follow in the same word: -Z1, -ZTs), or any command
// line `asZipinfo` (run under the name zipinfo), is zipinfo's: it reads zipinfo's variable
// (`zipinfoVariable`: ZIPINFO's, or ZIPINFOOPT's where ZIPINFO is unset) instead, and zipinfo's
// letters (ZipinfoOptions.h); its mode is Names for -1, Zipinfo otherwise. On a bad option
// returns false with `error` set to the message (no "tavunzip: ", no line end); the caller
// shows it and the usage (exit 10). Nothing at all: the mode is Help, as unzip shows its usage
// then (and zipinfo without an archive); options without an archive are an error, as in unzip
// (-v alone is the version).
bool ParseOptions(int argc, const char* const* argv, const std::vector<std::string>& variable,
                  Options& options, std::string& error, bool asZipinfo = false,
                  const std::vector<std::string>& zipinfoVariable = {});

// Whether the program's name (argv[0]) is zipinfo's ("zipinfo", "zipinfo.exe", in any case,
// after its folders): Debian installs zipinfo as a link to unzip, which is then unzip -Z.
bool IsZipinfoName(std::string_view program);

}  // namespace tav
