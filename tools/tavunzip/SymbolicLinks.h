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

// Whether the item becomes a link here (never where this system makes no links).
bool MadeAsLink(const TAbZipItem& item);

// A link item's target: its data, read and checked as any item's, after its stored name is
// checked as a file's is; raises the failure.
std::string ReadLinkTarget(TSession& session, TAbZipItem& item);

// Makes the link of a link item at its output path to target (relative or absolute, as
// stored); raises the failure. A name taken by a file or a link is asked about as for a file
// (the rules of -o, -n, -u and -f, then the user), and replaced through a rename that swaps
// the entry itself; a folder in the way stays, and the item fails.
void MakeLink(TSession& session, TQuestions& questions, TAbZipItem& item,
              const std::string& target);

}  // namespace tav
