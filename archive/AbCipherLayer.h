// Cipher layers: encryptions that wrap an item's compressed data in a header and a trailer of
// their own and store the real method elsewhere (WinZip's AES: method 99, the method in extra
// field 0x9901). The driver takes the layer of an item's stored method from the registry below,
// which is empty in the engine itself: a program registers one (the methods library does)
// before it extracts anything. Without one, such an item is refused as before.
//
// The layer sits between the stored bytes and the codec: the driver opens it over the stored
// input, offers it passwords until one fits (asking for the next through the same event and
// retries as traditional encryption), decodes the real method from it, and lets it check its
// trailer before the item is reported good. Everything a layer reads comes from the archive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "AbCodec.h"

namespace tav {

// What a layer learns of the item. Everything here comes from the archive.
struct TAbCipherItem {
  // The method as stored in the item's header (99 for WinZip's AES).
  uint16_t StoredMethod = 0;
  // The stored bytes: the layer's header, the encrypted data and its trailer.
  int64_t PackedSize = 0;
  // The item's extra field, in which the layer finds its settings and the real method.
  std::string_view ExtraField;
};

// One item's layer, opened over its stored input. As a codec input it delivers the deciphered
// data, never more than PackedSize() bytes: the trailer is not the codec's to read.
class TAbCipherLayer : public TAbCodecInput {
 public:
  // Whether the password opens the item (the layer's verifier); on success the layer is set
  // up to decipher. Called again with another password after a failure.
  virtual bool TryPassword(const std::string& password) = 0;
  // The method of the data under the layer, and how many bytes of it the layer holds.
  virtual uint16_t Method() const = 0;
  virtual int64_t PackedSize() const = 0;
  // Whether the item's stored CRC-32 is to be checked too: some variants store 0 there and
  // leave the whole check to the layer.
  virtual bool ChecksCrc() const = 0;
  // After the codec: reads what it left of the data and the trailer, and raises
  // EAbZipBadAuthentication when the trailer does not match (EAbReadError when it is missing).
  virtual void Finish() = 0;
};

// Opens the layer of an item over its stored input (not owned; it outlives the layer), reading
// the layer's header. Raises EAbZipBadEncryptionField when the item's settings are missing or
// not understood, EAbReadError when the header is cut short.
using TAbCipherLayerOpen = std::unique_ptr<TAbCipherLayer> (*)(const TAbCipherItem& item,
                                                               TAbCodecInput& stored);

// Makes open the layer of the stored method, replacing any earlier one. Meant for the start of
// a program, before items are decoded; safe on any thread.
void AbRegisterCipherLayer(uint16_t storedMethod, TAbCipherLayerOpen open);
// The layer of the stored method, or null when none is registered. Safe on any thread.
TAbCipherLayerOpen AbFindCipherLayer(uint16_t storedMethod);

}  // namespace tav
