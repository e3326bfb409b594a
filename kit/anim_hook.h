#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <vector>

// The screens slide panels and fade controls with property animations and
// react to each animation's end. On slow checkout PCs animations can be
// switched off: a form's panels then start and stop their animations through
// the form's TAnimHook, which either runs them or, while off, sets the
// property at once to the value the animation would end with and fires its
// value-changed and finished signals once, synchronously, so the screens
// behave the same either way. Qt cannot intercept an animation's own start,
// so the hook is the one way the forms start and stop their animations.
namespace zel::checkout {

class TAnimHook : public QObject {
    Q_OBJECT

public:
    /// Becomes a child of the form (destroyed with it), collects the
    /// animations the form holds now and registers itself.
    TAnimHook(QWidget *owner, bool enabledAnimation);
    ~TAnimHook() override;

    bool EnabledAnimation() const { return m_enabled; }
    void SetEnabledAnimation(bool enabled) { m_enabled = enabled; }
    /// Animations found in the form when the hook was made.
    int Count() const { return static_cast<int>(m_animations.size()); }
    QVariantAnimation *Animation(int index) const;

    /// Runs the animation when animations are on; otherwise jumps to its end
    /// value (its start value when it runs backward) and fires the signals.
    void Start(QVariantAnimation *animation);
    /// Stops it when animations are on; otherwise sets its start value and
    /// fires the signals.
    void Stop(QVariantAnimation *animation);

    /// The hook of a form, or none.
    static TAnimHook *Of(const QObject *form);
    /// Every live hook (the registry).
    static std::vector<TAnimHook *> Registered();

private:
    void finishAt(QVariantAnimation *animation, const QVariant &value);

    bool m_enabled;
    std::vector<QPointer<QVariantAnimation>> m_animations;
};

/// A hook for the form with the current animation switch.
TAnimHook *CreateAnimHook(QWidget *form);
/// Switches every registered hook (what SetAnimationEnabled does).
void SetAnimHooksEnabled(bool enabled);

} // namespace zel::checkout
