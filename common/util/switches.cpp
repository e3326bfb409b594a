/*
 * Holds process-wide switches that threads may read and set without a lock of their own. The flags
 * are atomics; the listener, a function object, needs the mutex.
 */
#include "common/util/switches.h"

#include <atomic>
#include <mutex>

namespace zel {

namespace {

std::atomic<bool> g_formKeyEnabled{true};
std::atomic<bool> g_animationEnabled{false};
std::mutex g_listenerMutex;
std::function<void(bool)> g_animationListener;

} // namespace

bool FormKeyEnabled()
{
    return g_formKeyEnabled.load();
}

void SetFormKeyEnabled(bool enabled)
{
    g_formKeyEnabled.store(enabled);
}

bool GetAnimationEnabled()
{
    return g_animationEnabled.load();
}

void SetAnimationEnabled(bool enabled)
{
    g_animationEnabled.store(enabled);
    std::function<void(bool)> listener;
    {
        // Only the copy is made under the lock. The call comes after it, so a listener may itself
        // replace the listener without deadlock.
        std::lock_guard lock(g_listenerMutex);
        listener = g_animationListener;
    }
    if (listener)
        listener(enabled);
}

void SetAnimationSwitchListener(std::function<void(bool)> listener)
{
    std::lock_guard lock(g_listenerMutex);
    g_animationListener = std::move(listener);
}

std::string WindowsVersionTag()
{
    return {};
}

} // namespace zel
