#include "Desktop.h"

#include "support/NativeWindow.h"

// Before Xlib, whose macros clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>


namespace tarvik::e2e
{
namespace
{
void pause (int milliseconds)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}

// Windows come and go while we look at them; Xlib's default handler would end the test
// on the first BadWindow.
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

struct DisplayConnection
{
    explicit DisplayConnection (const std::string& name)
    {
        static const auto installed = XSetErrorHandler (ignoreXErrors);
        (void) installed;
        display = XOpenDisplay (name.c_str());
    }
    ~DisplayConnection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    Display* display = nullptr;
};
/** The window's title: _NET_WM_NAME, else WM_NAME, of whatever text type (JUCE sets WM_NAME
    as UTF8_STRING, which XFetchName does not return).
*/
std::string windowTitle (Display* display, Window window)
{
    for (const auto* property : { "_NET_WM_NAME", "WM_NAME" })
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::string title;

        if (XGetWindowProperty (display, window, XInternAtom (display, property, False), 0, 1024, False, AnyPropertyType,
                                &type, &format, &count, &remaining, &data) == Success
            && data != nullptr && format == 8)
            title.assign (reinterpret_cast<const char*> (data), count);
        if (data != nullptr)
            XFree (data);

        if (! title.empty())
            return title;
    }
    return {};
}

/** The window manager's command line. Those that want a session bus get one of their own,
    which ends with them; nothing else on the desktop is told its address.
*/
std::vector<std::string> commandOf (WindowManager manager)
{
    switch (manager)
    {
        case WindowManager::none: break;
        case WindowManager::openbox: return { "openbox", "--sm-disable" };
        case WindowManager::fluxbox: return { "fluxbox" };
        case WindowManager::xfwm4: return { "dbus-run-session", "--", "xfwm4", "--compositor=off" };
        case WindowManager::icewm: return { "icewm" };
        case WindowManager::metacity: return { "dbus-run-session", "--", "metacity", "--no-composite" };
    }
    return {};
}

constexpr WindowManager allManagers[] { WindowManager::none, WindowManager::openbox, WindowManager::fluxbox,
                                        WindowManager::xfwm4, WindowManager::icewm, WindowManager::metacity };

} // namespace

std::string nameOf (WindowManager manager)
{
    switch (manager)
    {
        case WindowManager::none: return "none";
        case WindowManager::openbox: return "openbox";
        case WindowManager::fluxbox: return "fluxbox";
        case WindowManager::xfwm4: return "xfwm4";
        case WindowManager::icewm: return "icewm";
        case WindowManager::metacity: return "metacity";
    }
    return {};
}

std::optional<WindowManager> windowManagerNamed (const std::string& name)
{
    for (const auto manager : allManagers)
        if (nameOf (manager) == name)
            return manager;
    return std::nullopt;
}

Desktop::Desktop (DesktopOptions options) : chosen (options)
{
    // The window manager's and the settings daemon's home: nothing of the developer's is read
    // or written.
    char pattern[] = "/tmp/tarvik-e2e-desktop.XXXXXX";
    if (const auto* made = mkdtemp (pattern))
        settingsFolder = made;
}

Desktop::~Desktop()
{
    endAll();
    std::error_code ignored;
    if (! settingsFolder.empty())
        std::filesystem::remove_all (settingsFolder, ignored);
}

void Desktop::endAll()
{
    // Each runs in a process group of its own (ChildProcess), which must be empty afterwards:
    // a session bus and its helpers would otherwise outlive the window manager.
    std::vector<pid_t> groups;
    for (auto* process : { windowManager.get(), settings.get() })
        if (process != nullptr)
            groups.push_back (process->pid());
    if (xvfb != nullptr)
        groups.push_back (xvfb->process().pid());

    screenSizer.reset();
    desktopsOwnWindows.clear();
    windowManager.reset();
    settings.reset();
    xvfb.reset();
    displayName.clear();

    for (const auto group : groups)
    {
        if (group <= 0)
            continue;
        const auto left = test::processesLeftAfter ([group] { return test::processesInGroup (group); });
        const auto killed = test::killWithTheirGroups (left);
        EXPECT_TRUE (left.empty()) << "processes of the desktop outlived it:\n" << killed;
    }
}

bool Desktop::start()
{
    // On a loaded machine an X server or its window manager now and then fails to come up
    // (or dies at once); a desktop made afresh is the remedy, as a person would log in again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (startOnce())
            return true;

        endAll();
    }

    return false;
}

