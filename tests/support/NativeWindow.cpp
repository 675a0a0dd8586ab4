/*
 * Answers what the X server itself reports about a JUCE top-level window: whether it is mapped,
 * its size hints, whom it is transient for, its stacking against another window, and its client
 * rectangle on screen. Every query opens its own Xlib connection to the default display, reads one
 * thing and closes it again, so no state is kept between calls. The window id comes from the
 * component's peer; without a peer a query answers false, empty or nullopt. The mapped and
 * size-hint queries first pump the message loop so that JUCE's requests have reached the server.
 */
#include "support/NativeWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/MessageLoop.h"

namespace tarvik::test
{
bool isNativeWindowMapped (juce::Component& topLevel)
{
    auto* peer = topLevel.getPeer();
    if (peer == nullptr)
        return false;

    // A round trip on the framework's own connection sends whatever it still buffers.
    pumpFor (50);
    juce::Desktop::getMousePosition();

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    XWindowAttributes attributes {};
    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
    // IsViewable and IsUnviewable both count as mapped, so a window mapped under an unmapped
    // parent still passes.
    const bool mapped = XGetWindowAttributes (display, window, &attributes) != 0
                        && attributes.map_state != IsUnmapped;
    XCloseDisplay (display);
    return mapped;
}

juce::String nativeSizeHints (juce::Component& topLevel)
{
    auto* peer = topLevel.getPeer();
    if (peer == nullptr)
        return {};

    pumpFor (50);
    juce::Desktop::getMousePosition();

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    XSizeHints hints {};
    long supplied = 0;
    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
    juce::StringArray parts;

    // Only fields whose flag bit is set hold values. For example, a minimum of 300x200 and a
    // maximum of 800x600 give "min 300x200 max 800x600"; with no bits set the result is empty.
    if (XGetWMNormalHints (display, window, &hints, &supplied) != 0)
    {
        const auto size = [] (int w, int h) { return juce::String (w) + "x" + juce::String (h); };
        if ((hints.flags & PMinSize) != 0)
            parts.add ("min " + size (hints.min_width, hints.min_height));
        if ((hints.flags & PMaxSize) != 0)
            parts.add ("max " + size (hints.max_width, hints.max_height));
        // Shows both ratio bounds, as in "aspect 4/3..16/9".
        if ((hints.flags & PAspect) != 0)
            parts.add ("aspect " + juce::String (hints.min_aspect.x) + "/" + juce::String (hints.min_aspect.y) + ".."
                       + juce::String (hints.max_aspect.x) + "/" + juce::String (hints.max_aspect.y));
        if ((hints.flags & PBaseSize) != 0)
            parts.add ("base " + size (hints.base_width, hints.base_height));
    }

    XCloseDisplay (display);
    return parts.joinIntoString (" ");
}

namespace
{
::Window nativeOf (juce::Component& topLevel)
{
    auto* peer = topLevel.getPeer();
    return peer != nullptr ? (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()) : 0;
}

/** The child of the root that holds the window: itself, or a window manager's frame. */
::Window topLevelOf (Display* display, ::Window window)
{
    // Climbs one parent at a time until the parent is the root. A failed query, such as a window
    // already destroyed, yields 0, which matches none of the root's children.
    for (;;)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;

        // XQueryTree allocates the child list, but only the parent is needed here.
        if (children != nullptr)
            XFree (children);

        if (parent == root)
            return window;

        window = parent;
    }
}
} // namespace

bool isNativeTransientFor (juce::Component& dialog, juce::Component& owner)
{
    const auto dialogWindow = nativeOf (dialog), ownerWindow = nativeOf (owner);
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    ::Window marked = 0;
    // Short-circuiting skips the hint read when either component has no peer. A missing hint
    // leaves the result false even if both windows exist.
    const bool found = dialogWindow != 0 && ownerWindow != 0 && XGetTransientForHint (display, dialogWindow, &marked) != 0;
    XCloseDisplay (display);
    return found && marked == ownerWindow;
}

bool isStackedAbove (const char* displayName, unsigned long upper, unsigned long lower)
{
    Display* display = upper != 0 && lower != 0 ? XOpenDisplay (displayName) : nullptr;

    if (display == nullptr)
        return false;

    // Windows come and go while they are looked at: Xlib's default handler would end the
    // process on the first BadWindow.
    const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    const auto upperTop = topLevelOf (display, upper), lowerTop = topLevelOf (display, lower);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    int upperIndex = -1, lowerIndex = -1;

    // The root's children come bottom first.
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            if (children[i] == upperTop)
                upperIndex = (int) i;
            if (children[i] == lowerTop)
                lowerIndex = (int) i;
        }
    }

    if (children != nullptr)
        XFree (children);

    // Makes any errors from requests still queued arrive while the ignoring handler is installed,
    // before the previous handler comes back.
    XSync (display, False);
    XSetErrorHandler (previousHandler);
    XCloseDisplay (display);
    // Indices run from bottom to top, so, for example, lower at 2 and upper at 5 gives true. A
    // window whose frame is not among the root's children gives false.
    return upperIndex >= 0 && lowerIndex >= 0 && upperIndex > lowerIndex;
}

bool isNativeStackedAbove (juce::Component& upper, juce::Component& lower)
{
    // A null name opens the display named by the DISPLAY environment variable, as the framework's
    // own connection does.
    return isStackedAbove (nullptr, nativeOf (upper), nativeOf (lower));
}

std::optional<juce::Rectangle<int>> nativeClientBounds (juce::Component& topLevel)
{
    auto* peer = topLevel.getPeer();
    if (peer == nullptr)
        return std::nullopt;

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return std::nullopt;

    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
    XWindowAttributes attributes {};
    int left = 0, top = 0;
    ::Window child = 0;
    std::optional<juce::Rectangle<int>> bounds;

    // Translating the window's origin into root coordinates gives its position inside any window
    // manager frame. Width and height leave out the border.
    if (XGetWindowAttributes (display, window, &attributes) != 0
        && XTranslateCoordinates (display, window, attributes.root, 0, 0, &left, &top, &child) != 0)
        bounds = juce::Rectangle<int> (left, top, attributes.width, attributes.height);

    XCloseDisplay (display);
    return bounds;
}
} // namespace tarvik::test
