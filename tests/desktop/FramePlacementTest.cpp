// The desktop layer's windows under window managers unlike openbox, in-process: a stand-in
// window manager of the test's own, on its own connection and served by the test's message
// loop, with the behaviours of the managers people run (how it reads the aspect hint, whether
// it holds the program's own requests to the hints, whether it maximises a window with a
// largest size, its frame), at scale 1 and 2, and with no window manager at all.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "controls/VYRBorderBoundsConstrainer.h"
#include "desktop/DesktopWindows.h"
#include "desktop/x11/FramePlacement.h"
#include "desktop/x11/NativeWindowState.h"
#include "desktop/x11/PanelArea.h"
#include "desktop/x11/WindowFitting.h"
#include "desktop/x11/XConnection.h"
#include "support/MessageLoop.h"
#include "support/NativeWindow.h"
#include "support/Timing.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using tarvik::test::pumpFor;
using tarvik::test::pumpUntil;

namespace
{
/** Frames nothing but says it does, as EWMH has it: a client's requested position is where
    its frame goes, the client sits the frame's left and top inside. Answers
    _NET_REQUEST_FRAME_EXTENTS after a delay; may put a window it maps somewhere of its choosing,
    always or (as openbox) only when the size hints it reads then ask for no position; may take
    a window on only a while after it was asked to map it, as a busy manager does.

    Resizes a window as a user's drag of its frame would (resizeAsUser), held to the size hints
    as this manager reads them: the aspect less the base size (the ICCCM; without a base size,
    the minimum size serves as one), or over the whole client (metacity, icewm). May hold the
    program's own requests to them too (metacity), or answer them with a size of its own. Keeps
    _NET_WM_STATE for maximising and staying above, and may refuse to maximise a window whose
    hints carry a largest size below the screen (xfwm4).
*/
class StandInWindowManager final : private juce::Timer
{
public:
    struct Behaviour
    {
        juce::BorderSize<int> frame;
        int answerDelayMilliseconds = 0;
        std::optional<juce::Point<int>> placeFramesAt;
        bool placesOnlyUnpositionedWindows = false;
        int mapDelayMilliseconds = 0;

        enum class Aspect
        {
            ignored,
            lessBaseSize, ///< as the ICCCM has it
            wholeClient   ///< as metacity and icewm read it
        };

        Aspect aspect = Aspect::ignored;
        bool holdsProgramRequestsToHints = false;
        bool refusesToMaximiseWithLargestSize = false;

        /** Added to every size the program asks for: a manager that keeps a size of its own. */
        std::optional<juce::Point<int>> answersRequestsOffBy = std::nullopt;
    };

    explicit StandInWindowManager (Behaviour b) : behaviour (b), display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;

        const auto root = DefaultRootWindow (display);
        const Atom supported[] { atom ("_NET_REQUEST_FRAME_EXTENTS"), atom ("_NET_FRAME_EXTENTS") };
        XChangeProperty (display, root, atom ("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (supported), 2);
        XSelectInput (display, root, SubstructureRedirectMask | SubstructureNotifyMask);
        screen = { DisplayWidth (display, DefaultScreen (display)), DisplayHeight (display, DefaultScreen (display)) };

        // JUCE reads each screen's scale only where a work area is set, as window managers do.
        const long workArea[] { 0, 0, screen.x, screen.y };
        XChangeProperty (display, root, atom ("_NET_WORKAREA"), XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (workArea), 4);
        XSync (display, False);

        juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [this] (int) { serve(); });
        // Xlib may queue events during a round trip without the socket becoming readable again.
        startTimer (10);
    }

    ~StandInWindowManager() override
    {
        if (display == nullptr)
            return;

        stopTimer();
        juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));
        XDeleteProperty (display, DefaultRootWindow (display), atom ("_NET_SUPPORTED"));
        XDeleteProperty (display, DefaultRootWindow (display), atom ("_NET_WORKAREA"));
        XCloseDisplay (display);
    }

    bool isRunning() const noexcept { return display != nullptr; }

    /** Sizes the program asked for that differ from the window's size at the time. */
    int sizeRequestsFrom (::Window window) const
    {
        const auto found = sizeRequests.find (window);
        return found != sizeRequests.end() ? found->second : 0;
    }

    /** Resizes the window as a drag of its frame's bottom-right corner to this client size would. */
    void resizeAsUser (::Window window, juce::Point<int> size)
    {
        const auto held = heldToHints (window, size);
        XResizeWindow (display, window, (unsigned) held.x, (unsigned) held.y);
        XFlush (display);
    }

    /** Whether the window's size hints asked for its position when this manager first took it
        on; nothing while it has not.
    */
    std::optional<bool> askedForItsPositionWhenMapped (::Window window) const
    {
        const auto found = askedForPosition.find (window);
        return found != askedForPosition.end() ? std::optional (found->second) : std::nullopt;
    }