bool Desktop::startOnce()
{
    if (settingsFolder.empty())
        return false;

    xvfb = std::make_unique<test::VirtualDisplay>();

    if (! xvfb->isRunning())
        return false;

    displayName = xvfb->name();
    return startSettings() && startWindowManager();
}

bool Desktop::startSettings()
{
    if (chosen.scale == 1)
        return true;

    // As GNOME does on a high-density screen; JUCE takes its scale from here first.
    const auto file = settingsFolder + "/xsettingsd.conf";
    std::ofstream (file) << "Gdk/WindowScalingFactor " << chosen.scale << "\n";

    ChildProcess::Options options;
    options.arguments = { "xsettingsd", "-c", file };
    options.environment = environment();
    settings = std::make_unique<ChildProcess>();
    if (! settings->start (options))
        return false;

    // Up once it owns the screen's settings selection.
    DisplayConnection c (displayName);
    if (c.display == nullptr)
        return false;
    const Atom selection = XInternAtom (c.display, "_XSETTINGS_S0", False);
    for (int i = 0; i < 500; ++i)
    {
        if (XGetSelectionOwner (c.display, selection) != None)
            return true;
        if (! settings->isRunning())
            return false;
        pause (20);
    }
    return false;
}

bool Desktop::startWindowManager()
{
    const auto command = commandOf (chosen.manager);
    if (command.empty())
        return true;

    ChildProcess::Options options;
    options.arguments = command;
    options.environment = environment();
    options.environment["HOME"] = settingsFolder;
    options.environment["XDG_CONFIG_HOME"] = settingsFolder + "/.config";
    options.environment["XDG_CACHE_HOME"] = settingsFolder + "/.cache";
    options.terminateGraceMilliseconds = 2000;
    windowManager = std::make_unique<ChildProcess>();
    if (! windowManager->start (options))
        return false;

    // The window manager is up once it has claimed the root window.
    for (int i = 0; i < 500; ++i)
    {
        if (runTool ({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }).find ("window id") != std::string::npos)
        {
            DisplayConnection c (displayName);
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (c.display != nullptr && XQueryTree (c.display, DefaultRootWindow (c.display), &root, &parent, &children, &count) != 0)
                for (unsigned int child = 0; child < count; ++child)
                {
                    XWindowAttributes attributes {};
                    if (XGetWindowAttributes (c.display, children[child], &attributes) != 0 && attributes.override_redirect)
                        desktopsOwnWindows.push_back (children[child]);
                }
            if (children != nullptr)
                XFree (children);
            return true;
        }
        if (! windowManager->isRunning())
            return false;
        pause (20);
    }

    return false;
}

std::map<std::string, std::string> Desktop::environment() const
{
    // gsettings (which JUCE runs at start) keeps off any bus, and an address that leads nowhere
    // keeps a program from starting a session bus or reaching the developer's. GTK window
    // managers would start the accessibility bus otherwise.
    return { { "DISPLAY", displayName },
             { "GSETTINGS_BACKEND", "memory" },
             { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + settingsFolder + "/no-session-bus" },
             { "NO_AT_BRIDGE", "1" } };
}

std::string Desktop::runTool (const std::vector<std::string>& argv) const
{
    return test::runAndCapture (argv, environment());
}

std::optional<unsigned long> Desktop::findWindow (const std::string& title) const
{
    const auto windows = managedWindows();
    for (const auto& [window, name] : windows)
        if (name == title)
            return window;
    return std::nullopt;
}

juce::Rectangle<int> Desktop::clientBounds (unsigned long window) const
{
    DisplayConnection c (displayName);
    if (c.display == nullptr)
        return {};

    XWindowAttributes attributes {};
    if (XGetWindowAttributes (c.display, window, &attributes) == 0)
        return {};

    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (c.display, window, DefaultRootWindow (c.display), 0, 0, &x, &y, &child);
    return { x, y, attributes.width, attributes.height };
}

juce::Rectangle<int> Desktop::screenBounds() const
{
    DisplayConnection c (displayName);
    if (c.display == nullptr)
        return {};
    const int screen = DefaultScreen (c.display);
    return { 0, 0, DisplayWidth (c.display, screen), DisplayHeight (c.display, screen) };
}

