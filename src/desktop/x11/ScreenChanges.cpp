#include "desktop/x11/ScreenChanges.h"

#include "desktop/x11/XConnection.h"

namespace desktop::x11
{
namespace
{
/** JUCE's own way to read the screens again (as at an XSettings change), protected in its peer. */
struct Displays : juce::ComponentPeer
{
    using juce::ComponentPeer::forceDisplayUpdate;
};
} // namespace

ScreenChanges::ScreenChanges()
{
    auto* x = XConnection::get();

    if (x == nullptr)
        return;

    const auto root = DefaultRootWindow (x->display());
    const auto workArea = x->atom ("_NET_WORKAREA");

    // The root window's size follows the screen's; the window manager writes the work area after.
    subscription = x->subscribe (root, StructureNotifyMask | PropertyChangeMask, [this, workArea] (const XEvent& event) {
        if (event.type == ConfigureNotify || (event.type == PropertyNotify && event.xproperty.atom == workArea))
            startTimer (250);
    });
}

void ScreenChanges::timerCallback()
{
    stopTimer();
    Displays::forceDisplayUpdate();
}

ScreenChanges::~ScreenChanges()
{
    stopTimer();

    if (subscription != 0)
        if (auto* x = XConnection::get())
            x->unsubscribe (subscription);
}
} // namespace desktop::x11
