/*
 * Turns text into a PNG of its QR code, writing the image format by hand. qr_png expands the grid
 * of modules into grey pixel rows, deflates them and wraps them in chunks. shared_qr_png puts a
 * cache in front of it that all threads share under one mutex.
 */
#include "common/qr.hpp"

#include <qrencode.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace lumora::service {

namespace {

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The layout is length, type, data, CRC. The length counts the data alone, while the CRC covers
// type and data.
void chunk(std::string& png, const char* type, const std::string& data) {
  put_u32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put_u32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
}

}  // namespace

std::string qr_png(const std::string& text, int module_pixels) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code || module_pixels < 1) return {};
  const int margin = 4;
  // Four light modules surround the code: 21 modules at 8 pixels give (21 + 8) * 8 = 232 pixels.
  const int size = (code->width + 2 * margin) * module_pixels;
  // 8-bit greyscale rows, each after its filter byte (0: none).
  std::string raw;
  raw.reserve(static_cast<size_t>(size) * static_cast<size_t>(size + 1));
  for (int y = 0; y < size; ++y) {
    raw.push_back('\0');
    // At 8 pixels a module, rows 0 to 31 give -4 to -1, the margin, and row 32 gives module 0.
    int my = y / module_pixels - margin;
    for (int x = 0; x < size; ++x) {
      int mx = x / module_pixels - margin;
      bool dark = mx >= 0 && my >= 0 && mx < code->width && my < code->width &&
                  (code->data[my * code->width + mx] & 1);
      raw.push_back(dark ? '\0' : static_cast<char>(0xff));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  // packed_size goes in as the buffer's capacity and comes back as the bytes written, hence the
  // resize below.
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    return {};
  packed.resize(packed_size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, static_cast<uint32_t>(size));
  put_u32(header, static_cast<uint32_t>(size));
  header += std::string("\x08\x00\x00\x00\x00", 5);  // depth 8, greyscale, deflate, no interlace
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

std::string shared_qr_png(const std::string& text) {
  constexpr size_t kKept = 1024;
  static std::mutex lock;
  static std::unordered_map<std::string, std::string> drawn;
  {
    std::lock_guard guard(lock);
    if (auto found = drawn.find(text); found != drawn.end()) return found->second;
  }
  // Drawn without the lock, so other texts need not wait. Two threads may draw the same text at
  // once; emplace then keeps the first image.
  std::string png = qr_png(text);
  std::lock_guard guard(lock);
  // Started afresh when full: cheaper to keep than an order of use, and the texts asked for
  // most are drawn again at once.
  if (drawn.size() >= kKept) drawn.clear();
  // A failure is not kept, so the next call tries again.
  if (!png.empty()) drawn.emplace(text, png);
  return png;
}

}  // namespace lumora::service
