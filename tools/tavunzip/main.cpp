// tavunzip: lists, tests and extracts ZIP archives through TAbUnZipper, with the options,
// output and exit codes of Info-ZIP's unzip. This is the run from the command line to the
// exit code; the rooms it calls:
//   Options       the command line, the usage and version texts
//   ArchiveNames  archive names with wildcards: each archive in turn, and the summary
//   Masks         which items the masks and -x select (Wildcards: unzip's wildcards)
//   Session       the options and the archive as opened, the items' output paths
//   Listing       -l, -v, -Z1, -z, and the version (-v alone)
//   ZipInfo       zipinfo's other listings (-Z, or run as zipinfo; ZipinfoOptions: its letters,
//                 ZipinfoFields: the entries' fields as shown, ZipinfoVerbose: the -v page,
//                 Pager: -M)
//   Extraction    -t, -p, -c and extraction, item by item on one thread
//   ItemLines     the lines of extraction and -t, in unzip's columns
//   ItemRuns, ParallelPlan, ItemWorkers, EngineCalls
//                 the same on several threads, and the engine's item functions they call
//   SymbolicLinks links made last, never written through (POSIX)
//   Questions     overwrite rules and questions, the password question
//   Terminal      the progress bar, the lines on standard error, the questions' input
//   FailureReport failures named, and the exit code they make (ExitCode)
//   StandardOutput -p's stream and the failure of standard output
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/AbCodecThreads.h"
#include "archive/AbThreadSpares.h"
#ifdef TAV_HAVE_METHODS
#include "methods/AbMethods.h"
#endif
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/ArchiveNames.h"
#include "tools/tavunzip/ArchiveTime.h"
#include "tools/tavunzip/ExitCode.h"
#include "tools/tavunzip/Extraction.h"
#include "tools/tavunzip/FailureReport.h"
#include "tools/tavunzip/Listing.h"
#include "tools/tavunzip/Options.h"
#include "tools/tavunzip/Questions.h"
#include "tools/tavunzip/Session.h"
#include "tools/tavunzip/ShownText.h"
#include "tools/tavunzip/StandardOutput.h"
#include "tools/tavunzip/Terminal.h"
#include "tools/tavunzip/ZipInfo.h"

namespace tav {

namespace {

// One run over the archive the options name, before the warnings of opening count. Returns
// the exit code.
int RunOpened(TSession& session, TTerminal& terminal, TFailureReport& report,
              TQuestions& questions);

// One run over the archive the options name. Returns the exit code.
int Run(Options options) {
  // The threads besides this one that decode the blocks of a large bzip2 item; the workers of
  // the item runs take their places from the same budget (ItemRuns.cpp).
  const unsigned budget =
      options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  TAbCodecThreads codecThreads(budget - 1);
  const TAbCodecThreadsScope codecScope(&codecThreads);
  TTerminal terminal;
  TFailureReport report(terminal, options.password.has_value());
  TSession session(std::move(options));
  TQuestions questions(session, terminal, report);
  if (const std::optional<int> ended = session.Open(terminal)) return *ended;
  const int code = RunOpened(session, terminal, report, questions);
  return code == kOk && session.Warned() ? kWarning : code;
}

int RunOpened(TSession& session, TTerminal& terminal, TFailureReport& report,
              TQuestions& questions) {
  const Mode mode = session.GetOptions().mode;
  if (mode == Mode::Comment) return ShowComment(session);
  if (!session.GetOptions().folder.empty() && mode != Mode::Extract)
    ConsolePrint(mode == Mode::Test ? TConsoleStream::Output : TConsoleStream::Error,
                 "caution:  not extracting; -d ignored\n");
  const std::vector<int32_t> selected = session.Select();
  const bool none = selected.empty();
  TExtraction extraction(session, terminal, report, questions);
  switch (mode) {
    // unzip's listings show the empty table, and no caution, where nothing matched.
    case Mode::List:
    case Mode::Verbose:
      return session.MatchCode(ListItems(session, selected), none);
    case Mode::Names: {
      // zipinfo's code: 11 only where nothing at all was listed.
      const int code = ListNames(session, selected);
      session.ShowUnmatched(TConsoleStream::Error);
      return none && code == kOk ? kNoMatch : code;
    }
    case Mode::Zipinfo:
      return ListZipinfo(session, terminal, selected);
    case Mode::Timestamp:
      return StampArchive(session, selected);
    case Mode::Test:
      ConsoleCatchInterrupts();
      return extraction.Test(selected);
    case Mode::Pipe:
    case Mode::Screen:
      ConsoleCatchInterrupts();
      return extraction.Pipe(selected, mode == Mode::Screen);
    default:
      ConsoleCatchInterrupts();
      return extraction.Extract(selected);
  }
}

// Run, with a failure that ends it (an archive that cannot be read) told and made its code.
int RunReported(Options options) {
  try {
    return Run(std::move(options));
  } catch (const Exception& e) {
    ConsoleFlush(TConsoleStream::Output);
    ConsolePrint(TConsoleStream::Error, "tavunzip: %s\n", LowerFirst(e.what()).c_str());
    return kNoArchive;
  }
}

// A run over every archive a name with wildcards matches, as unzip makes it: a blank line
// between archives (not after one that could not be read), and the summary at the end
// where there were several.
int RunEach(const Options& options) {
  const std::vector<std::string> archives = MatchingArchives(options.archive);
  if (archives.empty()) {
    ConsolePrint(TConsoleStream::Error, "tavunzip: cannot find or open %s\n\nNo zipfiles found.\n",
                 DisplayPath(options.archive).c_str());
    return kNoArchive;
  }
  TArchivesSummary summary;
  int previous = kNoArchive;
  for (const std::string& archive : archives) {
    if (previous != kNoArchive && options.quiet == 0) ConsoleWrite(TConsoleStream::Output, "\n");
    Options one = options;
    one.archive = archive;
    previous = RunReported(std::move(one));
    if (previous == kInterrupted) return previous;
    summary.Add(previous);
  }
  // One archive found is read as if it had been named.
  if (archives.size() > 1) summary.Show(options.mode == Mode::Test);
  return summary.Code();
}

}  // namespace

}  // namespace tav