private:
    Atom atom (const char* name) { return XInternAtom (display, name, False); }

    void setFrameExtents (::Window window)
    {
        const auto& f = behaviour.frame;
        const long sides[] { f.getLeft(), f.getRight(), f.getTop(), f.getBottom() };
        XChangeProperty (display, window, atom ("_NET_FRAME_EXTENTS"), XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (sides), 4);
        XFlush (display);
    }

    void timerCallback() override
    {
        serve();

        // What is due of the delayed work; what is not due when the manager goes goes with it.
        const auto now = juce::Time::getMillisecondCounter();
        for (auto item = later.begin(); item != later.end();)
        {
            if (item->first <= now)
            {
                auto work = std::move (item->second);
                item = later.erase (item);
                work();
            }
            else
            {
                ++item;
            }
        }
    }

    void after (int milliseconds, std::function<void()> work)
    {
        later.emplace_back (juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds, std::move (work));
    }

    void serve()
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);

            if (event.type == MapRequest)
                mapLater (event.xmaprequest.window);
            else if (event.type == ConfigureRequest)
                configure (event.xconfigurerequest);
            else if (event.type == UnmapNotify)
                managed.erase (event.xunmap.window);
            else if (event.type == ClientMessage && event.xclient.message_type == atom ("_NET_REQUEST_FRAME_EXTENTS"))
                answerLater (event.xclient.window);
            else if (event.type == ClientMessage && event.xclient.message_type == atom ("_NET_WM_STATE"))
                changeState (event.xclient);
        }
    }

    void mapLater (::Window window)
    {
        if (behaviour.mapDelayMilliseconds == 0)
        {
            frameAndMap (window);
            return;
        }

        after (behaviour.mapDelayMilliseconds, [this, window] { frameAndMap (window); });
    }

    /** Whether the size hints, as they are now, ask for the window's position. */
    bool asksForItsPosition (::Window window)
    {
        XSizeHints hints {};
        long supplied = 0;
        return XGetWMNormalHints (display, window, &hints, &supplied) != 0 && (hints.flags & (USPosition | PPosition)) != 0;
    }

    void frameAndMap (::Window window)
    {
        // JUCE may ask twice before the first request is served: a window is framed once.
        if (managed.count (window) != 0)
            return;

        XWindowAttributes attributes {};
        XGetWindowAttributes (display, window, &attributes);

        // The frame goes where the window was asked to be, or where this manager likes.
        const bool asked = asksForItsPosition (window);
        askedForPosition.emplace (window, asked);
        const bool ownChoice = behaviour.placeFramesAt && ! (behaviour.placesOnlyUnpositionedWindows && asked);
        const auto frameAt = ownChoice ? *behaviour.placeFramesAt : juce::Point<int> (attributes.x, attributes.y);
        setFrameExtents (window);
        XMoveWindow (display, window, frameAt.x + behaviour.frame.getLeft(), frameAt.y + behaviour.frame.getTop());
        XMapWindow (display, window);
        XFlush (display);
        managed.insert (window);
    }

    void configure (const XConfigureRequestEvent& request)
    {
        // A maximised window keeps its place and size whatever it asks for, as openbox holds it.
        if (const auto held = states.find (request.window); held != states.end()
            && (held->second.count (atom ("_NET_WM_STATE_MAXIMIZED_VERT")) != 0 || held->second.count (atom ("_NET_WM_STATE_MAXIMIZED_HORZ")) != 0))
            return;

        XWindowChanges changes {};
        changes.x = request.x;
        changes.y = request.y;
        changes.width = request.width;
        changes.height = request.height;
        changes.border_width = request.border_width;

        // A framed window's position names its frame; one not taken on yet goes where it asks.
        if (managed.count (request.window) != 0)
        {
            changes.x += behaviour.frame.getLeft();
            changes.y += behaviour.frame.getTop();

            XWindowAttributes now {};
            XGetWindowAttributes (display, request.window, &now);
            juce::Point<int> size (changes.width, changes.height);

            if ((request.value_mask & (CWWidth | CWHeight)) != 0 && size != juce::Point<int> (now.width, now.height))
                ++sizeRequests[request.window];

            if (behaviour.holdsProgramRequestsToHints)
                size = heldToHints (request.window, size);

            if (behaviour.answersRequestsOffBy)
                size += *behaviour.answersRequestsOffBy;

            changes.width = size.x;
            changes.height = size.y;
        }

        XConfigureWindow (display, request.window, (unsigned) (request.value_mask & (CWX | CWY | CWWidth | CWHeight | CWBorderWidth)), &changes);
        XFlush (display);
    }

    /** The size held to the hints as this manager reads them: the aspect first, then the limits. */
    juce::Point<int> heldToHints (::Window window, juce::Point<int> size)
    {
        XSizeHints hints {};
        long supplied = 0;

        if (XGetWMNormalHints (display, window, &hints, &supplied) == 0)
            return size;

        using Aspect = Behaviour::Aspect;

        if (behaviour.aspect != Aspect::ignored && (hints.flags & PAspect) != 0)
        {
            juce::Point<int> base;

            if (behaviour.aspect == Aspect::lessBaseSize)
                base = (hints.flags & PBaseSize) != 0 ? juce::Point<int> (hints.base_width, hints.base_height)
                     : (hints.flags & PMinSize) != 0  ? juce::Point<int> (hints.min_width, hints.min_height)
                                                      : juce::Point<int>();

            const auto w = (juce::int64) (size.x - base.x), h = (juce::int64) (size.y - base.y);

            // Too narrow: lower; too wide: narrower (as a drag by the corner is taken).
            if (w * hints.min_aspect.y < h * hints.min_aspect.x)
                size.y = base.y + (int) (w * hints.min_aspect.y / hints.min_aspect.x);
            else if (w * hints.max_aspect.y > h * hints.max_aspect.x)
                size.x = base.x + (int) (h * hints.max_aspect.x / hints.max_aspect.y);
        }

        if ((hints.flags & PMinSize) != 0)
            size = { std::max (size.x, hints.min_width), std::max (size.y, hints.min_height) };

        if ((hints.flags & PMaxSize) != 0)
            size = { std::min (size.x, hints.max_width), std::min (size.y, hints.max_height) };

        return size;
    }

    void changeState (const XClientMessageEvent& message)
    {
        const auto window = message.window;
        auto& held = states[window];
        const auto action = message.data.l[0];
        bool maximise = false, unmaximise = false;

        for (const auto item : { message.data.l[1], message.data.l[2] })
        {
            const auto state = (Atom) item;

            if (state == 0)
                continue;

            const bool has = held.count (state) != 0;
            const bool wanted = action == 1 || (action == 2 && ! has);
            const bool isMaximising = state == atom ("_NET_WM_STATE_MAXIMIZED_VERT") || state == atom ("_NET_WM_STATE_MAXIMIZED_HORZ");

            if (isMaximising && wanted && behaviour.refusesToMaximiseWithLargestSize && hasLargestSizeBelowScreen (window))
                return;

            if (wanted)
                held.insert (state);
            else
                held.erase (state);

            maximise = maximise || (isMaximising && wanted && ! has);
            unmaximise = unmaximise || (isMaximising && ! wanted && has);
        }

        if (maximise)
        {
            XWindowAttributes now {};
            XGetWindowAttributes (display, window, &now);
            beforeMaximising[window] = { now.x, now.y, now.width, now.height };
        }

        const std::vector<Atom> list (held.begin(), held.end());
        XChangeProperty (display, window, atom ("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (list.data()), (int) list.size());

        const auto& f = behaviour.frame;

        if (maximise)
            XMoveResizeWindow (display, window, f.getLeft(), f.getTop(), (unsigned) (screen.x - f.getLeftAndRight()),
                               (unsigned) (screen.y - f.getTopAndBottom()));
        else if (unmaximise && beforeMaximising.count (window) != 0)
        {
            const auto& b = beforeMaximising[window];
            XMoveResizeWindow (display, window, b.getX(), b.getY(), (unsigned) b.getWidth(), (unsigned) b.getHeight());
        }

        XFlush (display);
    }

    bool hasLargestSizeBelowScreen (::Window window)
    {
        XSizeHints hints {};
        long supplied = 0;
        return XGetWMNormalHints (display, window, &hints, &supplied) != 0 && (hints.flags & PMaxSize) != 0
            && (hints.max_width < screen.x || hints.max_height < screen.y);
    }

    void answerLater (::Window window)
    {
        after (behaviour.answerDelayMilliseconds, [this, window] { setFrameExtents (window); });
    }

    const Behaviour behaviour;
    Display* display = nullptr;
    std::set<::Window> managed;
    std::map<::Window, bool> askedForPosition;
    std::map<::Window, int> sizeRequests;
    std::map<::Window, std::set<Atom>> states;
    std::map<::Window, juce::Rectangle<int>> beforeMaximising;
    juce::Point<int> screen;
    std::vector<std::pair<juce::uint32, std::function<void()>>> later;
};

/** A top-level window set up before it gets its native window, so that nothing maps it early. */
struct UnshownWindow
{
    /** Tells when the window was first painted: JUCE sends the window's bounds again then. */
    struct Content final : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::grey);
            painted = true;
        }

        bool painted = false;
    };

    explicit UnshownWindow (bool nativeTitleBar)
    {
        window.setUsingNativeTitleBar (nativeTitleBar);
        window.setContentNonOwned (&content, false);
        window.setResizable (true, false);
        window.setResizeLimits (100, 80, 400, 300);
        window.setSize (200, 150);
        window.addToDesktop();
    }

    ~UnshownWindow()
    {
        window.clearContentComponent();
        window.removeFromDesktop();
    }

    /** Where the server has the client, once the window is mapped there. */
    std::optional<juce::Rectangle<int>> shownAt (juce::Rectangle<int> expected) { return shownAtOf (window, expected); }

    static std::optional<juce::Rectangle<int>> shownAtOf (juce::Component& window, juce::Rectangle<int> expected)
    {
        std::optional<juce::Rectangle<int>> actual;
        pumpUntil ([&] {
            actual = window.getPeer() != nullptr && window.isShowing() ? tarvik::test::nativeClientBounds (window)
                                                                      : std::nullopt;
            return actual == expected;
        }, 5000);
        return actual;
    }

    Content content;
    juce::DocumentWindow window { "placed", juce::Colours::grey, 0, false };
};

