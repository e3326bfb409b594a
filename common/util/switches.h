#pragma once

#include <functional>
#include <string>

namespace zel {

/// Process-wide switch the touch-screen forms read before they handle a
/// key; True at start. Screens turn it off around animations and hand-overs.
bool FormKeyEnabled();
void SetFormKeyEnabled(bool enabled);

/// Process-wide animation switch, False at start: when off, animations jump
/// to their end.
bool GetAnimationEnabled();
void SetAnimationEnabled(bool enabled);
/// Called with the new value by every SetAnimationEnabled: the screens'
/// animation hooks follow the switch through it. One listener per process;
/// an empty function removes it.
void SetAnimationSwitchListener(std::function<void(bool)> listener);

/// Chooses the date-edit style of the card and cheque form: "W7", "W10" or
/// empty. There is no Windows version here, so it is always empty (the
/// classic style).
std::string WindowsVersionTag();

} // namespace zel
