// QR codes as PNG images, drawn locally.
#pragma once

#include <string>

namespace lumora::service {

// PNG bytes of a QR code (error correction M) for the text; empty on failure.
std::string qr_png(const std::string& text, int module_pixels = 8);

// qr_png at the default size, drawn once per text: the same image is asked for again and again
// (a user's codes on every opening of the catalogue). Keeps the images of the most recent texts
// only, so that memory stays bounded however many users ask.
std::string shared_qr_png(const std::string& text);

}  // namespace lumora::service