const juce::BorderSize<int> lopsidedFrame { 22, 3, 5, 8 }; // top, left, bottom, right
const juce::Rectangle<int> wanted { 300, 200, 200, 150 };

juce::String text (const std::optional<juce::Rectangle<int>>& r) { return r ? r->toString() : juce::String ("(not shown)"); }
} // namespace

TEST (FramePlacement, AWindowJuceKnowsNoFrameForIsMovedOutOfItsFrameByTheAnsweredSides)
{
    // Without a native title bar JUCE takes the frame as nothing, whatever the manager says:
    // the placement takes the answered frame off itself.
    StandInWindowManager manager ({ lopsidedFrame, 60, std::nullopt });
    ASSERT_TRUE (manager.isRunning());
    UnshownWindow unshown (false);

    desktop::x11::NativeWindowState state (unshown.window);
    desktop::x11::FramePlacement placement (unshown.window, state);
    placement.place (wanted, [&] { unshown.window.setVisible (true); });

    const auto shown = unshown.shownAt (wanted);
    EXPECT_EQ (text (shown), wanted.toString()) << "the frame's left and top were taken off the wrong way";
}

TEST (FramePlacement, AWindowTheManagerPlacesElsewhereIsMovedBackOnceFramed)
{
    StandInWindowManager manager ({ lopsidedFrame, 60, juce::Point<int> (40, 30) });
    ASSERT_TRUE (manager.isRunning());
    UnshownWindow unshown (true);
    ASSERT_NE (unshown.window.getPeer()->getConstrainer(), nullptr);
    desktop::x11::NativeWindowState state (unshown.window);
    desktop::x11::FramePlacement placement (unshown.window, state);

    // Shown and painted once, then hidden, as a dialog is before its second showing: JUCE
    // sends its own bounds again at a window's first painting, which may happen to undo the
    // manager's choice. The second showing has only the placement to take the window back.
    placement.place (wanted.translated (100, 50), [&] { unshown.window.setVisible (true); });
    ASSERT_TRUE (pumpUntil ([&] { return unshown.content.painted; }, 5000)) << "the window was never painted";
    unshown.window.setVisible (false);
    ASSERT_TRUE (pumpUntil ([&] { return ! unshown.window.isShowing(); }, 5000));

    placement.place (wanted, [&] { unshown.window.setVisible (true); });
    const auto shown = unshown.shownAt (wanted);
    EXPECT_EQ (text (shown), wanted.toString()) << "the window stayed where the window manager put it";
    EXPECT_EQ (unshown.window.getPeer()->getConstrainer(), unshown.window.getConstrainer())
        << "the peer did not get its constrainer back once the window stood framed";
}

