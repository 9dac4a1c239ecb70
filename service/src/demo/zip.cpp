/*
 * Builds a ZIP archive in memory, in one string. Each add() appends a local header, the name and
 * the raw bytes, and remembers checksum, size and position; finish() then writes the central
 * directory from those notes and the closing record. So finish() comes last, after all entries.
 */
#include "demo/zip.hpp"

#include <array>

namespace lumora::service {

// The table holds the CRC of each byte value, so the loop takes a byte per step instead of a bit.
// Empty data gives 0.
uint32_t crc32(const std::string& data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

namespace {
// ZIP numbers are little-endian: 0x0800 is written as 00 08.
void u16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void u32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// 1980-01-01 00:00 in DOS format keeps the files byte-for-byte reproducible.
constexpr uint16_t kDosTime = 0, kDosDate = (0 << 9) | (1 << 5) | 1;
}  // namespace

void ZipWriter::add(const std::string& name, const std::string& data) {
  // The offset is taken before the header is written. A first entry "a.txt" with 10 bytes takes 30
  // + 5 + 10, so the second starts at 45.
  Entry e{name, crc32(data), static_cast<uint32_t>(data.size()),
          static_cast<uint32_t>(out_.size())};
  u32(out_, 0x04034b50);
  u16(out_, 20);
  u16(out_, 0x0800);  // names are UTF-8
  u16(out_, 0);       // stored
  u16(out_, kDosTime);
  u16(out_, kDosDate);
  u32(out_, e.crc);
  u32(out_, e.size);
  u32(out_, e.size);
  u16(out_, static_cast<uint16_t>(name.size()));
  u16(out_, 0);
  out_ += name;
  out_ += data;
  entries_.push_back(e);
}

std::string ZipWriter::finish() {
  // Everything appended from here on counts as directory, which gives its size below.
  uint32_t directory = static_cast<uint32_t>(out_.size());
  for (const Entry& e : entries_) {
    u32(out_, 0x02014b50);
    u16(out_, 20);
    u16(out_, 20);
    u16(out_, 0x0800);
    u16(out_, 0);
    u16(out_, kDosTime);
    u16(out_, kDosDate);
    u32(out_, e.crc);
    u32(out_, e.size);
    u32(out_, e.size);
    u16(out_, static_cast<uint16_t>(e.name.size()));
    u16(out_, 0);
    u16(out_, 0);
    u16(out_, 0);
    u16(out_, 0);
    u32(out_, 0);
    u32(out_, e.offset);
    out_ += e.name;
  }
  uint32_t size = static_cast<uint32_t>(out_.size()) - directory;
  u32(out_, 0x06054b50);
  u16(out_, 0);
  u16(out_, 0);
  u16(out_, static_cast<uint16_t>(entries_.size()));
  u16(out_, static_cast<uint16_t>(entries_.size()));
  u32(out_, size);
  u32(out_, directory);
  u16(out_, 0);
  return std::move(out_);
}

}  // namespace lumora::service