bool Desktop::resizeScreen (int width, int height)
{
    if (screenSizer == nullptr)
    {
        auto* opened = XOpenDisplay (displayName.c_str());
        if (opened == nullptr)
            return false;
        screenSizer = std::shared_ptr<void> (opened, [] (void* d) { XCloseDisplay (static_cast<Display*> (d)); });
    }

    auto* display = static_cast<Display*> (screenSizer.get());
    const Window root = DefaultRootWindow (display);
    auto* resources = XRRGetScreenResources (display, root);
    if (resources == nullptr || resources->noutput < 1 || resources->ncrtc < 1)
    {
        if (resources != nullptr)
            XRRFreeScreenResources (resources);
        return false;
    }

    RRMode mode = None;
    for (int i = 0; i < resources->nmode; ++i)
        if ((int) resources->modes[i].width == width && (int) resources->modes[i].height == height)
            mode = resources->modes[i].id;

    RROutput output = resources->outputs[0];
    if (mode == None)
    {
        auto name = std::to_string (width) + "x" + std::to_string (height);
        XRRModeInfo info {};
        info.width = (unsigned) width;
        info.height = (unsigned) height;
        info.hTotal = (unsigned) width;
        info.vTotal = (unsigned) height;
        info.dotClock = (unsigned long) width * (unsigned long) height * 60;
        info.name = name.data();
        info.nameLength = (unsigned) name.size();
        mode = XRRCreateMode (display, root, &info);
        XRRAddOutputMode (display, output, mode);
    }

    // The screen only ever holds the monitor: larger first when growing, smaller after when shrinking.
    const auto millimetres = [] (int pixels) { return pixels * 254 / 960; };
    XGrabServer (display);
    if (width > DisplayWidth (display, DefaultScreen (display)) || height > DisplayHeight (display, DefaultScreen (display)))
        XRRSetScreenSize (display, root, std::max (width, DisplayWidth (display, DefaultScreen (display))),
                          std::max (height, DisplayHeight (display, DefaultScreen (display))), millimetres (width), millimetres (height));
    const auto status = XRRSetCrtcConfig (display, resources, resources->crtcs[0], CurrentTime, 0, 0, mode, RR_Rotate_0, &output, 1);
    XRRSetScreenSize (display, root, width, height, millimetres (width), millimetres (height));
    XUngrabServer (display);
    XSync (display, False);
    XRRFreeScreenResources (resources);

    return status == RRSetConfigSuccess && screenBounds() == juce::Rectangle<int> (width, height);
}

bool Desktop::isAbove (unsigned long upper, unsigned long lower) const
{
    return test::isStackedAbove (displayName.c_str(), upper, lower);
}

juce::Image Desktop::screenshot() const
{
    return screenshot (screenBounds());
}