TEST (FramePlacement, ADialogWithASizeRuleIsFirstMappedWhereItWasPlacedByABusyManager)
{
    // The manager takes the dialog on a while after the map request, as one on a loaded machine
    // does, and reads the size hints only then: they must still ask for the position the
    // dialog was moved to, or the manager places it where it likes (as openbox does) and it
    // jumps once put back.
    StandInWindowManager manager ({ lopsidedFrame, 0, juce::Point<int> (40, 30), true, 300 });
    ASSERT_TRUE (manager.isRunning());

    UnshownWindow::Content content;
    juce::DialogWindow dialog ("placed", juce::Colours::grey, true, false);
    dialog.setUsingNativeTitleBar (true);
    dialog.setContentNonOwned (&content, false);
    dialog.setResizable (true, false);
    dialog.setResizeLimits (100, 75, 400, 300);
    dialog.setSize (wanted.getWidth(), wanted.getHeight());
    dialog.addToDesktop();
    ASSERT_NE (dialog.getPeer(), nullptr);

    {
        desktop::DialogWindowKeeper keeper (dialog);
        keeper.keepSizeRule ({ { 100, 75 }, { 400, 300 }, 0 });
        keeper.showAt ([] (juce::BorderSize<int>) { return wanted; });

        const auto native = desktop::x11::nativeWindowOf (*dialog.getPeer());
        ASSERT_TRUE (pumpUntil ([&] { return manager.askedForItsPositionWhenMapped (native).has_value(); }, 5000))
            << "the dialog was never mapped";
        EXPECT_TRUE (*manager.askedForItsPositionWhenMapped (native))
            << "the hints asked for no position when the manager took the dialog on: it placed the dialog itself";
        EXPECT_EQ (text (UnshownWindow::shownAtOf (dialog, wanted)), wanted.toString());
    }

    dialog.clearContentComponent();
    dialog.removeFromDesktop();
}

