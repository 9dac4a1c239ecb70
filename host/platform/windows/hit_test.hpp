#pragma once

#include <optional>

#include "core/page_message.hpp"

namespace lumora::host::windows {

// The resize band of a frameless window a point lies in, nullopt inside. Plain integers in
// window coordinates, so it is testable anywhere.
constexpr std::optional<Edge> hit_test(int x, int y, int width, int height, int band) {
  bool left = x < band, right = width - x <= band, top = y < band, bottom = height - y <= band;
  if (bottom && right) return Edge::bottom_right;
  if (bottom && left) return Edge::bottom_left;
  if (top && left) return Edge::top_left;
  if (top && right) return Edge::top_right;
  if (left) return Edge::left;
  if (top) return Edge::top;
  if (bottom) return Edge::bottom;
  if (right) return Edge::right;
  return std::nullopt;
}

}  // namespace lumora::host::windows
