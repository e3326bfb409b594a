#pragma once

#include <QSize>

class QWidget;

namespace zel::checkout {

/// Lays the widgets below `root`, drawn for a screen of `base` size, out
/// again at root's present size: positions and sizes by the width and
/// height ratios, type sizes of style sheets by the smaller one. The first
/// call keeps each widget's drawn geometry and style, so every later call
/// scales from the drawing, not from the last scaling. Inner parts of
/// compound widgets (lists, edits) and widgets placed by a layout manager
/// are left to their owners.
void ScaleLayout(QWidget *root, QSize base);

/// The type scale the last ScaleLayout gave the window of `w` (1 when none).
double LayoutScale(const QWidget *w);

} // namespace zel::checkout