//==============================================================================
namespace
{
/** Starts xsettingsd with a window scaling factor of 2 before JUCE first reads the X settings
    (JUCE 7.0.5 reads them once, when it opens the display, and takes its scale from them), for a
    run of the scale-2 cases alone; ctest runs each case by itself. Stopped when the run ends.
*/
class ScaledDesktop final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const std::string filter = ::testing::GTEST_FLAG (filter);

        if (filter.find ("Scale2") == std::string::npos || filter.find ('*') != std::string::npos)
            return;

        char path[] = "/tmp/tarvik-xsettings.XXXXXX";
        const int fd = mkstemp (path);
        ASSERT_GE (fd, 0);
        const std::string line = "Gdk/WindowScalingFactor 2\n";
        ASSERT_EQ (write (fd, line.data(), line.size()), (ssize_t) line.size());
        close (fd);
        config = path;

        server = fork();
        if (server == 0)
        {
            execlp ("xsettingsd", "xsettingsd", "-c", config.c_str(), static_cast<char*> (nullptr));
            _exit (127);
        }
        ASSERT_GT (server, 0);

        // Up once it owns the settings selection of the screen.
        Display* display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        const auto selection = XInternAtom (display, "_XSETTINGS_S0", False);
        for (int waited = 0; XGetSelectionOwner (display, selection) == None && waited < tarvik::test::scaled (5000); waited += 20)
            usleep (20 * 1000);
        const bool up = XGetSelectionOwner (display, selection) != None;
        XCloseDisplay (display);
        ASSERT_TRUE (up) << "xsettingsd did not take the settings selection";
    }

    void TearDown() override
    {
        if (server > 0)
        {
            kill (server, SIGTERM);
            waitpid (server, nullptr, 0);
        }

        if (! config.empty())
            unlink (config.c_str());
    }

private:
    pid_t server = -1;
    std::string config;
};

// Set up before the test main's JUCE environment, which is added later.
[[maybe_unused]] const auto* const scaledDesktop = ::testing::AddGlobalTestEnvironment (new ScaledDesktop());

