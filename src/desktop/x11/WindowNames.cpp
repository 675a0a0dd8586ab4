#include "desktop/x11/WindowNames.h"

#include "desktop/x11/XConnection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <utility>

namespace desktop::x11
{
namespace
{
/** The type the property has on the server now (None when it is missing). */
Atom typeOf (XConnection& x, ::Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;

    if (XGetWindowProperty (x.display(), window, property, 0, 0, False, AnyPropertyType,
                            &type, &format, &count, &after, &data) != Success)
        type = None;

    if (data != nullptr)
        XFree (data);

    return type;
}
} // namespace

WindowNames::WindowNames (juce::Component& w) : window (w)
{
    window.addComponentListener (this);
    refresh (false);
}

WindowNames::~WindowNames()
{
    window.removeComponentListener (this);
    watch (0);
}

void WindowNames::refresh (bool nameChanged)
{
    auto* peer = window.getPeer();
    const auto native = peer != nullptr ? nativeWindowOf (*peer) : 0;

    if (native != watched)
        watch (native);
    else if (nameChanged)
        writeNames();
}

void WindowNames::watch (unsigned long nativeWindow)
{
    auto* x = XConnection::get();

    if (x == nullptr)
        return;

    if (subscription != 0)
        x->unsubscribe (std::exchange (subscription, 0));

    watched = nativeWindow;

    if (watched == 0)
        return;

    const auto utf8 = x->atom ("UTF8_STRING");

    // JUCE writes the ICCCM names at each change of the name, after ours may have gone out:
    // take them back whenever they come typed as JUCE types them.
    subscription = x->subscribe (watched, PropertyChangeMask, [this, x, utf8] (const XEvent& event) {
        if (event.type != PropertyNotify || event.xproperty.state != PropertyNewValue)
            return;

        const auto property = event.xproperty.atom;

        if ((property == XA_WM_NAME || property == XA_WM_ICON_NAME) && typeOf (*x, watched, property) == utf8)
            writeNames();
    });

    writeNames();
}

void WindowNames::writeNames()
{
    auto* x = XConnection::get();

    if (x == nullptr || watched == 0)
        return;

    const auto name = window.getName();
    const auto* bytes = name.toRawUTF8();
    const auto length = (int) name.getNumBytesAsUTF8();
    const auto utf8 = x->atom ("UTF8_STRING");

    for (const auto* property : { "_NET_WM_NAME", "_NET_WM_ICON_NAME" })
        XChangeProperty (x->display(), watched, x->atom (property), utf8, 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (bytes), length);

    // STRING where Latin-1 holds the name, else COMPOUND_TEXT.
    char* list[] { const_cast<char*> (bytes) };
    XTextProperty text {};

    if (Xutf8TextListToTextProperty (x->display(), list, 1, XStdICCTextStyle, &text) >= Success)
    {
        XSetWMName (x->display(), watched, &text);
        XSetWMIconName (x->display(), watched, &text);
        XFree (text.value);
    }

    x->flush();
}
} // namespace desktop::x11
