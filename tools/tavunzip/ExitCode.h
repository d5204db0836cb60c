// unzip's exit codes, the numbers scripts test tavunzip's runs by.
#pragma once

namespace tav {

enum ExitCode : int {
  kOk = 0,
  kWarning = 1,     // some items failed or were skipped
  kBadData = 2,     // an item failed its check (bad data, wrong CRC)
  kNoFolder = 2,    // the target folder (-d) cannot be made: unzip's general error
  kNoPassword = 5,  // an item needs a password and there is no way to ask for one
  kNoArchive = 9,   // no such archive, no ZIP archive, or one that is cut short
  kBadOptions = 10,
  kNoMatch = 11,      // no item matched
  kOverlapped = 12,   // entries that share bytes (a zip bomb): nothing is read
  kDiskFull = 50,     // a file or standard output could not be written (a full disk...)
  kInterrupted = 80,  // Ctrl-C or a termination request
  kUnsupported = 81,  // an item's method or version is not supported
  kBadPassword = 82,  // no item could be decrypted
};

}  // namespace tav
