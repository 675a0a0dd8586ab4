#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "support/ChildProcess.h"

namespace tarvik::e2e
{
using test::ChildProcess;
using test::readFile;

/** The window managers a desktop can run (none: windows go straight to the X server). */
enum class WindowManager
{
    none,
    openbox,
    fluxbox,
    xfwm4,
    icewm,
    metacity
};

std::string nameOf (WindowManager manager);
std::optional<WindowManager> windowManagerNamed (const std::string& name);

/** How a desktop is made: its window manager, and the scale the toolkits read from XSettings. */
struct DesktopOptions
{
    WindowManager manager = WindowManager::openbox;
    int scale = 1;
};

/** A private X display with a window manager, as a user's desktop would have. */
class Desktop final
{
public:
    explicit Desktop (DesktopOptions options = {});
    ~Desktop();

    bool start();
    const std::string& display() const noexcept { return displayName; }
    const DesktopOptions& options() const noexcept { return chosen; }

    /** The environment every program on this desktop gets. */
    std::map<std::string, std::string> environment() const;

    /** The top-level window whose title is exactly the given text, if it is mapped. */
    std::optional<unsigned long> findWindow (const std::string& title) const;

    /** Client area of a window in screen coordinates (without the window manager's frame). */
    juce::Rectangle<int> clientBounds (unsigned long window) const;

    juce::Rectangle<int> screenBounds() const;

    /** Gives the screen another size (RandR), as a monitor changed while logged in would; the
        size lasts while this desktop does. False when the server refused it.
    */
    bool resizeScreen (int width, int height);

    /** Whether the first window is stacked above the second (their frames, under a window
        manager).
    */
    bool isAbove (unsigned long upper, unsigned long lower) const;

    /** The window manager's frame around a client window (all 0 when it sets none). */
    juce::BorderSize<int> frameExtents (unsigned long window) const;

    /** Titles of the mapped windows the window manager manages. */
    std::vector<std::string> managedWindowTitles() const;

    /** The mapped windows the window manager manages, with their titles; without a window
        manager, the mapped top-level windows that do not bypass one.
    */
    std::vector<std::pair<unsigned long, std::string>> managedWindows() const;

    /** Mapped top-level windows that bypass the window manager (open menus, for one), in
        stacking order from the bottom.
    */
    std::vector<juce::Rectangle<int>> unmanagedWindows() const;

    /** The whole screen as it is now. */
    juce::Image screenshot() const;

    /** Part of the screen as it is now; quick enough to catch short-lived states. */
    juce::Image screenshot (juce::Rectangle<int> area) const;

    // Real pointer and keyboard input, through the XTEST extension (xdotool).
    void moveMouse (juce::Point<int> screenPosition) const;
    void click (juce::Point<int> screenPosition, int button = 1) const;
    void drag (juce::Point<int> from, juce::Point<int> to, int steps = 10) const;
    void wheel (juce::Point<int> screenPosition, int notches) const;
    void key (const std::string& keyName) const;

    /** Runs an X tool on this display and returns its output. */
    std::string runTool (const std::vector<std::string>& argv) const;

private:
    bool startOnce();
    bool startSettings();
    bool startWindowManager();
    void endAll();

    DesktopOptions chosen;
    std::string displayName, settingsFolder;
    // Declared first, ended last: the window manager goes before its display.
    std::unique_ptr<test::VirtualDisplay> xvfb;
    std::unique_ptr<ChildProcess> settings, windowManager;
    // RandR forgets a mode once the client that made it is gone: the connection that sized the
    // screen is kept while the desktop lasts.
    std::shared_ptr<void> screenSizer;
    // The window manager's own windows that bypass it (fluxbox's toolbar, icewm's taskbar): no
    // program's menus.
    std::vector<unsigned long> desktopsOwnWindows;
};
} // namespace tarvik::e2e
