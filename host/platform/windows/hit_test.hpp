#pragma once

namespace lumora::host::windows {

// Where a point lies on a frameless window: in one of the resize bands along its edges and
// corners, or inside. Plain integers in window coordinates, so it is testable anywhere.
enum class Hit { client, left, right, top, bottom, top_left, top_right, bottom_left, bottom_right };

constexpr Hit hit_test(int x, int y, int width, int height, int band) {
  bool left = x < band, right = width - x <= band, top = y < band, bottom = height - y <= band;
  if (bottom && right) return Hit::bottom_right;
  if (bottom && left) return Hit::bottom_left;
  if (top && left) return Hit::top_left;
  if (top && right) return Hit::top_right;
  if (left) return Hit::left;
  if (top) return Hit::top;
  if (bottom) return Hit::bottom;
  if (right) return Hit::right;
  return Hit::client;
}

}  // namespace lumora::host::windows
