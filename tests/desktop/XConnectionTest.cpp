// The program's own X connection: one per process, events handed to each subscriber of a
// window and to no one once it let go, properties read as the server holds them. And where
// the panel goes in a window made larger than the largest panel, and where a restored window
// goes so that it can be reached.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>

#include "desktop/x11/PanelArea.h"
#include "desktop/x11/ReachableBounds.h"
#include "desktop/x11/NativeWindowState.h"
#include "desktop/x11/WindowNames.h"
#include "desktop/x11/XConnection.h"
#include "support/MessageLoop.h"

using desktop::x11::XConnection;
using tarvik::test::pumpFor;
using tarvik::test::pumpUntil;

namespace
{
/** A top-level window of the test's own, on the test's display. */
struct ShownWindow
{
    ShownWindow()
    {
        component.setUsingNativeTitleBar (true);
        component.setSize (120, 80);
        component.addToDesktop();
        component.setVisible (true);
    }

    ~ShownWindow() { component.removeFromDesktop(); }

    ::Window native() const { return desktop::x11::nativeWindowOf (*component.getPeer()); }

    juce::ResizableWindow component { "shown", false };
};

/** A text property as the server holds it: its type's name and its bytes. */
std::pair<std::string, std::string> textProperty (XConnection& x, ::Window window, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::pair<std::string, std::string> found;

    if (XGetWindowProperty (x.display(), window, x.atom (name), 0, 1024, False, AnyPropertyType,
                            &type, &format, &count, &after, &data) == Success && type != None)
    {
        auto* typeName = XGetAtomName (x.display(), type);
        found = { typeName, std::string (reinterpret_cast<const char*> (data), count) };
        XFree (typeName);
    }

    if (data != nullptr)
        XFree (data);

    return found;
}

void writeCardinals (XConnection& x, ::Window window, const char* name, std::vector<long> items)
{
    XChangeProperty (x.display(), window, x.atom (name), XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (items.data()), (int) items.size());
    x.flush();
}
} // namespace

TEST (XConnection, OneConnectionHandsEachSubscriberItsWindowsEventsUntilItLetsGo)
{
    auto* x = XConnection::get();
    ASSERT_NE (x, nullptr) << "no connection to the test's display";
    EXPECT_EQ (XConnection::get(), x) << "a second connection was opened";
    EXPECT_EQ (x->atom ("TARVIK_TEST_ONE"), XInternAtom (x->display(), "TARVIK_TEST_ONE", False));
    EXPECT_NE (x->atom ("TARVIK_TEST_ONE"), x->atom ("TARVIK_TEST_TWO"));

    ShownWindow window, other;
    const auto native = window.native();
    ASSERT_NE (native, 0u);

    const auto watched = x->atom ("TARVIK_TEST_ONE");
    int first = 0, second = 0, otherWindow = 0;
    int firstToken = 0;

    // The first lets go from inside its own handler, at its second event.
    firstToken = x->subscribe (native, PropertyChangeMask, [&] (const XEvent& e) {
        if (e.type == PropertyNotify && e.xproperty.atom == watched && ++first == 2)
            x->unsubscribe (firstToken);
    });
    const auto secondToken = x->subscribe (native, PropertyChangeMask, [&] (const XEvent& e) {
        if (e.type == PropertyNotify && e.xproperty.atom == watched)
            ++second;
    });
    const auto otherToken = x->subscribe (other.native(), PropertyChangeMask, [&] (const XEvent& e) {
        if (e.type == PropertyNotify && e.xproperty.atom == watched)
            ++otherWindow;
    });

    for (long round = 1; round <= 3; ++round)
    {
        writeCardinals (*x, native, "TARVIK_TEST_ONE", { round });
        ASSERT_TRUE (pumpUntil ([&] { return second == round; }, 5000)) << "round " << round << " was not handed on";
    }

    EXPECT_EQ (first, 2) << "a subscriber that let go was still called";
    EXPECT_EQ (otherWindow, 0) << "another window's subscriber heard this window's events";

    // The reader gives what the server holds, and nothing for a missing or other-typed property.
    writeCardinals (*x, native, "TARVIK_TEST_TWO", { 4, 5, 6 });
    EXPECT_EQ (x->property (native, "TARVIK_TEST_TWO", XA_CARDINAL), (std::vector<unsigned long> { 4, 5, 6 }));
    EXPECT_FALSE (x->property (native, "TARVIK_TEST_TWO", XA_ATOM).has_value());
    EXPECT_FALSE (x->property (native, "TARVIK_TEST_MISSING", XA_CARDINAL).has_value());

    x->unsubscribe (secondToken);
    x->unsubscribe (otherToken);
    writeCardinals (*x, native, "TARVIK_TEST_ONE", { 9 });
    pumpFor (200);
    EXPECT_EQ (second, 3) << "a subscriber was called after it let go";
}

