// Conversions between the engine's paths ("\" separates) and the operating system's ("/").
#pragma once

#include <string>

namespace tav {

std::string ToOsPath(std::string path);
std::string FromOsPath(std::string path);

}  // namespace tav
