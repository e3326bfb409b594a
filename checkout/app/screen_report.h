#pragma once

#include <QString>

// What the checkout's windows show, written for the tests that drive the
// real program on an X server: with ZEL_TESSIK_TELA naming a file, the
// program rewrites it (whole, by rename) every 100 ms with one line per
// visible widget and one for the focus:
//
//   foco <TAB> <focused widget's name> <TAB> <its window's name> <TAB> <1
//     when the X server shows that window>
//   w <TAB> <window> <TAB> <name> <TAB> <class> <TAB> x y w h (screen)
//     <TAB> <1 when the text fits the widget's width, else 0> <TAB> <text>
//     <TAB> <type size in pixels> <TAB> <1 when a line edit's text is all
//     selected or empty, else 0>
//   linha <TAB> <list's name> <TAB> <row text>
//
// A password field's text is never written, only as many "*".
namespace zel::checkout {

/// Starts the report when the variable is set; answers whether it runs.
bool StartScreenReport();
/// The report's text of this moment (the tests in the process use it too).
QString ScreenReport();

} // namespace zel::checkout
