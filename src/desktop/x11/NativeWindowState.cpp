#include "desktop/x11/NativeWindowState.h"

#include "desktop/x11/XConnection.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <map>

namespace desktop::x11
{
namespace
{
std::map<const juce::Component*, NativeWindowState*>& owners()
{
    static std::map<const juce::Component*, NativeWindowState*> all;
    return all;
}
} // namespace

NativeWindowState::NativeWindowState (juce::ResizableWindow& w) : window (w)
{
    JUCE_ASSERT_MESSAGE_THREAD
    owners()[&window] = this;

    // What JUCE writes from these (less the frame of that moment) holds nothing back, so a
    // window manager that reads it between our writes shrinks nothing.
    peerLimits.setSizeLimits (1, 1, 1 << 15, 1 << 15);

    window.addComponentListener (this);
    followPeer();
}

NativeWindowState::~NativeWindowState()
{
    window.removeComponentListener (this);
    watch (0);
    owners().erase (&window);

    // The peer must not keep limits that go with this object.
    if (auto* peer = window.getPeer(); peer != nullptr && peer->getConstrainer() != window.getConstrainer())
        peer->setConstrainer (window.getConstrainer());
}

NativeWindowState* NativeWindowState::of (const juce::Component& w)
{
    const auto found = owners().find (&w);
    return found != owners().end() ? found->second : nullptr;
}

void NativeWindowState::keepSizeRule (ClientSizeRule rule, LargestSize largest)
{
    sizeRule = SizeRuleHints { rule, largest, 1.0 };
    followPeer();
    writeHints();
}

void NativeWindowState::holdPeerLimits (bool hold)
{
    peerLimitsHeld = hold;
    applyPeerLimits();
}

//==============================================================================
void NativeWindowState::followPeer()
{
    auto* peer = window.getPeer();

    // JUCE makes a new native window for some changes (title bar, always-on-top): follow it.
    watch (peer != nullptr ? nativeWindowOf (*peer) : 0);

    // ResizableWindow gives the peer its own constrainer back at every move and resize, before
    // listeners hear of it: take it back each time, before JUCE next writes the hints.
    applyPeerLimits();
}

void NativeWindowState::watch (unsigned long nativeWindow)
{
    auto* x = XConnection::get();

    if (x == nullptr || nativeWindow == watched)
        return;

    if (subscription != 0)
        x->unsubscribe (std::exchange (subscription, 0));

    watched = nativeWindow;
    bounds.reset();
    frameSides.reset();
    maximised = mapped = false;

    // Where no window manager answers, what JUCE was asked for stands.
    above = window.isAlwaysOnTop();

    if (watched == 0)
        return;

    subscription = x->subscribe (watched, PropertyChangeMask | StructureNotifyMask,
                                 [this] (const XEvent& event) { handle (event); });
    readAll();
    tell (Change::window);
}

void NativeWindowState::handle (const XEvent& event)
{
    auto* x = XConnection::get();

    switch (event.type)
    {
        // Position and size as the server has them now, together: an event's own size beside a
        // position read later made bounds the window never had (an un-maximised window's old
        // size at its new place), which the fitting then corrected. The fitting does not rely
        // on seeing every size a request was answered with.
        case ConfigureNotify:
        case ReparentNotify:
        case GravityNotify:
            readBounds();
            break;

        case MapNotify:
        case UnmapNotify:
            if (const bool now = event.type == MapNotify; now != mapped)
            {
                mapped = now;
                applyPeerLimits();
                tell (Change::mapped);
            }
            break;

        case PropertyNotify:
            if (event.xproperty.atom == x->atom ("_NET_WM_STATE"))
                readState();
            else if (event.xproperty.atom == x->atom ("_NET_FRAME_EXTENTS"))
                readFrame();
            else if (event.xproperty.atom == XA_WM_NORMAL_HINTS)
                writeHints();
            else if ((event.xproperty.atom == XA_WM_NAME || event.xproperty.atom == XA_WM_ICON_NAME)
                     && event.xproperty.state == PropertyNewValue)
                tell (Change::names);
            break;

        default:
            break;
    }
}

void NativeWindowState::readAll()
{
    auto* x = XConnection::get();
    XWindowAttributes attributes {};

    if (x == nullptr || watched == 0 || XGetWindowAttributes (x->display(), watched, &attributes) == 0)
        return;

    mapped = attributes.map_state == IsViewable;
    readBounds();
    readFrame();
    readState();
    applyPeerLimits();
    writeHints();
}

void NativeWindowState::readBounds()
{
    auto* x = XConnection::get();
    XWindowAttributes attributes {};
    int left = 0, top = 0;
    ::Window child = 0;

    if (x == nullptr || watched == 0 || XGetWindowAttributes (x->display(), watched, &attributes) == 0
        || XTranslateCoordinates (x->display(), watched, attributes.root, 0, 0, &left, &top, &child) == 0)
        return;

    const auto now = toLogical ({ left, top, attributes.width, attributes.height });

    if (bounds != now)
    {
        bounds = now;
        tell (Change::bounds);
    }
}

void NativeWindowState::readFrame()
{
    auto* x = XConnection::get();
    const auto items = x != nullptr && watched != 0 ? x->property (watched, "_NET_FRAME_EXTENTS", XA_CARDINAL) : std::nullopt;
    std::optional<juce::BorderSize<int>> now;

    if (items && items->size() == 4)
    {
        // left, right, top, bottom on the server
        const auto& sides = *items;
        const auto s = scale();
        now = juce::BorderSize<int> (juce::roundToInt ((double) sides[2] / s), juce::roundToInt ((double) sides[0] / s),
                                     juce::roundToInt ((double) sides[3] / s), juce::roundToInt ((double) sides[1] / s));
    }

    if (frameSides != now)
    {
        frameSides = now;
        tell (Change::frame);
    }
}

void NativeWindowState::readState()
{
    auto* x = XConnection::get();
    const auto held = x != nullptr && watched != 0 ? x->property (watched, "_NET_WM_STATE", XA_ATOM) : std::nullopt;
    const auto holds = [&] (const char* state) {
        return held && std::find (held->begin(), held->end(), x->atom (state)) != held->end();
    };

    const bool nowMaximised = holds ("_NET_WM_STATE_MAXIMIZED_VERT") || holds ("_NET_WM_STATE_MAXIMIZED_HORZ");

    // Where no window manager answers, the state asked for stands.
    const bool nowAbove = hasWindowManager() ? holds ("_NET_WM_STATE_ABOVE") : above;

    if (nowMaximised != maximised)
    {
        maximised = nowMaximised;

        // Leaving the maximised state, the rule's hints come back.
        writeHints();
        tell (Change::maximised);
    }

    if (nowAbove != above)
    {
        above = nowAbove;
        tell (Change::above);
    }
}

void NativeWindowState::writeHints()
{
    auto* x = XConnection::get();
    auto* peer = window.getPeer();

    if (x == nullptr || watched == 0 || peer == nullptr || ! sizeRule)
        return;

    // A maximised window is left the size the window manager gives it (the panel is fitted
    // inside), and JUCE's hints, which hold nothing back, stand: rewriting them makes openbox
    // configure the window again, which brings the next write from JUCE, and the two would
    // take turns for as long as the window stays maximised.
    if (maximised)
        return;

    XSizeHints current {};
    long supplied = 0;

    if (XGetWMNormalHints (x->display(), watched, &current, &supplied) == 0)
        current = {};

    sizeRule->scale = scale();
    const auto wanted = withRule (current, *sizeRule);

    // Our own write comes back as a change too: leave alone what already holds.
    if (sameRule (current, wanted))
        return;

    auto written = wanted;
    XSetWMNormalHints (x->display(), watched, &written);
    x->flush();
}

void NativeWindowState::applyPeerLimits()
{
    auto* peer = window.getPeer();

    if (peer == nullptr)
        return;

    // Until the window manager has mapped the window, or while a placement holds them, the
    // peer goes without limits (see holdPeerLimits()).
    auto* limits = (peerLimitsHeld || (sizeRule && ! mapped)) ? nullptr
                 : sizeRule ? &peerLimits
                            : window.getConstrainer();

    if (XConnection::get() == nullptr)
        limits = sizeRule ? &peerLimits : window.getConstrainer();

    if (peer->getConstrainer() != limits)
        peer->setConstrainer (limits);
}

//==============================================================================
bool NativeWindowState::isFramed() const
{
    return mapped && ((frameSides && ! frameSides->isEmpty()) || ! hasWindowManager());
}

bool NativeWindowState::hasWindowManager() const
{
    auto* x = XConnection::get();

    if (x == nullptr)
        return false;

    const auto supported = x->property (DefaultRootWindow (x->display()), "_NET_SUPPORTED", XA_ATOM);
    return supported && ! supported->empty();
}

bool NativeWindowState::requestFrame()
{
    auto* x = XConnection::get();

    if (x == nullptr || watched == 0)
        return false;

    const auto supported = x->property (DefaultRootWindow (x->display()), "_NET_SUPPORTED", XA_ATOM);

    if (! supported || std::find (supported->begin(), supported->end(), x->atom ("_NET_REQUEST_FRAME_EXTENTS")) == supported->end())
        return false;

    // A window the manager let go of may keep an empty frame from then: ask afresh.
    XDeleteProperty (x->display(), watched, x->atom ("_NET_FRAME_EXTENTS"));
    x->sendToWindowManager (watched, "_NET_REQUEST_FRAME_EXTENTS", {});
    return true;
}

void NativeWindowState::setAbove (bool keepAbove)
{
    auto* x = XConnection::get();

    if (x != nullptr && watched != 0)
        x->sendToWindowManager (watched, "_NET_WM_STATE",
                                { keepAbove ? 1 : 0, (long) x->atom ("_NET_WM_STATE_ABOVE"), 0, 1, 0 });

    // The window manager's answer comes as a change of _NET_WM_STATE; without one, this stands.
    if (! hasWindowManager() && above != keepAbove)
    {
        above = keepAbove;
        tell (Change::above);
    }
}

void NativeWindowState::requestUnmaximised()
{
    auto* x = XConnection::get();

    // _NET_WM_STATE_REMOVE of both directions, from a normal application.
    if (x != nullptr && watched != 0)
        x->sendToWindowManager (watched, "_NET_WM_STATE",
                                { 0, (long) x->atom ("_NET_WM_STATE_MAXIMIZED_VERT"),
                                  (long) x->atom ("_NET_WM_STATE_MAXIMIZED_HORZ"), 1, 0 });
}

bool NativeWindowState::makeJuceReadBounds()
{
    auto* x = XConnection::get();

    if (x == nullptr || watched == 0)
        return false;

    XEvent event {};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.send_event = True;
    event.xconfigure.display = x->display();
    event.xconfigure.event = watched;
    event.xconfigure.window = watched;
    event.xconfigure.above = 0; // no restacking to report

    // An empty event mask sends the event to the client that made the window, JUCE, and to no
    // one else: the window manager is not told of a change that did not happen.
    const auto sent = XSendEvent (x->display(), watched, False, 0, &event) != 0;
    x->flush();
    return sent;
}

//==============================================================================
double NativeWindowState::scale() const
{
    auto* peer = window.getPeer();
    return peer != nullptr && peer->getPlatformScaleFactor() > 0.0 ? peer->getPlatformScaleFactor() : 1.0;
}

juce::Rectangle<int> NativeWindowState::toLogical (juce::Rectangle<int> physical) const
{
    // As JUCE converts a top-level window's bounds, so that both name the same place.
    return juce::Desktop::getInstance().getDisplays().physicalToLogical (physical);
}

void NativeWindowState::tell (Change change)
{
    listeners.call ([change] (Listener& l) { l.nativeStateChanged (change); });
}
} // namespace desktop::x11
