#include "common/util/switches.h"

#include <atomic>

namespace zel {

namespace {

std::atomic<bool> g_formKeyEnabled{true};
std::atomic<bool> g_animationEnabled{false};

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
}

std::string WindowsVersionTag()
{
    return {};
}

} // namespace zel