TEST (WindowNames, EveryNameIsWrittenInTheTypesBothStandardsAllowAndJucesRewriteIsUndoneOnce)
{
    auto* x = XConnection::get();
    ASSERT_NE (x, nullptr);
    ShownWindow window;
    window.component.setName ("Tarvik Panel v1.2.0.0");
    desktop::x11::NativeWindowState state (window.component);
    desktop::x11::WindowNames names (window.component, state);

    const auto named = [&] (const std::string& text, const char* iccmType) {
        const auto native = window.native();
        return textProperty (*x, native, "_NET_WM_NAME") == std::pair<std::string, std::string> ("UTF8_STRING", text)
            && textProperty (*x, native, "_NET_WM_ICON_NAME") == std::pair<std::string, std::string> ("UTF8_STRING", text)
            && textProperty (*x, native, "WM_NAME").first == iccmType
            && textProperty (*x, native, "WM_ICON_NAME").first == iccmType;
    };

    ASSERT_TRUE (pumpUntil ([&] { return named ("Tarvik Panel v1.2.0.0", "STRING"); }, 5000))
        << "WM_NAME is " << textProperty (*x, window.native(), "WM_NAME").first;
    EXPECT_EQ (textProperty (*x, window.native(), "WM_NAME").second, "Tarvik Panel v1.2.0.0");

    // Each of JUCE's writes of WM_NAME is answered by one of ours, and ours by none. A mark
    // written after a change comes back after every event that change brought.
    int writes = 0, marks = 0;
    const auto counter = x->subscribe (window.native(), PropertyChangeMask, [&] (const XEvent& e) {
        if (e.type == PropertyNotify && e.xproperty.atom == XA_WM_NAME)
            ++writes;
        if (e.type == PropertyNotify && e.xproperty.atom == x->atom ("TARVIK_TEST_MARK"))
            ++marks;
    });
    const auto settle = [&] {
        const auto expected = marks + 1;
        writeCardinals (*x, window.native(), "TARVIK_TEST_MARK", { expected });
        return pumpUntil ([&] { return marks == expected; }, 5000);
    };

    ASSERT_TRUE (settle());
    writes = 0;

    // Beyond Latin-1 the ICCCM's name is compound text.
    const auto wide = juce::String::fromUTF8 ("Tarvik \xe2\x9c\x93 \xc3\xa9");
    window.component.setName (wide);
    EXPECT_TRUE (pumpUntil ([&] { return named (wide.toStdString(), "COMPOUND_TEXT"); }, 5000))
        << "WM_NAME is " << textProperty (*x, window.native(), "WM_NAME").first;
    ASSERT_TRUE (settle());
    // JUCE may write the name more than once for one change; each write gets one answer, and
    // an endless exchange would not have settled above.
    EXPECT_GE (writes, 2) << "JUCE's write was not answered";
    EXPECT_LE (writes, 4) << "more writes than JUCE's and one answer to each";
    x->unsubscribe (counter);

    // A native window made afresh (as JUCE does for some changes) is named too.
    const auto before = window.native();
    window.component.removeFromDesktop();
    window.component.addToDesktop();
    window.component.setVisible (true);
    ASSERT_NE (window.native(), before) << "JUCE kept its native window";
    EXPECT_TRUE (pumpUntil ([&] { return named (wide.toStdString(), "COMPOUND_TEXT"); }, 5000));
}

