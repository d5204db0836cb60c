// The ZIP browser: creates a ZIP archive over the file that FileName names, hands it the
// password and the names' code pages, and answers for its items and comment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "AbBrowse.h"
#include "Abziptyp.h"

namespace tav {

class TAbCustomZipBrowser : public TAbBaseBrowser {
 public:
  explicit TAbCustomZipBrowser(TComponent* owner);
  // Drops the archive before the parts it reads.
  ~TAbCustomZipBrowser() override;

  // Drops the open archive (saving it first, failures swallowed), then opens and loads the
  // named file when it exists; a failure of loading goes to the caller and leaves the
  // archive in place with the status loading left. Does not open anything while designing.
  void SetFileName(const std::string& name) override;

  // The ZIP item at index; raises EAbNoArchive without an archive.
  virtual TAbZipItem* GetItem(int32_t index) const;
  // The archive's comment, empty without an archive.
  std::string GetZipfileComment() const;

  const std::string& GetPassword() const { return Settings.Password; }
  void SetPassword(const std::string& value);
  // How the names of the archives opened from now on are read (TAbNameCodePages).
  const TAbNameCodePages& GetNameCodePages() const { return NameCodePages; }
  void SetNameCodePages(const TAbNameCodePages& value) { NameCodePages = value; }
  // Whether the archives opened from now on are read as the split sets and byte-splits their
  // names may belong to (TAbArchiveParts): whichever part is named, the set is read. Off,
  // the named file alone is read, and a part of a set is refused (EAbZipSplitSet).
  bool GetReadsSplitSets() const { return ReadsSplitSets; }
  void SetReadsSplitSets(bool value) { ReadsSplitSets = value; }
  // Whether the archives opened from now on are refused where their entries share bytes
  // (TAbZipArchive::SetRefusesOverlaps); on by default.
  bool GetRefusesOverlaps() const { return RefusesOverlaps; }
  void SetRefusesOverlaps(bool value) { RefusesOverlaps = value; }

 protected:
  void InitArchive() override;
  // The open archive as the ZIP archive it always is, or null.
  TAbZipArchive* GetZip() const;

  TAbNameCodePages NameCodePages;

 private:
  bool ReadsSplitSets = false;
  bool RefusesOverlaps = true;
  // The open set's names and its joined stream, which the archive reads.
  std::unique_ptr<TAbArchiveParts> SetNames;
  std::unique_ptr<TAbSegmentedStream> SetStream;
};

}  // namespace tav
