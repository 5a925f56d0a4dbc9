/*
 * Turns GTK's two scale settings into a DisplayScale: 144 dpi with factor 2 gives logical 1.5,
 * device 2.
 */
#include "platform/display_scale.hpp"

#include <algorithm>

namespace platform {

DisplayScale display_scale(int scale_factor, double resolution) {
  const double dpi = resolution > 0.0 ? resolution : standard_resolution;
  return {static_cast<float>(dpi / standard_resolution), std::max(1, scale_factor)};
}

}  // namespace platform
