// unzip's wildcards, matched over whole names, character by character.
#pragma once

#include <string_view>

namespace tav {

// Whether the name matches the pattern: "*" any run of characters, "/" included; "?" one
// character; "[...]" one character of a set of characters and ranges ("[a-z]"), "[!...]" or
// "[^...]" one outside it ("]" first in a set stands for itself; a "[" without its "]" is a
// plain "["); "\" quotes the character after it, in a set too ("star\*.txt" is the name
// "star*.txt", "[a\-c]" one of "a", "-" and "c"; a "\" at the pattern's end is itself); any
// other character itself. With ignoreCase, characters that differ only in case match (in every
// script: see CaseFold.h), and so do the sets and ranges, folded.
//
// `utf8`: the texts are UTF-8 (POSIX, and Windows where UTF-8 is the program's code page). A
// character is then one code point, so "?" takes all the bytes of "中" and "[ł]" only "ł";
// ranges compare code points. A byte that starts no valid sequence is a character of its own,
// equal only to the same stray byte, and after every code point in a range. Otherwise (an
// 8-bit ANSI code page) a character is a byte, and ignoreCase folds ASCII letters only.
//
// Both texts may hold anything (they come from the command line and the archive); nothing is
// read outside them, and the steps are at most the product of their lengths (no backtracking
// beyond the last "*"). ASCII against ASCII, the usual name, is compared byte by byte.
//
// `starsStopAtSlash` (-W): "*" takes no "/" and "**" takes any run, "/" included; "?" takes
// any character but "/"; sets are as before (a set may take "/", as in unzip). As in unzip,
// only the last star grows on a mismatch, and a lone "*" that meets a "/" ends the match:
// "**/*.txt" does not take "a/b/q.txt" (see Wildcards.cpp).
bool UnzipMatch(std::string_view pattern, std::string_view name, bool ignoreCase, bool utf8,
                bool starsStopAtSlash = false);

}  // namespace tav
