#include "common/qr.hpp"

#include <cairo.h>
#include <qrencode.h>

#include "demo/docgen.hpp"

namespace lumora::service {

std::string qr_png(const std::string& text, int module_pixels) {
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) return {};
  const int margin = 4;
  int size = (code->width + 2 * margin) * module_pixels;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x)
      if (code->data[y * code->width + x] & 1)
        cairo_rectangle(cr, (x + margin) * module_pixels, (y + margin) * module_pixels,
                        module_pixels, module_pixels);
  cairo_fill(cr);
  cairo_destroy(cr);
  QRcode_free(code);
  std::string png = surface_png(surface);
  cairo_surface_destroy(surface);
  return png;
}

}  // namespace lumora::service
