#pragma once

#include "ui/Style.h"

// What the popover's look adds to the shared style: its 280 × 280 frame is in logical pixels,
// so its type is too (Qt points would be a third larger at 96 dpi and crowd the frame); the
// named text styles are steps from this body. Main thread.
namespace MenuStyle {

inline constexpr int kBodyPx = 13;

inline QFont body() {
    return Style::pixelBody(kBodyPx);
}

} // namespace MenuStyle
