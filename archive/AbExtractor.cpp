/*
 * Runs one item's extraction, test or copy and returns an outcome where the engine would throw.
 * The three methods differ only in the request they hand to AbOutcomeOf.
 */
#include "archive/AbExtractor.h"

#include <new>
#include <utility>

namespace tav {

namespace {

// Runs an item's request, turning its failure into the outcome.
template <class Request>
TAbItemOutcome AbOutcomeOf(Request request) {
  TAbItemOutcome outcome;
  const auto failed = [&outcome] {
    // Reads the exception in flight, so this lambda may run only inside the handlers below.
    outcome.Failure = AbCurrentFailure();
    outcome.Kind = outcome.Failure.Aborted ? TAbOutcomeKind::Aborted : TAbOutcomeKind::Failed;
  };
  try {
    request();
  } catch (const Exception&) {
    failed();
  } catch (const std::bad_alloc&) {
    failed();
  }
  return outcome;
}

}  // namespace

TAbItemOutcome TAbExtractor::Extract(const TAbZipItem& item, const std::string& newName) {
  std::string path;
  bool written = true;
  TAbItemOutcome outcome =
      AbOutcomeOf([&] { written = AbUnzipTold(Settings, item, newName, &path); });
  // A request that throws leaves written true, so Kept never overwrites Failed or Aborted.
  if (!written) outcome.Kind = TAbOutcomeKind::Kept;
  // Filled through the pointer, so a name made before a failure is still reported.
  outcome.Path = std::move(path);
  return outcome;
}

TAbItemOutcome TAbExtractor::Test(const TAbZipItem& item) {
  return AbOutcomeOf([&] { AbTestZipItem(Settings, item); });
}

TAbItemOutcome TAbExtractor::ToStream(const TAbZipItem& item, TStream& output) {
  return AbOutcomeOf([&] { AbUnzipToStream(Settings, item, &output); });
}

}  // namespace tav
