#pragma once

#include <QSize>

class QWidget;

namespace zel::checkout {

/// Lays the widgets below `root`, drawn for a screen of `base` size, out
/// again at root's present size: positions and sizes by the width and
/// height ratios, type sizes of style sheets by the smaller one (never below
/// kTipoMinimoPx pixels). The first
/// call keeps each widget's drawn geometry and style, so every later call
/// scales from the drawing, not from the last scaling. Inner parts of
/// compound widgets (lists, edits) and widgets placed by a layout manager
/// are left to their owners.
void ScaleLayout(QWidget *root, QSize base);

/// The type scale the last ScaleLayout gave the window of `w` (1 when none).
double LayoutScale(const QWidget *w);

/// The smallest type a cashier reads, at every screen size: a smaller screen
/// lays out less per line or wraps rather than shrink below it.
inline constexpr int kTipoMinimoPx = 16;
/// A type size drawn for 1366 x 768 at the scale `escala`, never below
/// kTipoMinimoPx.
int TipoEscalado(int desenhadoPx, double escala);
/// The same at the scale of the window of `w`.
int TipoEscalado(int desenhadoPx, const QWidget *w);

} // namespace zel::checkout