juce::Image Desktop::screenshot (juce::Rectangle<int> area) const
{
    DisplayConnection c (displayName);
    if (c.display == nullptr)
        return {};

    const auto bounds = area.getIntersection (screenBounds());
    if (bounds.isEmpty())
        return {};

    XImage* x = XGetImage (c.display, DefaultRootWindow (c.display), bounds.getX(), bounds.getY(),
                           (unsigned) bounds.getWidth(), (unsigned) bounds.getHeight(), AllPlanes, ZPixmap);
    if (x == nullptr)
        return {};

    juce::Image image (juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    const bool direct = x->bits_per_pixel == 32 && x->red_mask == 0xff0000 && x->green_mask == 0xff00 && x->blue_mask == 0xff;

    // Straight into the RGB lines: a setPixelColour per pixel made the screenshots a large share
    // of the e2e tests' time in the sanitizer builds, which take one every few hundred milliseconds.
    for (int py = 0; py < bounds.getHeight(); ++py)
    {
        auto* line = pixels.getLinePointer (py);
        for (int px = 0; px < bounds.getWidth(); ++px)
        {
            const auto pixel = direct ? (unsigned long) reinterpret_cast<const uint32_t*> (x->data + py * x->bytes_per_line)[px]
                                      : XGetPixel (x, px, py);
            reinterpret_cast<juce::PixelRGB*> (line + px * pixels.pixelStride)
                ->setARGB (255, (juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff), (juce::uint8) (pixel & 0xff));
        }
    }

    XDestroyImage (x);
    return image;
}

juce::BorderSize<int> Desktop::frameExtents (unsigned long window) const
{
    DisplayConnection c (displayName);
    if (c.display == nullptr)
        return {};

    const Atom extents = XInternAtom (c.display, "_NET_FRAME_EXTENTS", True);
    if (extents == None)
        return {};

    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    juce::BorderSize<int> result;

    if (XGetWindowProperty (c.display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success
        && data != nullptr && format == 32 && count == 4)
    {
        const auto* v = reinterpret_cast<const long*> (data);
        result = { (int) v[2], (int) v[0], (int) v[3], (int) v[1] }; // left, right, top, bottom
    }

    if (data != nullptr)
        XFree (data);
    return result;
}

std::vector<std::string> Desktop::managedWindowTitles() const
{
    std::vector<std::string> titles;
    for (const auto& [window, title] : managedWindows())
        titles.push_back (title);
    return titles;
}

std::vector<std::pair<unsigned long, std::string>> Desktop::managedWindows() const
{
    std::vector<std::pair<unsigned long, std::string>> result;
    DisplayConnection c (displayName);
    if (c.display == nullptr)
        return result;

    const Atom clientList = XInternAtom (c.display, "_NET_CLIENT_LIST", True);
    if (chosen.manager == WindowManager::none)
    {
        // Nobody keeps a list: the mapped top-level windows that do not bypass a window manager.
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (c.display, DefaultRootWindow (c.display), &root, &parent, &children, &count) != 0)
            for (unsigned int i = 0; i < count; ++i)
            {
                XWindowAttributes attributes {};
                if (XGetWindowAttributes (c.display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                    && ! attributes.override_redirect)
                    result.emplace_back (children[i], windowTitle (c.display, children[i]));
            }
        if (children != nullptr)
            XFree (children);
        return result;
    }
    if (clientList == None)
        return result;

    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;

    if (XGetWindowProperty (c.display, DefaultRootWindow (c.display), clientList, 0, 1024, False, XA_WINDOW,
                            &type, &format, &count, &remaining, &data) == Success && data != nullptr && format == 32)
    {
        const auto* windows = reinterpret_cast<const unsigned long*> (data);
        for (unsigned long i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (c.display, windows[i], &attributes) != 0 && attributes.map_state == IsViewable)
                result.emplace_back (windows[i], windowTitle (c.display, windows[i]));
        }
    }

    if (data != nullptr)
        XFree (data);
    return result;
}

std::vector<juce::Rectangle<int>> Desktop::unmanagedWindows() const
{
    DisplayConnection c (displayName);
    if (c.display == nullptr)
        return {};

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<juce::Rectangle<int>> viewable;

    if (XQueryTree (c.display, DefaultRootWindow (c.display), &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            // Menus and tooltips bypass the window manager; anything else mapped at the top
            // is one of its frames.
            if (XGetWindowAttributes (c.display, children[i], &attributes) != 0
                && attributes.map_state == IsViewable && attributes.override_redirect
                && attributes.width > 1 && attributes.height > 1
                && std::find (desktopsOwnWindows.begin(), desktopsOwnWindows.end(), children[i]) == desktopsOwnWindows.end())
                viewable.emplace_back (attributes.x, attributes.y, attributes.width, attributes.height);
        }
    }

    if (children != nullptr)
        XFree (children);
    return viewable;
}

void Desktop::moveMouse (juce::Point<int> p) const
{
    // Not "mousemove --sync": that waits for a motion that never comes when the pointer is
    // already there. Ask where the pointer is instead.
    const auto x = std::to_string (p.x), y = std::to_string (p.y);
    runTool ({ "xdotool", "mousemove", x, y });
    const auto expected = "x:" + x + " y:" + y + " ";

    for (int i = 0; i < 50; ++i)
    {
        if (runTool ({ "xdotool", "getmouselocation" }).rfind (expected, 0) == 0)
            return;
        pause (10);
    }
}

void Desktop::click (juce::Point<int> p, int button) const
{
    // A person's click: the pointer arrives, rests, and the button goes down and up.
    // JUCE's menu bar misses a press that comes with the very event that moved the pointer.
    moveMouse (p);
    pause (150);
    runTool ({ "xdotool", "mousedown", std::to_string (button) });
    pause (80);
    runTool ({ "xdotool", "mouseup", std::to_string (button) });
}

void Desktop::drag (juce::Point<int> from, juce::Point<int> to, int steps) const
{
    moveMouse (from);
    pause (150);
    runTool ({ "xdotool", "mousedown", "1" });
    pause (50);
    for (int i = 1; i <= steps; ++i)
    {
        moveMouse (from + (to - from) * i / steps);
        pause (20);
    }
    pause (50);
    runTool ({ "xdotool", "mouseup", "1" });
}

void Desktop::wheel (juce::Point<int> p, int notches) const
{
    moveMouse (p);
    pause (150);
    const auto button = notches > 0 ? "4" : "5";
    for (int i = 0; i < std::abs (notches); ++i)
    {
        // No pause after the last notch: what follows at once may be worth watching.
        if (i > 0)
            pause (60);
        runTool ({ "xdotool", "click", button });
    }
}

void Desktop::key (const std::string& keyName) const
{
    runTool ({ "xdotool", "key", keyName });
}
} // namespace tarvik::e2e
