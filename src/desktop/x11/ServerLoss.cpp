#include "desktop/x11/ServerLoss.h"

#include <atomic>

#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace desktop::x11
{
namespace
{
std::function<void()> callback;
XIOErrorHandler previousHandler = nullptr;
bool installed = false;

int onBrokenConnection (Display*)
{
    // A second broken connection, or an X call made on the way out, comes back here.
    static std::atomic<bool> handled { false };

    if (! handled.exchange (true) && callback != nullptr)
        callback();

    // Xlib would call exit(): the static objects would go while windows, JUCE's objects and
    // our threads still use them, and a Debug JUCE reports each live one as a leak.
    ::_exit (1);
}
} // namespace

void callOnServerLoss (std::function<void()> onLost)
{
    // JUCE opens its display, and puts its handler in, when the displays are first asked for.
    [[maybe_unused]] const auto& displays = juce::Desktop::getInstance().getDisplays();

    callback = std::move (onLost);
    const auto replaced = XSetIOErrorHandler (onBrokenConnection);

    if (! installed)
        previousHandler = replaced;

    installed = true;
}

void stopCallingOnServerLoss()
{
    if (! installed)
        return;

    XSetIOErrorHandler (previousHandler);
    installed = false;
    callback = nullptr;
}
} // namespace desktop::x11
