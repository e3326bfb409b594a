#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The checkout is driven by touch and a numeric keyboard on which Enter is
// the key at hand: the cashier moves between fields with Enter, back with
// Shift+Enter or Esc. A focus order lists a form's focusable controls by
// their tab order and moves the focus along it, never wrapping at the ends.
namespace zel::checkout {

class IAbsTabList {
public:
    virtual ~IAbsTabList() = default;
    virtual QWidget *GetForm() const = 0;
    /// Rebuilds the list; answers what Next gives (not focused).
    virtual QWidget *SetForm(QWidget *form) = 0;
    virtual bool GetWrap() const = 0;
    virtual IAbsTabList &SetWrap(bool wrap) = 0;
    virtual QWidget *GetActiveControl() const = 0;
    virtual void SetActiveControl(QWidget *control) = 0;
    /// "name: order\r\n" per listed control, in list order.
    virtual std::string ToString() const = 0;
    virtual QWidget *Next() = 0;
    virtual QWidget *Prior() = 0;
    virtual QWidget *SelectNext() = 0;
    virtual QWidget *SelectPrior() = 0;
    /// Enter selects the next control; Shift+Enter and Esc the previous one;
    /// other keys nothing. The key is not consumed.
    virtual void HandleKey(int key, Qt::KeyboardModifiers modifiers) = 0;
};

class TAbsTabList : public IAbsTabList {
public:
    /// The wrap flag is kept and can be read, but the order never wraps.
    static std::shared_ptr<IAbsTabList> Create(QWidget *form, bool wrap);

    TAbsTabList(QWidget *form, bool wrap);

    QWidget *GetForm() const override { return m_form; }
    QWidget *SetForm(QWidget *form) override;
    bool GetWrap() const override { return m_wrap; }
    IAbsTabList &SetWrap(bool wrap) override;
    QWidget *GetActiveControl() const override { return m_activeControl; }
    void SetActiveControl(QWidget *control) override { m_activeControl = control; }
    std::string ToString() const override;
    QWidget *Next() override;
    QWidget *Prior() override;
    QWidget *SelectNext() override;
    QWidget *SelectPrior() override;
    void HandleKey(int key, Qt::KeyboardModifiers modifiers) override;

    /// A control's tab order number: its "TabOrder" property when set, else
    /// its place in the form's focus chain.
    static int TabOrderOf(QWidget *form, QWidget *control);

private:
    bool selectable(QWidget *control) const;
    void syncWithFocus();

    QPointer<QWidget> m_form;
    bool m_wrap = false;
    int m_controlIndex = 0;
    std::vector<std::pair<QPointer<QWidget>, int>> m_tabular;
    QPointer<QWidget> m_activeControl;
};

} // namespace zel::checkout
