// Whole files for tests: read, written, and the checked-in test data.
#pragma once

#include <string>

namespace tav {

// The file's bytes (engine path).
std::string ReadAll(const std::string& path);
// Creates or replaces the file with these bytes.
void WriteAll(const std::string& path, const std::string& data);
// A file under tests/data (TAV_TESTDATA, set by the build), "/"-separated.
std::string TestData(const std::string& relative);

}  // namespace tav
