#include "desktop/x11/WindowNames.h"

#include "desktop/x11/XConnection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>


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

WindowNames::WindowNames (juce::Component& w, NativeWindowState& s) : window (w), state (s)
{
    window.addComponentListener (this);
    state.addListener (*this);
    writeAll();
}

WindowNames::~WindowNames()
{
    state.removeListener (*this);
    window.removeComponentListener (this);
}

void WindowNames::nativeStateChanged (NativeWindowState::Change change)
{
    if (change == NativeWindowState::Change::window)
    {
        writeAll();
        return;
    }

    auto* x = XConnection::get();

    if (change != NativeWindowState::Change::names || x == nullptr || state.nativeWindow() == 0)
        return;

    // JUCE writes the ICCCM names at each change of the name, perhaps after ours: take each
    // back whenever it comes typed as JUCE types it. Ours have other types, so one answer each.
    const auto utf8 = x->atom ("UTF8_STRING");

    for (const auto property : { (Atom) XA_WM_NAME, (Atom) XA_WM_ICON_NAME })
        if (typeOf (*x, state.nativeWindow(), property) == utf8)
            writeIccmName (property);
}

void WindowNames::writeAll()
{
    writeNetNames();
    writeIccmName (XA_WM_NAME);
    writeIccmName (XA_WM_ICON_NAME);
}

void WindowNames::writeNetNames()
{
    auto* x = XConnection::get();

    if (x == nullptr || state.nativeWindow() == 0)
        return;

    const auto name = window.getName();
    const auto utf8 = x->atom ("UTF8_STRING");

    for (const auto* property : { "_NET_WM_NAME", "_NET_WM_ICON_NAME" })
        XChangeProperty (x->display(), state.nativeWindow(), x->atom (property), utf8, 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (name.toRawUTF8()), (int) name.getNumBytesAsUTF8());

    x->flush();
}

void WindowNames::writeIccmName (unsigned long property)
{
    auto* x = XConnection::get();

    if (x == nullptr || state.nativeWindow() == 0)
        return;

    // STRING where Latin-1 holds the name, else COMPOUND_TEXT.
    const auto name = window.getName();
    char* list[] { const_cast<char*> (name.toRawUTF8()) };
    XTextProperty text {};

    if (Xutf8TextListToTextProperty (x->display(), list, 1, XStdICCTextStyle, &text) >= Success)
    {
        XSetTextProperty (x->display(), state.nativeWindow(), &text, property);
        XFree (text.value);
    }

    x->flush();
}
} // namespace desktop::x11
