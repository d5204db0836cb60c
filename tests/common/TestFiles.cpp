/*
 * Passes whole files between disk and strings through the platform's stream classes, and builds
 * paths to test data.
 */
#include "common/TestFiles.h"

#include <cstdlib>

#include "platform/Classes.h"

namespace tav {

std::string ReadAll(const std::string& path) {
  TMemoryStream stream;
  stream.LoadFromFile(path);
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

void WriteAll(const std::string& path, const std::string& data) {
  TFileStream stream(path, fmCreate);
  stream.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  stream.Close();
}

std::string TestData(const std::string& relative) {
  // Without the variable the path is relative, so it depends on the current directory.
  const char* root = std::getenv("TAV_TESTDATA");
  return std::string(root ? root : "tests/data") + "/" + relative;
}

}  // namespace tav
