/*
 * Helpers for line edits that force typed text to upper case and move the focus with the text
 * selected.
 */
#include "checkout/forms/form_widgets.h"

#include <QLineEdit>

namespace zel::checkout {

void MakeUpperCase(QLineEdit *edit)
{
    // textEdited fires for user edits and not for setText, so the rewrite does not re-enter this
    // handler.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString &text) {
        const QString upper = text.toUpper();
        if (upper == text)
            return;
        const int cursor = edit->cursorPosition();
        edit->setText(upper);
        edit->setCursorPosition(cursor);
    });
}

void FocusSelected(QLineEdit *edit)
{
    if (!edit)
        return;
    edit->setFocus();
    edit->selectAll();
}

} // namespace zel::checkout
