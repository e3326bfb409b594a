#pragma once

class QLineEdit;

namespace zel::checkout {

/// Every character typed into the edit becomes upper case (cursor kept).
void MakeUpperCase(QLineEdit *edit);

} // namespace zel::checkout
