// The archiver methods beyond the engine's own, decoded through the libraries every archiver
// links (libbz2, liblzma, libzstd, PPMd), and WinZip's AES encryption through the platform's
// cryptography. A program that wants them calls AbRegisterMethods once at its start, before it
// extracts anything; the engine alone reads the methods of the DOS era and traditional
// encryption, and refuses the others as unsupported.
#pragma once

namespace tav {

// Registers every method and encryption of this library with the engine's codec table.
// Idempotent and safe on any thread.
void AbRegisterMethods();

}  // namespace tav
