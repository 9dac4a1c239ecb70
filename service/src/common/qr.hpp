// QR codes as PNG images, drawn locally.
#pragma once

#include <string>

namespace lumora::service {

// PNG bytes of a QR code (error correction M) for the text; empty on failure.
std::string qr_png(const std::string& text, int module_pixels = 8);

}  // namespace lumora::service
