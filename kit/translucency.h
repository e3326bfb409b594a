#pragma once

namespace zel::checkout {

/// Whether a compositing manager runs on the application's X display: only
/// then do the see-through parts of a window with WA_TranslucentBackground
/// show what lies beneath. False off X (offscreen, Wayland composes itself).
bool CompositingActive();

/// With no compositing manager on X, the see-through parts of a translucent
/// window (the half-dark veil of the payment and cash screens around their
/// panels) come out black. Once this is installed, each such window paints
/// under its contents the screen as it was just before it showed, so its
/// half-transparent parts dim the screen beneath as a compositor would.
/// Does nothing where a compositor runs or off X; answers whether it was
/// installed. Call it once, after the QApplication is made.
bool InstallTranslucencyFallback();

} // namespace zel::checkout
