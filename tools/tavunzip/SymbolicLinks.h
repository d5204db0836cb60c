// Symbolic links (POSIX): items made on Unix that are links become links, made after every
// other item, as unzip makes them, so that no item of the archive is ever written through a
// link the archive made. Nothing is written through a link already in the target folder
// either: the folders of every name are walked without following one (MakeFoldersBelow), and
// a link in an item's own place is replaced, never written through. On Windows a link stays
// a small file holding its target, as unzip leaves it there.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace tav {

class TAbZipItem;
class TQuestions;
class TSession;

// The links of the archive met so far, in its order. A later item whose folders pass through
// one of them is refused, as unzip refuses it: the link will stand there, and what was meant
// to go through it would otherwise lie in a folder of the link's name, in the link's way.
class TArchiveLinks {
 public:
  // Notes the item's stored name (engine form) where the item is a link.
  void Note(const TAbZipItem& item, const std::string& name);
  // Whether a stored name (engine form) lies below a link noted before.
  bool Below(const std::string& name) const;

 private:
  std::unordered_set<std::string> names_;
};

// Takes the link items out of `items` (none where this system makes no links) and returns them,
// in the archive's order.
std::vector<int32_t> TakeLinkItems(TSession& session, std::vector<int32_t>& items);

// Makes the link of a link item at its output path, the item's data its target as stored
// (relative or absolute); raises the failure. A name taken by a file or a link is asked about
// as for a file (the rules of -o, -n, -u and -f, then the user), and replaced through a rename
// that swaps the entry itself; a folder in the way stays, and the item fails.
void MakeLink(TSession& session, TQuestions& questions, TAbZipItem& item);

}  // namespace tav
