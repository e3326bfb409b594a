#pragma once

class QLineEdit;

namespace zel::checkout {

/// Every character typed into the edit becomes upper case (cursor kept).
void MakeUpperCase(QLineEdit *edit);
/// The keys in the edit with its whole text selected: what is typed next
/// replaces it (a refused code, a customer the panel opened with).
void FocusSelected(QLineEdit *edit);

} // namespace zel::checkout
