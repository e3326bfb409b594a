/*
 * Keeps a sorted list of a form's tab stops and moves the focus forward and back along it. SetForm
 * takes a snapshot of the controls, so one added later is missing until SetForm runs again. Next
 * and Prior first align m_controlIndex with the real focus, then look for the nearest selectable
 * entry; SelectNext and SelectPrior also focus it. Entries are guarded pointers: a destroyed
 * control turns null and is skipped.
 */
#include "kit/abs_tab_list.h"

#include <QApplication>

#include <algorithm>

namespace zel::checkout {

namespace {

// The policy is a bit mask, so the TabFocus bit is tested by itself: StrongFocus (11) & TabFocus
// (1) gives 1 and passes, ClickFocus (2) gives 0.
bool canFocus(const QWidget *w)
{
    // A widget that hands its focus to another (the editor inside a date
    // field) is not a stop of its own.
    return !w->isWindow() && !w->focusProxy() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// Owned controls first, then the control itself.
void collect(QWidget *parent, QWidget *form, std::vector<std::pair<QPointer<QWidget>, int>> &out)
{
    for (QObject *child : parent->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w->isWindow())
            continue;
        // A control that hands its focus to an inner widget (a date or
        // number editor) is one stop of the order, not several.
        if (!w->focusProxy())
            collect(w, form, out);
        if (canFocus(w))
            out.emplace_back(w, TAbsTabList::TabOrderOf(form, w));
    }
}

// Inner widgets of a control that proxies its focus do not count.
bool insideProxied(const QWidget *w, const QWidget *form)
{
    // Keeps the count in TabOrderOf in step with collect, which does not descend into such
    // controls either.
    for (const QWidget *p = w->parentWidget(); p && p != form; p = p->parentWidget())
        if (p->focusProxy())
            return true;
    return false;
}

} // namespace

std::shared_ptr<IAbsTabList> TAbsTabList::Create(QWidget *form, bool wrap)
{
    return std::make_shared<TAbsTabList>(form, wrap);
}

TAbsTabList::TAbsTabList(QWidget *form, bool wrap) : m_wrap(wrap)
{
    SetForm(form);
}

int TAbsTabList::TabOrderOf(QWidget *form, QWidget *control)
{
    const QVariant explicitOrder = control->property("TabOrder");
    if (explicitOrder.isValid())
        return explicitOrder.toInt();
    int order = 0;
    QWidget *w = form ? form->nextInFocusChain() : nullptr;
    // The focus chain is a ring, so the walk ends back at the form; the guard bounds it otherwise.
    // For the chain form, edit, label, button, with a label that takes no Tab focus, the button
    // gets 1.
    for (int guard = 0; w && w != form && guard < 100000; ++guard, w = w->nextInFocusChain()) {
        if (w == control)
            return order;
        if (canFocus(w) && form->isAncestorOf(w) && !insideProxied(w, form))
            ++order;
    }
    return order;
}

QWidget *TAbsTabList::SetForm(QWidget *form)
{
    m_form = form;
    m_tabular.clear();
    m_controlIndex = 0;
    if (!form)
        return nullptr;
    collect(form, form, m_tabular);
    // Equal numbers keep the order of collect: an edit and the panel around it, both numbered 2,
    // stay edit first.
    std::stable_sort(m_tabular.begin(), m_tabular.end(),
                     [](const auto &a, const auto &b) { return a.second < b.second; });
    return Next();
}

IAbsTabList &TAbsTabList::SetWrap(bool wrap)
{
    m_wrap = wrap;
    return *this;
}

std::string TAbsTabList::ToString() const
{
    std::string out;
    for (const auto &[control, order] : m_tabular) {
        out += control ? control->objectName().toStdString() : std::string();
        out += ": " + std::to_string(order) + "\r\n";
    }
    return out;
}

bool TAbsTabList::selectable(QWidget *control) const
{
    if (!control)
        return false;
    QWidget *parent = control->parentWidget();
    if (!parent)
        return canFocus(control);
    // The control's own state is not looked at: only its containers.
    for (; parent && parent != m_form; parent = parent->parentWidget()) {
        if (parent->isHidden() || !parent->isEnabled())
            return false;
    }
    return true;
}

void TAbsTabList::syncWithFocus()
{
    QWidget *focused = m_form ? m_form->focusWidget() : nullptr;
    if (!focused)
        return;
    // Focus on an unlisted widget leaves -1, so Next starts at entry 0 and Prior finds nothing.
    // Without any focus widget the index stays where the last move put it.
    m_controlIndex = -1;
    // The focus may sit in an inner widget of a listed control.
    for (QWidget *w = focused; w && w != m_form; w = w->parentWidget()) {
        for (std::size_t i = 0; i < m_tabular.size(); ++i) {
            if (m_tabular[i].first == w) {
                m_controlIndex = static_cast<int>(i);
                return;
            }
        }
    }
}

QWidget *TAbsTabList::Next()
{
    if (!m_form)
        return nullptr;
    syncWithFocus();
    const int start = m_controlIndex + 1;
    for (int i = start; i < static_cast<int>(m_tabular.size()); ++i) {
        if (selectable(m_tabular[static_cast<std::size_t>(i)].first)) {
            m_controlIndex = i;
            return m_tabular[static_cast<std::size_t>(i)].first;
        }
    }
    // This may lie past the end: with three entries and index 2 it becomes 3. Prior caps its start
    // at the last entry for that reason.
    m_controlIndex = start;
    return nullptr;
}

QWidget *TAbsTabList::Prior()
{
    if (!m_form)
        return nullptr;
    syncWithFocus();
    const int start = std::min(m_controlIndex - 1, static_cast<int>(m_tabular.size()) - 1);
    for (int i = start; i >= 0; --i) {
        if (selectable(m_tabular[static_cast<std::size_t>(i)].first)) {
            m_controlIndex = i;
            return m_tabular[static_cast<std::size_t>(i)].first;
        }
    }
    return nullptr;
}

QWidget *TAbsTabList::SelectNext()
{
    // At the end of the list this becomes null while the real focus stays where it was.
    m_activeControl = Next();
    if (m_activeControl)
        m_activeControl->setFocus(Qt::TabFocusReason);
    return m_activeControl;
}

QWidget *TAbsTabList::SelectPrior()
{
    m_activeControl = Prior();
    if (m_activeControl)
        m_activeControl->setFocus(Qt::BacktabFocusReason);
    return m_activeControl;
}

void TAbsTabList::HandleKey(int key, Qt::KeyboardModifiers modifiers)
{
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (enter && !(modifiers & Qt::ShiftModifier))
        SelectNext();
    else if ((enter && (modifiers & Qt::ShiftModifier)) || key == Qt::Key_Escape)
        SelectPrior();
}

} // namespace zel::checkout
