#include "desktop/x11/DialogStacking.h"

#include "desktop/x11/XConnection.h"

#include <X11/Xutil.h>

namespace desktop::x11
{
DialogStacking::DialogStacking (juce::Component& d) : dialog (d)
{
    dialog.addComponentListener (this);
}

DialogStacking::~DialogStacking()
{
    dialog.removeComponentListener (this);
}

void DialogStacking::keepAbove (juce::Component& ownerToKeepAbove)
{
    owner = &ownerToKeepAbove;
    markTransient();
}

bool DialogStacking::markTransient()
{
    auto* x = XConnection::get();
    auto* dialogPeer = dialog.getPeer();
    auto* ownerPeer = owner != nullptr ? owner->getPeer() : nullptr;

    if (x == nullptr || dialogPeer == nullptr || ownerPeer == nullptr)
        return false;

    // Native windows may have been made afresh since: set each time.
    XSetTransientForHint (x->display(), nativeWindowOf (*dialogPeer), nativeWindowOf (*ownerPeer));
    x->flush();
    return true;
}

void DialogStacking::componentVisibilityChanged (juce::Component&)
{
    if (! dialog.isVisible() || ! markTransient())
        return;

    // Stacking holds for a window not mapped yet as well: the order of JUCE's map request and
    // this one does not matter. A window manager takes it as a request to raise.
    auto* x = XConnection::get();
    XRaiseWindow (x->display(), nativeWindowOf (*dialog.getPeer()));
    x->flush();
}
} // namespace desktop::x11