using namespace tav;

int main(int argc, char** argv) {
  // Buffers kept from item to item on this thread (the workers keep their own).
  const TAbThreadSparesScope spares;
  const TConsoleCodePage consoleCodePage;
#ifdef TAV_HAVE_METHODS
  AbRegisterMethods();
#endif
  Options options;
  std::string error;
  // unzip's variables of default options: UNZIP, or UNZIPOPT where UNZIP is unset.
  // zipinfo's: ZIPINFO, or ZIPINFOOPT where ZIPINFO is unset.
  const char* variable = std::getenv("UNZIP");
  if (variable == nullptr) variable = std::getenv("UNZIPOPT");
  const char* zipinfoVariable = std::getenv("ZIPINFO");
  if (zipinfoVariable == nullptr) zipinfoVariable = std::getenv("ZIPINFOOPT");
  if (!ParseOptions(argc, argv, SplitOptionsVariable(variable ? variable : ""), options, error,
                    argc > 0 && IsZipinfoName(argv[0]),
                    SplitOptionsVariable(zipinfoVariable ? zipinfoVariable : ""))) {
    ConsolePrint(TConsoleStream::Error, "tavunzip: %s\n", error.c_str());
    ConsoleWrite(TConsoleStream::Error, kUsage);
    return kBadOptions;
  }
  for (const std::string& caution : options.cautions)
    ConsolePrint(TConsoleStream::Error, "%s\n", caution.c_str());
  if (options.mode == Mode::Help) {
    ConsoleWrite(TConsoleStream::Output, kUsage);
    if (options.longHelp) ConsoleWrite(TConsoleStream::Output, kLongHelp);
    return kOk;
  }
  if (options.mode == Mode::Version) return ShowVersion();
  // A name with wildcards that names no file itself stands for the archives it matches.
  const std::string path = EnginePath(options.archive);
  const int code = HasWildcards(options.archive) && !FileExists(path) && !FileExists(path + ".zip")
                       ? RunEach(options)
                       : RunReported(std::move(options));
  // Output that never arrived is no success: a full disk (or /dev/full) gets a message and
  // unzip's code for a failed write; a closed pipe ends the run quietly, as cat does.
  errno = 0;
  if (!ConsoleFlush(TConsoleStream::Output) || std::ferror(stdout)) NoteStandardOutputError();
  if (StandardOutputError() == 0) return code;
  if (!StandardOutputClosed())
    ConsolePrint(TConsoleStream::Error,
                 "tavunzip: write error on standard output (disk full?): %s\n",
                 LowerFirst(std::strerror(StandardOutputError())).c_str());
  return code == kOk || code == kWarning ? kDiskFull : code;
}