/** A window made as the panel's main window is: the face 226 x 290 to 452 x 580 at 226:290
    below a 24-pixel strip, a native title bar, and the desktop's keeper.
*/
class PanelLikeWindow final : public juce::DocumentWindow
{
public:
    PanelLikeWindow() : juce::DocumentWindow ("panel-like", juce::Colours::lightgrey, juce::DocumentWindow::allButtons, true)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&content, false);
        limits.extraTop = strip;
        limits.setFixedAspectRatio (226.0 / 290.0);
        limits.setSizeLimits (226, 290, 452, 580);
        setConstrainer (&limits);
        setResizable (true, false);
        keeper = std::make_unique<desktop::MainWindowKeeper> (*this, limits, [this] { syncFrame(); });
    }

    ~PanelLikeWindow() override
    {
        keeper.reset();
        setConstrainer (nullptr);
        clearContentComponent();
    }

    /** Shows it at the default size, centred, as the program does; returns where it was put. */
    juce::Rectangle<int> start()
    {
        centreWithSize (316, 405 + strip);
        const auto placed = getBounds();
        setVisible (true);
        keeper->placeOnceFramed();
        return placed;
    }

    ::Window native() const { return getPeer() != nullptr ? desktop::x11::nativeWindowOf (*getPeer()) : 0; }

    juce::String stateToStore() { return keeper->stateToStoreFromWhatIsKnown (getWindowStateAsString()); }

    /** Where the face should be drawn: all of the content unless the window is of another size. */
    juce::Rectangle<int> faceArea() const
    {
        return desktop::x11::panelAreaInWindow (getLocalBounds(), limits, strip).value_or (getLocalBounds());
    }

    void resized() override
    {
        juce::DocumentWindow::resized();

        if (keeper != nullptr)
            keeper->windowResized();
    }

    void childBoundsChanged (juce::Component* child) override
    {
        if (keeper == nullptr || keeper->contentMaySizeWindow())
            juce::DocumentWindow::childBoundsChanged (child);
    }

    static constexpr int strip = 24;
    juce::Component content;

private:
    void syncFrame()
    {
        if (auto* peer = getPeer())
            if (const auto frame = peer->getFrameSizeIfPresent())
                limits.frameBorder = *frame;
    }

    BorderBoundsConstrainer limits;
    std::unique_ptr<desktop::MainWindowKeeper> keeper;
};

using Behaviour = StandInWindowManager::Behaviour;

/** One desktop of the table: a window manager's behaviour (none: no window manager) and a scale. */
struct DesktopCase
{
    const char* name;
    std::optional<Behaviour> manager;
    int scale = 1;
};

Behaviour managerWith (juce::BorderSize<int> frame, Behaviour::Aspect aspect, bool holdsRequests = false, bool refusesMaximising = false)
{
    Behaviour b;
    b.frame = frame;
    b.aspect = aspect;
    b.holdsProgramRequestsToHints = holdsRequests;
    b.refusesToMaximiseWithLargestSize = refusesMaximising;
    return b;
}

using Aspect = Behaviour::Aspect;

const DesktopCase desktops[] {
    { "Openbox", managerWith ({ 20, 1, 5, 1 }, Aspect::lessBaseSize) },
    // A strict ICCCM manager that holds the program's own requests to its reading of the hints.
    { "ExactIcccm", managerWith (lopsidedFrame, Aspect::lessBaseSize, true) },
    { "Metacity", managerWith ({ 42, 5, 5, 5 }, Aspect::wholeClient, true) },
    { "Icewm", managerWith ({ 24, 5, 5, 5 }, Aspect::wholeClient) },
    { "Xfwm4", managerWith ({ 29, 5, 5, 5 }, Aspect::lessBaseSize, false, true) },
    { "NoWindowManager", std::nullopt },
    { "Scale2", managerWith ({ 20, 2, 6, 2 }, Aspect::lessBaseSize), 2 },
};

class UnderEachDesktop : public ::testing::TestWithParam<DesktopCase>
{
protected:
    void SetUp() override
    {
        if (GetParam().manager)
        {
            manager.emplace (*GetParam().manager);
            ASSERT_TRUE (manager->isRunning());
        }

        auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        displays.refresh();
        const auto scale = displays.getPrimaryDisplay()->scale;

        if (GetParam().scale != 1 && scale != GetParam().scale)
            GTEST_SKIP() << "runs by itself (ctest does so), with xsettingsd started before JUCE reads the X settings";

        ASSERT_EQ (scale, GetParam().scale) << "JUCE did not take the scale of the X settings";
    }

    int scale() const { return GetParam().scale; }
    juce::Rectangle<int> onServer (juce::Rectangle<int> logical) const { return logical * scale(); }

    /** A resize from outside: the window manager's frame dragged, or another program's request. */
    void resizeFromOutside (::Window window, juce::Point<int> physicalSize)
    {
        if (manager)
        {
            manager->resizeAsUser (window, physicalSize);
            return;
        }

        Display* display = XOpenDisplay (nullptr);
        XResizeWindow (display, window, (unsigned) physicalSize.x, (unsigned) physicalSize.y);
        XCloseDisplay (display);
    }