TEST (OversizedWindow, ThePanelTakesTheLargestFaceThatFitsCentredOnlyOnceTheWindowPassesALimit)
{
    // The main window's face: 226 x 290 to 452 x 580 at 226:290, below a 24-pixel strip.
    juce::ComponentBoundsConstrainer face;
    face.setSizeLimits (226, 290, 452, 580);
    face.setFixedAspectRatio (226.0 / 290.0);
    juce::ComponentBoundsConstrainer noAspect;
    noAspect.setSizeLimits (226, 290, 452, 580);

    struct Case
    {
        juce::Rectangle<int> window;
        const juce::ComponentBoundsConstrainer& limits;
        std::optional<juce::Rectangle<int>> panel;
    };

    const Case cases[] {
        { { 316, 429 }, face, std::nullopt },                    // within the limits: the panel fills it
        { { 452, 604 }, face, std::nullopt },                    // at the largest face exactly
        { { 226, 314 }, face, std::nullopt },                    // at the smallest
        { { 453, 604 }, face, juce::Rectangle<int> (0, 0, 452, 604) }, // one pixel too wide
        { { 600, 604 }, face, juce::Rectangle<int> (74, 0, 452, 604) }, // too wide only
        { { 452, 700 }, face, juce::Rectangle<int> (0, 48, 452, 604) }, // too tall only, the strip left out
        { { 452, 605 }, face, juce::Rectangle<int> (0, 0, 452, 604) },  // the strip makes it one too tall
        { { 1920, 1061 }, face, juce::Rectangle<int> (734, 228, 452, 604) }, // maximised
        { { 1000, 400 }, face, juce::Rectangle<int> (353, 0, 293, 400) },    // too wide but short: the height rules
        { { 1920, 1061 }, noAspect, std::nullopt },             // no aspect: nothing to keep
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.window.toString());
        const auto area = desktop::x11::panelAreaInWindow (c.window, c.limits, 24);
        const auto shown = [] (const std::optional<juce::Rectangle<int>>& r) { return r ? r->toString() : juce::String ("(fills the window)"); };
        EXPECT_EQ (shown (area), shown (c.panel));
    }
}

TEST (ReachableBounds, AWindowIsMovedAndIfNeedBeShrunkUntilItsTitleBarAndClientLieOnOneScreen)
{
    // The main window's face below its 24-pixel strip, in openbox's frame.
    juce::ComponentBoundsConstrainer face;
    face.setSizeLimits (226, 290, 452, 580);
    face.setFixedAspectRatio (226.0 / 290.0);
    const juce::BorderSize<int> frame (20, 1, 5, 1);
    using Areas = juce::Array<juce::Rectangle<int>>;
    using R = juce::Rectangle<int>;
    const Areas wide { R (0, 0, 1440, 900) }, small { R (0, 0, 1024, 768) }, smallest { R (0, 0, 800, 600) };
    const Areas withTopPanel { R (0, 30, 1440, 870) }, tiny { R (0, 0, 200, 200) };
    const Areas twoScreens { R (0, 0, 1440, 900), R (1440, 0, 1024, 768) };

    struct Case
    {
        const char* what;
        juce::Rectangle<int> stored;
        Areas areas;
        juce::Rectangle<int> restored;
    };

    const Case cases[] {
        { "on the screen already", { 100, 100, 316, 429 }, wide, { 100, 100, 316, 429 } },
        { "title bar above the screen", { 100, -380, 316, 429 }, wide, { 100, 20, 316, 429 } },
        { "title bar above a smaller screen", { 100, -380, 316, 429 }, small, { 100, 20, 316, 429 } },
        { "title bar below a top panel", { 100, -380, 316, 429 }, withTopPanel, { 100, 50, 316, 429 } },
        { "left of the screen", { -280, 100, 316, 429 }, wide, { 1, 100, 316, 429 } },
        { "left of a smaller screen", { -280, 100, 316, 429 }, small, { 1, 100, 316, 429 } },
        { "stored on a larger screen", { 1000, 700, 452, 604 }, small, { 571, 159, 452, 604 } },
        { "larger than the screen: shrunk in aspect", { 100, 0, 452, 604 }, smallest, { 100, 20, 429, 574 } },
        { "on the second screen, past its bottom", { 2000, 700, 452, 604 }, twoScreens, { 2000, 159, 452, 604 } },
        { "on no screen: the nearest, right", { 3000, 100, 316, 429 }, twoScreens, { 2147, 100, 316, 429 } },
        { "on no screen: the nearest, below", { 200, 1200, 316, 429 }, twoScreens, { 200, 466, 316, 429 } },
        { "the smallest window does not fit: its title bar does", { 50, 50, 316, 429 }, tiny, { 1, 20, 226, 314 } },
        { "no screen known", { 100, -380, 316, 429 }, {}, { 100, -380, 316, 429 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto restored = desktop::x11::reachableClientBounds (c.stored, frame, c.areas, face, 24);
        EXPECT_EQ (restored.toString(), c.restored.toString());

        // Whatever the case, the face keeps its aspect within a pixel.
        EXPECT_NEAR ((restored.getHeight() - 24) * 226.0 / 290.0, restored.getWidth(), 1.0);
    }
}
