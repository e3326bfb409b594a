#include "kit/anim_hook.h"

#include "common/util/switches.h"

#include <QPropertyAnimation>

#include <algorithm>
#include <mutex>

namespace zel::checkout {

namespace {

// Hooks live on the main thread; the lock only keeps the registry whole if
// a worker switches animations while a form is being made.
std::mutex g_registryMutex;
std::vector<TAnimHook *> &registry()
{
    static std::vector<TAnimHook *> hooks;
    return hooks;
}

void installSwitchListener()
{
    static std::once_flag once;
    std::call_once(once, [] { SetAnimationSwitchListener([](bool enabled) { SetAnimHooksEnabled(enabled); }); });
}

} // namespace

TAnimHook::TAnimHook(QWidget *owner, bool enabledAnimation) : QObject(owner), m_enabled(enabledAnimation)
{
    setObjectName("AnimHook");
    installSwitchListener();
    // Depth first, in child order, animations included.
    if (owner) {
        for (QVariantAnimation *animation : owner->findChildren<QVariantAnimation *>())
            m_animations.emplace_back(animation);
    }
    std::lock_guard lock(g_registryMutex);
    registry().push_back(this);
}

TAnimHook::~TAnimHook()
{
    std::lock_guard lock(g_registryMutex);
    auto &hooks = registry();
    hooks.erase(std::remove(hooks.begin(), hooks.end(), this), hooks.end());
}

QVariantAnimation *TAnimHook::Animation(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return m_animations[static_cast<std::size_t>(index)];
}

void TAnimHook::Start(QVariantAnimation *animation)
{
    if (!animation)
        return;
    if (m_enabled) {
        animation->start();
        return;
    }
    const bool backward = animation->direction() == QAbstractAnimation::Backward;
    // A failure while finishing a skipped start is swallowed: the screen
    // goes on as if the animation had ended.
    try {
        finishAt(animation, backward ? animation->startValue() : animation->endValue());
    } catch (...) {
    }
}

void TAnimHook::Stop(QVariantAnimation *animation)
{
    if (!animation)
        return;
    if (m_enabled) {
        animation->stop();
        return;
    }
    finishAt(animation, animation->startValue());
}

void TAnimHook::finishAt(QVariantAnimation *animation, const QVariant &value)
{
    if (animation->state() != QAbstractAnimation::Stopped)
        animation->stop();
    // Only property animations have a target; a property that is not found
    // is not set, and the signals still fire.
    if (auto *property = qobject_cast<QPropertyAnimation *>(animation)) {
        QObject *target = property->targetObject();
        if (target && !property->propertyName().isEmpty() && value.isValid())
            target->setProperty(property->propertyName().constData(), value);
    }
    emit animation->valueChanged(value);
    emit animation->finished();
}

TAnimHook *TAnimHook::Of(const QObject *form)
{
    if (!form)
        return nullptr;
    return form->findChild<TAnimHook *>(QString(), Qt::FindDirectChildrenOnly);
}

std::vector<TAnimHook *> TAnimHook::Registered()
{
    std::lock_guard lock(g_registryMutex);
    return registry();
}

TAnimHook *CreateAnimHook(QWidget *form)
{
    return new TAnimHook(form, GetAnimationEnabled());
}

void SetAnimHooksEnabled(bool enabled)
{
    std::lock_guard lock(g_registryMutex);
    for (TAnimHook *hook : registry())
        hook->SetEnabledAnimation(enabled);
}

} // namespace zel::checkout