    /** Asks the window manager to maximise the window or not, as wmctrl does. */
    static void askToMaximise (::Window window, bool maximised)
    {
        Display* display = XOpenDisplay (nullptr);
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "_NET_WM_STATE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = maximised ? 1 : 0;
        event.xclient.data.l[1] = (long) XInternAtom (display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
        event.xclient.data.l[2] = (long) XInternAtom (display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
        XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XCloseDisplay (display);
    }

    /** Waits until the server has the client at these physical bounds; false if it never does. */
    static bool serverReaches (PanelLikeWindow& window, juce::Rectangle<int> physical, int milliseconds = 5000)
    {
        return pumpUntil ([&] { return tarvik::test::nativeClientBounds (window) == physical; }, milliseconds);
    }

    /** Started and placed: the server has the placement, JUCE knows it, and the placement's
        last answer has had time to come (a resize before it would be taken for the answer).
    */
    bool settlesAt (PanelLikeWindow& window, juce::Rectangle<int> placed)
    {
        if (! serverReaches (window, onServer (placed)) || ! pumpUntil ([&] { return window.getBounds() == placed; }))
            return false;

        pumpFor (800);
        return tarvik::test::nativeClientBounds (window) == onServer (placed);
    }

    int requestsFrom (const PanelLikeWindow& window) const { return manager ? manager->sizeRequestsFrom (window.native()) : 0; }

    std::optional<StandInWindowManager> manager;
};

juce::String text (const juce::Rectangle<int>& r) { return r.toString(); }

TEST_P (UnderEachDesktop, TheMainWindowStartsInAspectAtItsPlaceWithHintsBothReadingsTakeAndStaysThere)
{
    PanelLikeWindow window;
    const auto placed = window.start();

    EXPECT_TRUE (serverReaches (window, onServer (placed)))
        << text (tarvik::test::nativeClientBounds (window).value_or (juce::Rectangle<int>())) << " on the server, placed at " << text (placed);

    // Settled: the program asks for nothing more, and JUCE's idea is the server's, in logical units.
    const auto requests = requestsFrom (window);
    pumpFor (1500);
    EXPECT_EQ (requestsFrom (window), requests) << "the program went on asking for sizes";
    EXPECT_EQ (text (window.getBounds()), text (placed));
    EXPECT_TRUE (window.stateToStore().startsWith (placed.toString())) << window.stateToStore();
    EXPECT_EQ (window.content.getBounds(), window.getLocalBounds()) << "the face does not fill an exact window";

    // No largest size (a manager would not maximise the window), the minimum, an explicit base
    // size of nothing, and the aspect of every exact size, all on the server's pixels.
    const auto hints = scale() == 1 ? "min 226x314 aspect 228/317..450/601 base 0x0"
                                    : "min 452x628 aspect 456/634..900/1202 base 0x0";
    EXPECT_EQ (tarvik::test::nativeSizeHints (window), hints);
}

TEST_P (UnderEachDesktop, ResizesFromOutsidePastTheLimitsEndAtThemTopLeftKept)
{
    PanelLikeWindow window;
    const auto placed = window.start();
    ASSERT_TRUE (settlesAt (window, placed));

    const struct
    {
        juce::Point<int> asked;
        juce::Point<int> ends;
    } drags[] { { { 1000, 1000 }, { 452, 604 } }, { { 100, 100 }, { 226, 314 } }, { { 400, 300 }, { 226, 314 } }, { { 360, 700 }, { 360, 486 } } };

    for (const auto& drag : drags)
    {
        SCOPED_TRACE (drag.asked.toString());
        const auto requests = requestsFrom (window);
        resizeFromOutside (window.native(), drag.asked * scale());

        const auto expected = placed.withSize (drag.ends.x, drag.ends.y);
        EXPECT_TRUE (serverReaches (window, onServer (expected)))
            << text (tarvik::test::nativeClientBounds (window).value_or (juce::Rectangle<int>())) << " instead of " << text (onServer (expected));
        EXPECT_TRUE (pumpUntil ([&] { return window.getBounds() == expected; })) << text (window.getBounds());
        EXPECT_LE (requestsFrom (window) - requests, desktop::x11::WindowFitting::asksPerDisagreement);
    }
}

TEST_P (UnderEachDesktop, MaximisedTheFaceIsCentredAndTheBoundsFromBeforeAreStored)
{
    if (! manager)
        GTEST_SKIP() << "nothing maximises a window without a window manager";

    PanelLikeWindow window;
    const auto placed = window.start();
    ASSERT_TRUE (settlesAt (window, placed));

    askToMaximise (window.native(), true);
    const auto& frame = GetParam().manager->frame;
    const juce::Rectangle<int> maximised (frame.getLeft(), frame.getTop(), 1440 - frame.getLeftAndRight(), 900 - frame.getTopAndBottom());
    ASSERT_TRUE (serverReaches (window, maximised)) << "the window manager did not maximise the window";

    ASSERT_TRUE (pumpUntil ([&] { return window.getBounds() == maximised / scale(); })) << text (window.getBounds());
    EXPECT_EQ (window.content.getBounds(), window.faceArea());
    EXPECT_LT (window.content.getWidth(), window.getWidth()) << "the face was stretched over the maximised window";

    // The window manager's state may be heard of a moment after its bounds.
    EXPECT_TRUE (pumpUntil ([&] { return window.stateToStore().startsWith (placed.toString()); })) << window.stateToStore();

    askToMaximise (window.native(), false);
    EXPECT_TRUE (serverReaches (window, onServer (placed)));
    EXPECT_TRUE (pumpUntil ([&] { return window.stateToStore().startsWith (placed.toString()); })) << window.stateToStore();
}

INSTANTIATE_TEST_SUITE_P (Desktops, UnderEachDesktop, ::testing::ValuesIn (desktops),
                          [] (const ::testing::TestParamInfo<DesktopCase>& param) { return std::string (param.param.name); });

TEST (NeverFight, AManagerThatKeepsASizeOfItsOwnIsAskedTwiceThenHasItWithTheFaceCentredInAspect)
{
    auto behaviour = managerWith ({ 20, 1, 5, 1 }, Aspect::lessBaseSize);
    behaviour.answersRequestsOffBy = juce::Point<int> (6, -4);
    StandInWindowManager manager (behaviour);
    ASSERT_TRUE (manager.isRunning());

    PanelLikeWindow window;
    window.start();
    ASSERT_TRUE (pumpUntil ([&] { return window.isShowing() && tarvik::test::isNativeWindowMapped (window); }));
    pumpFor (1500);

    const auto requests = manager.sizeRequestsFrom (window.native());
    manager.resizeAsUser (window.native(), { 400, 480 });

    // Two asks at most, then the manager's size stands, and JUCE knows it.
    pumpFor (3000);
    EXPECT_LE (manager.sizeRequestsFrom (window.native()) - requests, desktop::x11::WindowFitting::asksPerDisagreement);
    const auto kept = tarvik::test::nativeClientBounds (window);
    ASSERT_TRUE (kept.has_value());
    EXPECT_EQ (text (window.getBounds()), text (*kept));
    EXPECT_TRUE (window.stateToStore().startsWith (kept->toString())) << window.stateToStore();

    // The face at the largest size in its aspect that fits, centred.
    const auto face = window.content.getBounds();
    EXPECT_EQ (face, window.faceArea());
    EXPECT_NEAR (face.getHeight() - PanelLikeWindow::strip, face.getWidth() * 290.0 / 226.0, 1.0) << text (face);
    EXPECT_TRUE (window.getLocalBounds().contains (face)) << text (face);
}
} // namespace

TEST (FramePlacement, AMaximisedWindowIsLetGoBeforeItIsCentred)
{
    // The manager holds a maximised window where it is and puts back the bounds from before
    // when letting it go: a centring asked for while maximised would be lost.
    StandInWindowManager::Behaviour holding;
    holding.frame = lopsidedFrame;
    StandInWindowManager manager (holding);
    ASSERT_TRUE (manager.isRunning());
    UnshownWindow unshown (true);
    desktop::x11::NativeWindowState state (unshown.window);
    desktop::x11::FramePlacement placement (unshown.window, state);
    placement.place (wanted, [&] { unshown.window.setVisible (true); });
    ASSERT_EQ (text (unshown.shownAt (wanted)), wanted.toString());

    auto* x = desktop::x11::XConnection::get();
    x->sendToWindowManager (state.nativeWindow(), "_NET_WM_STATE",
                            { 1, (long) x->atom ("_NET_WM_STATE_MAXIMIZED_VERT"), (long) x->atom ("_NET_WM_STATE_MAXIMIZED_HORZ"), 1, 0 });
    ASSERT_TRUE (pumpUntil ([&] { return state.isMaximised(); }, 5000)) << "the window was never maximised";

    // Where JUCE centres a window of this size.
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const juce::Rectangle<int> centred (area.getCentreX() - 100, area.getCentreY() - 75, 200, 150);
    desktop::centreUnmaximised (unshown.window, 200, 150);

    EXPECT_EQ (text (unshown.shownAt (centred)), centred.toString()) << "the window was not centred once let go";
    EXPECT_FALSE (state.isMaximised());
}
