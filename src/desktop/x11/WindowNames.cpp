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

    // JUCE's own writes of the ICCCM names at a change of the name are answered as they come.
    if (native != watched)
        watch (native);
    else if (nameChanged)
        writeNetNames();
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

    // JUCE writes the ICCCM names at each change of the name, perhaps after ours: take each
    // back whenever it comes typed as JUCE types it.
    subscription = x->subscribe (watched, PropertyChangeMask, [this, x, utf8] (const XEvent& event) {
        if (event.type != PropertyNotify || event.xproperty.state != PropertyNewValue)
            return;

        const auto property = event.xproperty.atom;

        if ((property == XA_WM_NAME || property == XA_WM_ICON_NAME) && typeOf (*x, watched, property) == utf8)
            writeIccmName (property);
    });

    writeNetNames();
    writeIccmName (XA_WM_NAME);
    writeIccmName (XA_WM_ICON_NAME);
}

void WindowNames::writeNetNames()
{
    auto* x = XConnection::get();

    if (x == nullptr || watched == 0)
        return;

    const auto name = window.getName();
    const auto utf8 = x->atom ("UTF8_STRING");

    for (const auto* property : { "_NET_WM_NAME", "_NET_WM_ICON_NAME" })
        XChangeProperty (x->display(), watched, x->atom (property), utf8, 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (name.toRawUTF8()), (int) name.getNumBytesAsUTF8());

    x->flush();
}

void WindowNames::writeIccmName (unsigned long property)
{
    auto* x = XConnection::get();

    if (x == nullptr || watched == 0)
        return;

    // STRING where Latin-1 holds the name, else COMPOUND_TEXT.
    const auto name = window.getName();
    char* list[] { const_cast<char*> (name.toRawUTF8()) };
    XTextProperty text {};

    if (Xutf8TextListToTextProperty (x->display(), list, 1, XStdICCTextStyle, &text) >= Success)
    {
        XSetTextProperty (x->display(), watched, &text, property);
        XFree (text.value);
    }

    x->flush();
}
} // namespace desktop::x11
