// The ZIP methods the engine knows by number, and what each is called: in a listing, in a
// message, on an item's line as it is extracted. A method is named whether or not this program
// reads it; whether it does is the registries' answer (AbMethodIsRead): the engine's own codecs,
// which the table carries, and what a program registered (AbCodec.h, AbCipherLayer.h).
#pragma once

#include <cstdint>
#include <span>

#include "AbCodec.h"

namespace tav {

struct TAbMethodInfo {
  uint16_t Method = 0;
  // As unzip -v lists the method ("Defl", "BZip2"); ours where unzip shows only its number
  // ("Zstd", "XZ", "AES").
  const char* ListName = nullptr;
  // What a message calls it where that says more than the number ("bzip2", "Zstandard",
  // "AES encryption"); null: nothing more.
  const char* Description = nullptr;
  // unzip's name for it where unzip skips an item of it as not supported ("reduce",
  // "DCL implode"); null: unzip gives the number.
  const char* UnzipName = nullptr;
  // unzip's word on the line of an item of it that is being extracted.
  const char* Verb = "inflating";
  // The engine's own decoder of the method, or null.
  TAbCodecDecode Builtin = nullptr;
  // A cipher layer (AbCipherLayer.h) rather than a compression method.
  bool CipherLayer = false;
  // Another number of a method listed before it (Zstandard's early 20, 93 since).
  bool Alias = false;
};

// Every method the table knows, by rising number.
std::span<const TAbMethodInfo> AbKnownMethods();
// The method's entry, or null for a number the table does not know.
const TAbMethodInfo* AbFindMethodInfo(uint16_t method);
// Whether a codec or a cipher layer is registered for the stored method. Safe on any thread.
bool AbMethodIsRead(uint16_t method);

}  // namespace tav
