// bzip2 streams made by libbz2's own encoder, for the methods' tests.
#pragma once

#include <bzlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tav::test {

inline std::vector<uint8_t> Bzip2(const std::vector<uint8_t>& data, int level) {
  std::vector<uint8_t> out(data.size() + data.size() / 100 + 600);
  auto size = static_cast<unsigned>(out.size());
  char nothing = 0;  // bzip2 takes no null source, even of no bytes
  char* source =
      data.empty() ? &nothing : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, source,
                                     static_cast<unsigned>(data.size()), level, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

}  // namespace tav::test
