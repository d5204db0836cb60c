/*
 * Formats message text, splits paths, folds ASCII case and passes file flushes and folder notices
 * through replaceable hooks. The path functions work on the string alone and ask nothing of the
 * system. Each hook sits in a function-local static, built on first use, so it exists before a
 * setter or caller reaches it.
 */
#include "platform/SysUtils.h"

#include <string_view>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/detail/FileFlush.h"
#include "platform/detail/FoldersOpened.h"
#include "platform/detail/TestHooks.h"

namespace tav {

std::string Format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs a copy taken before it.
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string result;
  // A formatting error (negative) and an empty text both give an empty string.
  if (needed > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), pattern, again);
    result.assign(buffer.data(), static_cast<std::size_t>(needed));
  }
  va_end(again);
  return result;
}

namespace {
std::size_t LastSeparator(const std::string& path) {
  return path.find_last_of(kColonInPaths ? "\\:" : "\\");
}
}  // namespace

std::string ExtractFilePath(const std::string& path) {
  const std::size_t at = LastSeparator(path);
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string ExtractFileName(const std::string& path) {
  const std::size_t at = LastSeparator(path);
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string ExtractFileExt(const std::string& path) {
  const std::size_t at = path.find_last_of(kColonInPaths ? ".\\:" : ".\\");
  // Whichever comes last decides: "x.tar.gz" gives ".gz", while in "a.b\c" the backslash is found
  // and there is no extension.
  return at != std::string::npos && path[at] == '.' ? path.substr(at) : std::string();
}

std::string AsciiUpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

namespace {
TFileFlushHook& FileFlushHook() {
  static TFileFlushHook hook;
  return hook;
}
}  // namespace

void SetFileFlushHook(TFileFlushHook hook) { FileFlushHook() = std::move(hook); }

// For "a\\.\b\" the pieces are "a", "", "." and "b", which gives "a\b"; a ".." is kept as a name.
std::string WalkedFolders(const std::string& folders) {
  std::string walked;
  std::size_t at = 0;
  while (at < folders.size()) {
    std::size_t end = folders.find('\\', at);
    if (end == std::string::npos) end = folders.size();
    const std::string_view name(folders.data() + at, end - at);
    // After the last piece this lies past the size, which ends the loop.
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (!walked.empty()) walked += '\\';
    walked += name;
  }
  return walked;
}

namespace {
TFoldersOpenedHook& FoldersOpenedHook() {
  static TFoldersOpenedHook hook;
  return hook;
}
}  // namespace

void SetFoldersOpenedHook(TFoldersOpenedHook hook) { FoldersOpenedHook() = std::move(hook); }

void FoldersOpened(const std::string& base, const std::string& folders) {
  if (const TFoldersOpenedHook& hook = FoldersOpenedHook()) hook(base, folders);
}

int32_t FileFlush(intptr_t handle) {
  // An installed hook replaces the system's flush altogether, and its result becomes the caller's
  // error code.
  if (const TFileFlushHook& hook = FileFlushHook()) return hook(handle);
  return SystemFileFlush(handle);
}

}  // namespace tav
