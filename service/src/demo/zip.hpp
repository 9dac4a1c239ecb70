// A minimal ZIP writer (stored entries, no compression): enough for Office files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::service {

uint32_t crc32(const std::string& data);

class ZipWriter {
 public:
  void add(const std::string& name, const std::string& data);
  std::string finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc;
    uint32_t size;
    uint32_t offset;
  };
  std::string out_;
  std::vector<Entry> entries_;
};

}  // namespace lumora::service
