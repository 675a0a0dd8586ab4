// The real program on its own desktop, driven with the mouse as a person would, checked by
// what the screen shows and by what the simulated TARVIK ends up holding.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/PanelSession.h"
#include "support/Screen.h"
#include "support/Timing.h"
#include "resources/VYRBIN.h"

using namespace tarvik::e2e;

namespace
{
constexpr int faceWidth = 316;
constexpr int faceHeight = 405;
constexpr double faceAspect = 226.0 / 290.0;

void pause (int milliseconds) { std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds)); }

double number (const std::map<std::string, std::string>& state, const std::string& key)
{
    const auto found = state.find (key);
    return found == state.end() ? std::nan ("") : std::stod (found->second);
}

std::string describe (const std::map<std::string, std::string>& state)
{
    std::string text;
    for (const auto& [key, value] : state)
        text += key + "=" + value + " ";
    return text;
}

/** The settings file's value for a key, or nothing when the file is no valid settings file. */
std::optional<juce::String> storedValue (const std::string& settingsText, const juce::String& key)
{
    const auto xml = juce::XmlDocument::parse (juce::String (settingsText));
    if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
        return std::nullopt;
    if (auto* value = xml->getChildByAttribute ("name", key))
        return value->getStringAttribute ("val");
    return std::nullopt;
}

juce::String text (juce::Rectangle<int> r) { return r.toString(); }
} // namespace

//==============================================================================
class PanelE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto options = desktopOptions();
        session = std::make_unique<PanelSession> (::testing::UnitTest::GetInstance()->current_test_info()->name(), options);
        ASSERT_TRUE (session->startDesktop()) << "no Xvfb display with the window manager " << nameOf (options.manager)
                                              << " (scale " << options.scale << ") could be started";
    }

    /** The desktop a test runs on: openbox at scale 1 unless a fixture says otherwise. */
    virtual DesktopOptions desktopOptions() const { return {}; }

    int scale() const { return session->desktop().options().scale; }

    /** Where things are in a panel window with this client area: the strip is scaled too. */
    PanelGeometry geometryOf (juce::Rectangle<int> client) const { return { client, 24 * scale() }; }

    /** Asks the window to close as a person would: with its frame's close button. */
    virtual void askToClose() { session->desktop().click (titleBarButton (10)); }

    void TearDown() override
    {
        if (HasFailure() && session != nullptr)
            std::cout << "Screenshots and program output are kept in " << session->artifactsFolder() << "\n";
    }

    //==============================================================================
    /** Starts the program and waits until its window shows a painted face. */
    PanelGeometry start (const std::vector<std::string>& arguments = {}, bool attached = true)
    {
        session->launch (arguments, attached);
        const auto window = session->waitForMainWindow (20000);
        EXPECT_TRUE (window.has_value()) << "no window titled \"" << mainWindowTitle << "\" appeared";
        if (! window)
            return {};

        // Settled: the same bounds twice in a row, a painted face that no longer changes.
        juce::Rectangle<int> previous;
        EXPECT_TRUE (eventually ([&] {
            const auto bounds = session->panelBounds();
            const bool same = bounds == previous && bounds.getWidth() >= 200;
            previous = bounds;
            return same && waitUntilStill (bounds, 1000);
        }, 20000)) << "the window did not settle; last at " << text (previous);
        geometry = geometryOf (session->panelBounds());
        return geometry;
    }

    /** Starts with the interface absent, keeps the bare face for later comparisons, then
        attaches the interface and waits until the controls show.
    */
    PanelGeometry startThenAttach()
    {
        start ({}, false);
        bareFace = session->snapshot ("bare-face");
        EXPECT_EQ (session->sim().command ("attach"), "ok");
        waitForControls();
        return geometry;
    }

    /** Waits until the area stops changing and shows more than a plain colour. */
    bool waitUntilStill (juce::Rectangle<int> area, int timeoutMilliseconds = 15000)
    {
        // Still means unchanged for a while, not only between two looks: a look takes
        // milliseconds, less than a program under a sanitizer and load may take to paint.
        const auto stillFor = std::chrono::milliseconds (tarvik::test::scaled (100));
        auto unchangedSince = std::chrono::steady_clock::now();
        juce::Image previous;
        return eventually ([&] {
            const auto shot = session->desktop().screenshot();
            const auto now = std::chrono::steady_clock::now();
            if (! previous.isValid() || differingShare (previous, shot, area, 8) != 0.0)
                unchangedSince = now;
            previous = shot;
            const bool painted = shareOf (shot, area, isDark) > 0.02;
            return painted && now - unchangedSince >= stillFor
                && shareOf (shot, area, [] (juce::Colour c) { return c.getBrightness() < 0.04f; }) < 0.3;
        }, timeoutMilliseconds);
    }

    bool controlsShown (const juce::Image& shot) const
    {
        for (const auto& place : { places::labelIn1, places::labelIn2, places::labelOut1, places::labelOut2 })
            if (differingShare (shot, bareFace, geometry.slot (place)) < 0.05)
                return false;
        return true;
    }

    bool controlsHidden (const juce::Image& shot) const
    {
        return differingShare (shot, bareFace, geometry.face(), 30) < 0.002;
    }

    void waitForControls()
    {
        EXPECT_TRUE (eventually ([&] { return controlsShown (session->desktop().screenshot()); }, 10000))
            << "the controls did not show after the interface was attached";
        waitUntilStill (geometry.client, 5000);
    }

    /** The thumb centre of one fader, as the screen shows it. */
    std::optional<double> thumb (const juce::Image& shot, const FacePlace& group, bool right) const
    {
        return thumbCentre (shot, bareFace, geometry.fader (group, right));
    }

    /** Polls until the thumb shows the value (within 3 pixels). */
    bool thumbShows (const FacePlace& group, bool right, double decibels, int timeoutMilliseconds = 5000)
    {
        const auto expected = geometry.thumbCentreFor (group, decibels);
        return eventually ([&] {
            const auto found = thumb (session->desktop().screenshot(), group, right);
            return found && std::abs (*found - expected) <= 3.0;
        }, timeoutMilliseconds);
    }

    std::string thumbReport (const juce::Image& shot, const FacePlace& group, bool right, double decibels) const
    {
        const auto found = thumb (shot, group, right);
        return "thumb centre at " + (found ? std::to_string (*found) : std::string ("(none)"))
             + ", expected " + std::to_string (geometry.thumbCentreFor (group, decibels)) + " for " + std::to_string (decibels) + " dB";
    }

    /** The window's client bounds once they have stayed the same for a while (the program
        may still be bringing a resized window back to the face's aspect).
    */
    juce::Rectangle<int> settledBounds (int timeoutMilliseconds = 10000)
    {
        // The program corrects a window manager's resize a quarter second after the last
        // change, later under load: the same bounds for over a second count as settled.
        juce::Rectangle<int> previous;
        int sameReads = 0;
        eventually ([&] {
            pause (300);
            const auto bounds = session->panelBounds();
            sameReads = bounds == previous ? sameReads + 1 : 0;
            previous = bounds;
            return sameReads >= 4;
        }, timeoutMilliseconds);
        geometry = geometryOf (previous);
        waitUntilStill (previous, 3000);
        return previous;
    }

    /** Whether the face has the size the program fits it to: the height follows from the
        width, rounded, and the width is no more than the height allows.
    */
    static bool fittedFace (juce::Rectangle<int> face)
    {
        return face.getWidth() >= 226 && face.getWidth() <= 452 && face.getHeight() >= 290 && face.getHeight() <= 580
               && face.getHeight() == (int) std::lround (face.getWidth() / faceAspect)
               && face.getWidth() <= (int) std::lround (face.getHeight() * faceAspect);
    }

    /** The bounds once the program has fitted a resize from the frame. A window manager may
        stop a pixel off the aspect, and under a sanitizer and load the correction can come
        later than the window looks settled: wait for the fitted face, then for stillness.
    */
    juce::Rectangle<int> fittedBounds()
    {
        eventually ([&] {
            settledBounds (3000);
            return fittedFace (geometry.face());
        }, 45000);
        return settledBounds();
    }

    /** What is wrong with a maximised window as the screen shows it; empty when the face is at
        the largest size that fits, in its aspect, centred, and the rest painted lightgrey.
    */
    std::string maximisedFaceFault (const juce::Image& shot, juce::Rectangle<int> maximised) const
    {
        static const auto art = juce::ImageCache::getFromMemory (VYRBIN::temp_binary_data_10, VYRBIN::temp_binary_data_10Size);
        const auto isBackground = [] (juce::Colour c) { return colourDistance (c, juce::Colours::lightgrey) < 12; };
        const int faceRoomHeight = maximised.getHeight() - geometry.barHeight;
        int width = std::min (maximised.getWidth(), 452);
        int height = (int) std::lround (width / faceAspect);
        if (height > std::min (faceRoomHeight, 580))
        {
            height = std::min (faceRoomHeight, 580);
            width = (int) std::lround (height * faceAspect);
        }
        const auto content = maximised.withSizeKeepingCentre (width, height + geometry.barHeight);
        const PanelGeometry inside { content };
        const auto scaledArt = art.rescaled (width, height, juce::Graphics::highResamplingQuality);
        if (differingShare (shot.getClippedImage (inside.face()), scaledArt, scaledArt.getBounds(), 40) > 0.02)
            return "the maximised window " + text (maximised).toStdString() + " does not show the whole face at " + text (inside.face()).toStdString();
        for (const auto& margin : { maximised.withRight (content.getX()), maximised.withLeft (content.getRight()),
                                    maximised.withBottom (content.getY()), maximised.withTop (content.getBottom()) })
            if (! margin.isEmpty() && shareOf (shot, margin, isBackground) < 0.98)
                return "the area " + text (margin).toStdString() + " around the face in " + text (maximised).toStdString() + " is not painted";
        return {};
    }

    /** The maximised window shows the face as maximisedFaceFault() wants it. The window manager
        may take a while to settle on a size (openbox may apply the size hints to a maximised
        window after it was first given the whole screen).
    */
    void expectMaximisedFace()
    {
        std::string fault = "no look taken";
        EXPECT_TRUE (eventually ([&] {
            const auto maximised = settledBounds (3000);
            fault = maximisedFaceFault (session->desktop().screenshot(), maximised);
            return fault.empty();
        }, 30000)) << fault;
    }

    /** Maximises or restores the main window the window manager's own way (_NET_WM_STATE, as
        its button, a double-click or a pager would); true once its state says so.
    */
    bool setMaximisedByWindowManager (bool maximised)
    {
        const auto window = session->waitForMainWindow();
        if (! window)
            return false;
        session->desktop().runTool ({ "wmctrl", "-i", "-r", std::to_string (*window), "-b",
                                      std::string (maximised ? "add" : "remove") + ",maximized_vert,maximized_horz" });
        return eventually ([&] { return (windowState().find ("MAXIMIZED") != std::string::npos) == maximised; }, 10000);
    }

    /** A window's frame on the screen: its client area with the window manager's borders. */
    juce::Rectangle<int> frameOf (unsigned long window)
    {
        const auto frame = session->desktop().frameExtents (window);
        return frame.addedTo (session->desktop().clientBounds (window));
    }

    /** What keeps the main window from being whole on the screen (title bar and client); empty
        when nothing does.
    */
    std::string offScreenFault()
    {
        const auto window = session->waitForMainWindow();
        if (! window)
            return "no main window";
        const auto screen = session->desktop().screenBounds();
        const auto frame = frameOf (*window);
        if (screen.contains (frame))
            return {};
        return "the window's frame " + text (frame).toStdString() + " (client " + text (session->desktop().clientBounds (*window)).toStdString()
             + ") is not whole on the screen " + text (screen).toStdString();
    }

    /** Watches the main window for a while, as a person looking at a settled window would; returns
        the bounds it took meanwhile other than the first, and what the program printed.
    */
    std::string changesWhileWatched (int milliseconds)
    {
        const auto index = session->instanceCount() - 1;
        const auto printedBefore = session->stdoutOf (index).size() + session->stderrOf (index).size();
        const auto first = session->panelBounds();
        std::string changes;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (tarvik::test::scaled (milliseconds));
        while (std::chrono::steady_clock::now() < until)
        {
            const auto now = session->panelBounds();
            if (now != first && changes.find (text (now).toStdString()) == std::string::npos)
                changes += text (now).toStdString() + "; ";
            pause (40);
        }
        const auto printed = session->stdoutOf (index).size() + session->stderrOf (index).size() - printedBefore;
        if (printed > 0)
            changes += "the program printed " + std::to_string (printed) + " bytes";
        return changes;
    }

    /** The loopback dialog's client area once it has stopped moving and resizing. */
    juce::Rectangle<int> settledDialog()
    {
        juce::Rectangle<int> previous, bounds;
        EXPECT_TRUE (eventually ([&] {
            pause (300);
            const auto dialog = session->desktop().findWindow ("PatchWEAVE Loopback");
            bounds = dialog ? session->desktop().clientBounds (*dialog) : juce::Rectangle<int>();
            const bool same = ! bounds.isEmpty() && bounds == previous;
            previous = bounds;
            return same;
        }, 8000)) << "the loopback dialog did not settle";
        waitUntilStill (bounds, 3000);
        return bounds;
    }

    /** The client area of a window with this title as the window manager first shows it;
        empty when none shows within five seconds.
    */
    juce::Rectangle<int> firstShowing (const std::string& title)
    {
        juce::Rectangle<int> shown;
        eventually ([&] {
            if (const auto window = session->desktop().findWindow (title))
                shown = session->desktop().clientBounds (*window);
            return ! shown.isEmpty();
        }, 5000);
        return shown;
    }

    /** The bottom-right grip of the window manager's frame, where a person grabs to resize. */
    juce::Point<int> frameCorner()
    {
        const auto window = session->waitForMainWindow();
        const auto frame = window ? session->desktop().frameExtents (*window) : juce::BorderSize<int>();
        return { geometry.client.getRight() + frame.getRight() / 2, geometry.client.getBottom() + frame.getBottom() / 2 };
    }

    /** A point on the main window's title bar, this far left of the frame's right edge. */
    juce::Point<int> titleBarButton (int fromRight)
    {
        const auto window = session->waitForMainWindow();
        const auto frame = window ? session->desktop().frameExtents (*window) : juce::BorderSize<int>();
        const auto client = session->panelBounds();
        return { client.getRight() + frame.getRight() - fromRight, client.getY() - frame.getTop() / 2 };
    }

    /** The window manager's state atoms of the main window (_NET_WM_STATE). */
    std::string windowState()
    {
        const auto window = session->waitForMainWindow();
        return window ? session->desktop().runTool ({ "xprop", "-id", std::to_string (*window), "_NET_WM_STATE" }) : std::string();
    }

    /** Closes the running panel's window; it must end with success, the only one running. */
    void closePanel (const std::string& step)
    {
        const auto instances = session->runningPrograms();

        // The panel is the last instance still running: later launches (/default) hand over and end.
        auto index = session->instanceCount() - 1;
        while (index > 0 && ! session->instance (index).isRunning())
            --index;

        // A window manager starved by a busy machine may miss a click that came before it saw
        // the pointer there (as after a restore from maximised): click again then.
        bool ended = false;
        for (int attempt = 0; attempt < 3 && ! ended; ++attempt)
        {
            askToClose();
            ended = session->instance (index).waitForExit (attempt < 2 ? 8000 : 15000);
        }
        EXPECT_TRUE (ended) << step << ": the program did not end when its window was closed";
        EXPECT_EQ (session->instance (index).exitCode(), 0) << step;
        EXPECT_EQ (instances, 1) << step;
    }

    /** A settings file holding only this window position, as an earlier run would leave it. */
    void storeWindowPosition (const std::string& position)
    {
        const juce::File file (session->settingsFile());
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                           "  <VALUE name=\"WindowPosition\" val=\"" + position + "\"/>\n</PROPERTIES>\n"));
    }

    /** Whether a client area is the default window's, centred on the screen (below a title bar). */
    bool centredAtDefaultSize (juce::Rectangle<int> client) const
    {
        const auto screen = session->desktop().screenBounds();
        return client.getWidth() == faceWidth * scale() && client.getHeight() == (faceHeight + 24) * scale()
            && std::abs (client.getCentreX() - screen.getCentreX()) <= 2 && std::abs (client.getCentreY() - screen.getCentreY()) <= 24;
    }

    /** What is wrong with where the loopback dialog stands; empty when its frame touches the
        panel's frame without covering it, level with its top, on the side with more room (either
        when the two sides have about the same).
    */
    std::string loopbackPlacementFault (unsigned long dialog)
    {
        const auto panel = session->waitForMainWindow();
        if (! panel)
            return "no main window";
        const auto screen = session->desktop().screenBounds();
        const auto panelFrame = frameOf (*panel), dialogFrame = frameOf (dialog);
        const auto where = "the dialog's frame " + text (dialogFrame).toStdString() + ", the panel's " + text (panelFrame).toStdString();
        if (dialogFrame.intersects (panelFrame))
            return "covers the panel: " + where;
        const bool onRight = dialogFrame.getX() == panelFrame.getRight(), onLeft = dialogFrame.getRight() == panelFrame.getX();
        if (! onRight && ! onLeft)
            return "does not touch the panel: " + where;
        if (dialogFrame.getY() != panelFrame.getY())
            return "not level with the panel's top: " + where;
        const auto roomRight = screen.getRight() - panelFrame.getRight(), roomLeft = panelFrame.getX() - screen.getX();
        if (std::abs (roomRight - roomLeft) > 20 && onRight != (roomRight > roomLeft))
            return "on the side with less room: " + where;
        return {};
    }

    /** Closes the window with its close button, checks what was stored, starts again and
        returns where the window opened. The stored state names the client bounds it was closed at.
    */
    juce::Rectangle<int> closeAndRestart (juce::Rectangle<int> closedAt, const std::string& step)
    {
        closePanel (step);
        // Stored in the framework's logical pixels: the screen's divided by the desktop's scale.
        const auto stored = storedValue (session->settingsText(), "WindowPosition").value_or ("(missing)");
        const auto expected = juce::String (closedAt.getX() / scale()) + " " + juce::String (closedAt.getY() / scale()) + " "
                            + juce::String (closedAt.getWidth() / scale()) + " " + juce::String (closedAt.getHeight() / scale());
        EXPECT_TRUE (stored.startsWith (expected + " ") || stored == expected)
            << step << ": closed at " << text (closedAt) << ", stored \"" << stored.toStdString() << "\"";

        start();
        const auto opened = settledBounds();
        EXPECT_EQ (opened, closedAt) << step << ": closed at " << text (closedAt) << ", opened again at " << text (opened)
                                     << " (stored \"" << stored.toStdString() << "\")";
        return opened;
    }

    bool muteLit (const juce::Image& shot, const FacePlace& place) const
    {
        return shareOf (shot, geometry.slot (place), isRed) > 0.3;
    }

    /** Polls the device until the condition holds; returns the last state read. */
    std::map<std::string, std::string> deviceState (const std::function<bool (const std::map<std::string, std::string>&)>& condition,
                                                    int timeoutMilliseconds = 5000)
    {
        std::map<std::string, std::string> state;
        eventually ([&] {
            state = session->sim().state();
            return ! state.empty() && condition (state);
        }, timeoutMilliseconds);
        return state;
    }

    //==============================================================================
    // The in-window menu bar, used with the mouse.

    /** The centres of the menu names on the bar, found as runs of dark text. */
    std::vector<juce::Point<int>> menuTitles()
    {
        const auto shot = session->desktop().screenshot();
        const auto bar = geometry.bar().reduced (0, 4);
        std::vector<juce::Point<int>> centres;
        for (const auto& run : darkColumnRuns (shot, bar, 8))
            centres.emplace_back (run.getStart() + run.getLength() / 2, bar.getCentreY());
        return centres;
    }

    /** What is wrong with the menu strip as the screen shows it now; empty when each of the
        four names stands whole inside it. A name is measured by its ink: the four must stand to
        one another as the names do in the program's font at any size (a cut name falls short),
        and the last must end inside the strip.
    */
    std::string menuStripFault()
    {
        static const char* const names[] { "File", "Config", "PatchWEAVE", "Help" };
        static const auto inkAt100 = [] {
            // JUCE picks the same face here as in the program: the first of its list installed.
            std::vector<double> widths;
            for (const auto* name : names)
            {
                juce::Image image (juce::Image::RGB, 1000, 150, true);
                juce::Graphics g (image);
                g.fillAll (juce::Colours::white);
                g.setColour (juce::Colours::black);
                g.setFont (100.0f);
                g.drawText (name, image.getBounds(), juce::Justification::centredLeft, false);
                const auto runs = darkColumnRuns (image, image.getBounds(), 1000);
                widths.push_back (runs.empty() ? 0.0 : runs.front().getLength());
            }
            return widths;
        }();

        const auto bar = geometry.bar().reduced (0, 2);
        const auto runs = darkColumnRuns (session->desktop().screenshot(), bar, 6);
        if (runs.size() != 4)
            return "the strip " + text (bar).toStdString() + " shows " + std::to_string (runs.size()) + " words, not 4";

        // Scaled by the middle of the four ratios: a cut name only ever falls short.
        std::vector<double> ratios;
        for (size_t i = 0; i < 4; ++i)
            ratios.push_back (runs[i].getLength() / inkAt100[i]);
        std::sort (ratios.begin(), ratios.end());
        const auto scale = (ratios[1] + ratios[2]) / 2.0;

        std::string fault;
        for (size_t i = 0; i < 4; ++i)
        {
            const auto expected = scale * inkAt100[i];
            if (std::abs (runs[i].getLength() - expected) > 2.0 + 0.05 * expected)
                fault += std::string (names[i]) + " is " + std::to_string (runs[i].getLength()) + " pixels wide, not "
                       + std::to_string ((int) std::lround (expected)) + "; ";
        }
        if (runs.back().getEnd() > bar.getRight() - 3)
            fault += "the last name runs to the strip's right edge at " + std::to_string (bar.getRight()) + "; ";
        return fault;
    }

    /** Each name of the menu strip whole at the window's present width, and the last menu
        opening at its name.
    */
    void checkMenuStrip (const std::string& step)
    {
        SCOPED_TRACE (step + ", face " + std::to_string (geometry.face().getWidth()) + " wide");
        std::string fault = "not looked at";
        EXPECT_TRUE (eventually ([&] { return (fault = menuStripFault()).empty(); }, 5000)) << fault;

        const auto titles = menuTitles();
        ASSERT_EQ (titles.size(), 4u);
        const auto help = openMenu (3, step + "-help-menu");
        const auto helpInk = darkColumnRuns (session->desktop().screenshot(), geometry.bar().reduced (0, 2), 6);
        EXPECT_TRUE (helpInk.size() == 4 && help.getX() <= helpInk.back().getStart() && help.getX() >= helpInk.back().getStart() - 12)
            << "the Help menu opened at " << text (help) << ", its name at x " << (helpInk.size() == 4 ? helpInk.back().getStart() : -1);
        closeMenus();
    }

    /** Opens a menu of the bar; returns its window's area on the screen. */
    juce::Rectangle<int> openMenu (int index, const std::string& step, int clicks = 2)
    {
        // Right after a dialog goes, the strip may still be repainting.
        std::vector<juce::Point<int>> titles;
        EXPECT_TRUE (eventually ([&] { return (titles = menuTitles()).size() == 4; }, 5000))
            << "the menu bar should show File, Config, PatchWEAVE and Help, not " << titles.size() << " names";
        if ((int) titles.size() <= index)
            return {};

        // A program still busy (a sanitizer build, just after a window was resized) may not
        // take the first click; while no menu is open a second one is safe.
        juce::Rectangle<int> menu;
        bool opened = false;
        for (int attempt = 0; attempt < clicks && ! opened; ++attempt)
        {
            session->desktop().click (titles[(size_t) index]);
            opened = eventually ([&] {
                const auto open = session->desktop().unmanagedWindows();
                menu = open.empty() ? juce::Rectangle<int>() : open.back();
                return ! menu.isEmpty();
            }, 5000);
        }
        EXPECT_TRUE (opened) << "menu " << index << " did not open after " << clicks << " click(s)";
        waitUntilStill (menu, 3000);
        session->snapshot (step);
        return menu;
    }

    /** The text lines of an open menu, top to bottom. */
    std::vector<juce::Rectangle<int>> menuLines (juce::Rectangle<int> menu)
    {
        const auto shot = session->desktop().screenshot();
        std::vector<juce::Rectangle<int>> lines;
        for (const auto& rows : darkRowRuns (shot, menu.reduced (2), 5))
            lines.push_back (menu.reduced (2).withY (rows.getStart()).withHeight (rows.getLength()));
        return lines;
    }

    /** Rests the pointer on a menu item that opens a submenu; returns the submenu's area. */
    juce::Rectangle<int> openSubmenu (juce::Rectangle<int> item, const std::string& step)
    {
        session->desktop().moveMouse ({ item.getX() + item.getWidth() / 3, item.getCentreY() });
        juce::Rectangle<int> submenu;
        EXPECT_TRUE (eventually ([&] {
            const auto open = session->desktop().unmanagedWindows();
            submenu = open.size() >= 2 ? open.back() : juce::Rectangle<int>();
            return ! submenu.isEmpty();
        }, 5000)) << "the submenu did not open";
        waitUntilStill (submenu, 3000);
        session->snapshot (step);
        return submenu;
    }

    void pickMenuItem (juce::Rectangle<int> line)
    {
        // A slow program (a sanitizer build under load) may not have seen the pointer arrive
        // over the item when the click comes; while the menu is still open the click went
        // nowhere, so clicking the same item again is safe.
        bool closed = false;
        for (int attempt = 0; attempt < 3 && ! closed; ++attempt)
        {
            session->desktop().click ({ line.getX() + line.getWidth() / 3, line.getCentreY() });
            closed = eventually ([&] { return session->desktop().unmanagedWindows().empty(); }, 2500);
        }
        EXPECT_TRUE (closed) << "the menu stayed open after an item was picked";
    }

    void closeMenus()
    {
        session->desktop().key ("Escape");
        if (! eventually ([&] { return session->desktop().unmanagedWindows().empty(); }, 2000))
        {
            session->desktop().key ("Escape");
            eventually ([&] { return session->desktop().unmanagedWindows().empty(); }, 2000);
        }
    }

    /** Picks Config > Sample rate > the item at the index (0 = 44100 ... 5 = 192000). */
    void pickRate (int index)
    {
        const auto config = openMenu (1, "config-menu");
        const auto items = menuLines (config);
        ASSERT_EQ (items.size(), 2u) << "Config should hold Factory Defaults and Sample rate";
        const auto rates = openSubmenu (items[1], "sample-rate-menu");
        const auto lines = menuLines (rates);
        ASSERT_EQ (lines.size(), 6u) << "the rate menu should list six rates";
        session->desktop().moveMouse ({ rates.getX() + rates.getWidth() / 3, lines[(size_t) index].getCentreY() });
        pause (200);
        pickMenuItem (lines[(size_t) index]);
    }

    std::unique_ptr<PanelSession> session;
    PanelGeometry geometry;
    juce::Image bareFace;
};

//==============================================================================
TEST_F (PanelE2E, StartsBareWithoutInterfaceAndShowsDeviceValuesOnAttach)
{
    start ({}, false);
    bareFace = session->snapshot ("started-without-interface");

    EXPECT_EQ (geometry.client.getWidth(), faceWidth);
    EXPECT_EQ (geometry.client.getHeight(), faceHeight + geometry.barHeight);

    // Only the panel's window is up: no dialog and no menu.
    std::vector<std::string> titles;
    EXPECT_TRUE (eventually ([&] {
        titles = session->desktop().managedWindowTitles();
        return titles == std::vector<std::string> { mainWindowTitle };
    }, 5000)) << "windows on the screen: " << titles.size();
    EXPECT_TRUE (session->desktop().unmanagedWindows().empty());

    // The face without controls is the artwork alone: compare with the artwork itself.
    const auto art = juce::ImageCache::getFromMemory (VYRBIN::temp_binary_data_10, VYRBIN::temp_binary_data_10Size)
                         .rescaled (geometry.face().getWidth(), geometry.face().getHeight(), juce::Graphics::highResamplingQuality);
    const auto face = bareFace.getClippedImage (geometry.face());
    EXPECT_LT (differingShare (face, art, art.getBounds(), 40), 0.01) << "the face without the interface is not the bare artwork";
    for (const auto& place : { places::muteIn, places::muteOut })
        EXPECT_FALSE (muteLit (bareFace, place));
    for (const auto& place : { places::labelIn1, places::labelIn2, places::labelOut1, places::labelOut2 })
        EXPECT_LT (shareOf (bareFace, geometry.slot (place).reduced (4), [] (juce::Colour c) { return c.getBrightness() > 0.8f; }), 0.01)
            << "a readout slot shows text before the interface is there: " << text (geometry.slot (place));
    const auto device = session->sim().state();
    EXPECT_EQ (number (device, "attached"), 0.0) << describe (device);

    ASSERT_EQ (session->sim().command ("attach"), "ok");
    const auto attachedAt = std::chrono::steady_clock::now();
    EXPECT_TRUE (eventually ([&] { return controlsShown (session->desktop().screenshot()); }, 10000))
        << "the controls did not show after the interface was attached";
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - attachedAt);
    RecordProperty ("controls_shown_after_ms", (int) latency.count());
    waitUntilStill (geometry.client, 5000);
    const auto shot = session->snapshot ("attached");

    const auto state = session->sim().state();
    ASSERT_EQ (number (state, "attached"), 1.0) << describe (state);

    // Every thumb sits where the device's volume puts it, and no mute is lit.
    const std::pair<FacePlace, bool> faders[] { { places::inGroup, false }, { places::inGroup, true },
                                                { places::outGroup, false }, { places::outGroup, true } };
    const char* keys[] { "in.vol1", "in.vol2", "out.vol1", "out.vol2" };
    for (size_t i = 0; i < 4; ++i)
    {
        const auto value = number (state, keys[i]);
        const auto found = thumb (shot, faders[i].first, faders[i].second);
        ASSERT_TRUE (found.has_value()) << keys[i] << ": no thumb drawn";
        EXPECT_NEAR (*found, geometry.thumbCentreFor (faders[i].first, value), 3.0) << keys[i] << " = " << value;
    }
    EXPECT_EQ (muteLit (shot, places::muteIn), number (state, "in.mute1") != 0.0);
    EXPECT_EQ (muteLit (shot, places::muteOut), number (state, "out.mute1") != 0.0);
}

TEST_F (PanelE2E, MouseDragAndWheelMoveTheDeviceVolumes)
{
    startThenAttach();
    auto before = session->snapshot ("attached");

    // Drag the input 1 thumb 50 pixels down: a full range per 250 pixels makes that -12 dB.
    const auto fader = geometry.fader (places::inGroup, false);
    const auto thumbY = thumb (before, places::inGroup, false);
    ASSERT_TRUE (thumbY.has_value());
    const juce::Point<int> from { fader.getCentreX(), (int) std::lround (*thumbY) };
    session->desktop().drag (from, from.translated (0, 50));

    auto state = deviceState ([] (auto& s) { return number (s, "in.vol1") < -5.0; });
    const auto in1 = number (state, "in.vol1");
    EXPECT_NEAR (in1, -12.0, 1.0) << describe (state);
    EXPECT_EQ (number (state, "in.vol2"), 0.0) << "input 2 moved with input 1: " << describe (state);

    EXPECT_TRUE (thumbShows (places::inGroup, false, in1)) << thumbReport (session->desktop().screenshot(), places::inGroup, false, in1);
    auto dragged = session->snapshot ("input-1-dragged");
    EXPECT_GT (differingShare (before, dragged, geometry.slot (places::labelIn1)), 0.02) << "the input 1 readout did not change";
    EXPECT_LT (differingShare (before, dragged, geometry.slot (places::labelIn2)), 0.01) << "the input 2 readout changed";

    // Give the outputs two different values, then wheel down over the strip between them.
    ASSERT_EQ (session->sim().command ("set vold outp 1 -10"), "ok");
    ASSERT_EQ (session->sim().command ("set vold outp 2 -20"), "ok");
    ASSERT_TRUE (thumbShows (places::outGroup, false, -10.0) && thumbShows (places::outGroup, true, -20.0))
        << "the panel did not follow the output volumes set by another program";
    session->snapshot ("outputs-apart");

    const auto strip = geometry.strip (places::outGroup);
    session->desktop().wheel ({ strip.getCentreX(), strip.getCentreY() }, -3);

    state = deviceState ([] (auto& s) { return number (s, "out.vol1") < -10.0 && number (s, "out.vol2") < -20.0; });
    session->snapshot ("outputs-wheeled");
    const auto step1 = -10.0 - number (state, "out.vol1");
    const auto step2 = -20.0 - number (state, "out.vol2");
    EXPECT_GT (step1, 0.0) << describe (state);
    EXPECT_DOUBLE_EQ (step1, step2) << "each output should step by the same amount from its own value: " << describe (state);

    // The pair shows the lower value only until the device's report comes back; from then on
    // each thumb shows its own channel again.
    const auto out1 = number (state, "out.vol1"), out2 = number (state, "out.vol2");
    EXPECT_TRUE (thumbShows (places::outGroup, false, out1)) << thumbReport (session->desktop().screenshot(), places::outGroup, false, out1);
    EXPECT_TRUE (thumbShows (places::outGroup, true, out2)) << thumbReport (session->desktop().screenshot(), places::outGroup, true, out2);
}

TEST_F (PanelE2E, OutputMuteButtonMutesAndAFaderMoveUnmutes)
{
    startThenAttach();
    ASSERT_FALSE (muteLit (session->snapshot ("attached"), places::muteOut));

    session->desktop().click (geometry.slot (places::muteOut).getCentre());
    auto state = deviceState ([] (auto& s) { return number (s, "out.mute1") == 1.0 && number (s, "out.mute2") == 1.0; });
    EXPECT_EQ (number (state, "out.mute1"), 1.0) << describe (state);
    EXPECT_EQ (number (state, "out.mute2"), 1.0) << describe (state);
    EXPECT_EQ (number (state, "in.mute1") + number (state, "in.mute2"), 0.0) << "the inputs were muted too: " << describe (state);
    EXPECT_TRUE (eventually ([&] { return muteLit (session->desktop().screenshot(), places::muteOut); }))
        << "the output mute button is not lit";
    EXPECT_FALSE (muteLit (session->snapshot ("output-muted"), places::muteIn));

    // A move of an output fader takes the mute off; the button follows the device.
    const auto thumbY = thumb (session->desktop().screenshot(), places::outGroup, true);
    ASSERT_TRUE (thumbY.has_value());
    const juce::Point<int> from { geometry.fader (places::outGroup, true).getCentreX(), (int) std::lround (*thumbY) };
    session->desktop().drag (from, from.translated (0, 25));

    state = deviceState ([] (auto& s) { return number (s, "out.mute1") == 0.0 && number (s, "out.mute2") == 0.0; });
    EXPECT_EQ (number (state, "out.mute1") + number (state, "out.mute2"), 0.0) << describe (state);
    EXPECT_LT (number (state, "out.vol2"), 0.0) << describe (state);
    EXPECT_TRUE (eventually ([&] { return ! muteLit (session->desktop().screenshot(), places::muteOut); }))
        << "the output mute button stayed lit after the device was unmuted";
    session->snapshot ("output-unmuted-by-fader");
}

TEST_F (PanelE2E, PanelFollowsChangesMadeByAnotherProgram)
{
    startThenAttach();
    session->snapshot ("attached");

    ASSERT_EQ (session->sim().command ("set vold inpt 2 -60"), "ok");
    ASSERT_TRUE (thumbShows (places::inGroup, true, -60.0)) << thumbReport (session->desktop().screenshot(), places::inGroup, true, -60.0);

    const auto changedAt = std::chrono::steady_clock::now();
    ASSERT_EQ (session->sim().command ("set vold inpt 2 -30"), "ok");
    ASSERT_EQ (session->sim().command ("set mute inpt 1 1"), "ok");

    EXPECT_TRUE (thumbShows (places::inGroup, true, -30.0)) << thumbReport (session->desktop().screenshot(), places::inGroup, true, -30.0);
    EXPECT_TRUE (eventually ([&] { return muteLit (session->desktop().screenshot(), places::muteIn); }))
        << "the input mute button did not light when another program muted input 1";
    RecordProperty ("panel_followed_after_ms",
                    (int) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - changedAt).count());
    const auto shot = session->snapshot ("followed-other-program");
    EXPECT_FALSE (muteLit (shot, places::muteOut));
    EXPECT_NEAR (*thumb (shot, places::inGroup, false), geometry.thumbCentreFor (places::inGroup, 0.0), 3.0) << "input 1's thumb moved";

    ASSERT_EQ (session->sim().command ("set mute inpt 1 0"), "ok");
    EXPECT_TRUE (eventually ([&] { return ! muteLit (session->desktop().screenshot(), places::muteIn); }))
        << "the input mute button stayed lit after another program unmuted the inputs";
    session->snapshot ("unmuted-by-other-program");
}

TEST_F (PanelE2E, SampleRatePickedFromConfigMenuAndTickedOnReopening)
{
    startThenAttach();
    auto state = session->sim().state();
    ASSERT_EQ (number (state, "in.rate"), 48000.0) << describe (state);

    pickRate (3);
    state = deviceState ([] (auto& s) { return number (s, "in.rate") == 96000.0 && number (s, "out.rate") == 96000.0; });
    EXPECT_EQ (number (state, "in.rate"), 96000.0) << describe (state);
    EXPECT_EQ (number (state, "out.rate"), 96000.0) << describe (state);
    session->snapshot ("rate-picked");

    // Reopened, the menu ticks the rate the device runs at: the one line that starts further left.
    const auto config = openMenu (1, "config-reopened");
    const auto items = menuLines (config);
    ASSERT_EQ (items.size(), 2u);
    const auto rates = openSubmenu (items[1], "rates-reopened");
    const auto lines = menuLines (rates);
    ASSERT_EQ (lines.size(), 6u);

    const auto shot = session->desktop().screenshot();
    std::vector<int> starts;
    for (const auto& line : lines)
        starts.push_back (leftmostDark (shot, line));
    const auto textStart = *std::max_element (starts.begin(), starts.end());
    std::vector<int> ticked;
    for (size_t i = 0; i < starts.size(); ++i)
        if (starts[i] < textStart - 3)
            ticked.push_back ((int) i);
    EXPECT_EQ (ticked, std::vector<int> { 3 }) << "the tick should stand before \"96000  Hz\", the fourth rate";
    closeMenus();
}

TEST_F (PanelE2E, LoopbackDialogSwitchesTheDeviceAndIsRemembered)
{
    startThenAttach();
    const auto patchweave = openMenu (2, "patchweave-menu");
    const auto items = menuLines (patchweave);
    ASSERT_EQ (items.size(), 2u) << "PatchWEAVE should hold Loopback and Reset";
    pickMenuItem (items[0]);

    // Where the window manager first shows it is where it stays.
    const auto firstShown = firstShowing ("PatchWEAVE Loopback");
    ASSERT_FALSE (firstShown.isEmpty()) << "the loopback dialog did not appear";
    const auto area = settledDialog();
    session->snapshot ("loopback-dialog");
    EXPECT_EQ (firstShown.getPosition(), area.getPosition()) << "first shown at " << text (firstShown) << ", then at " << text (area);
    EXPECT_EQ (area.getWidth(), 314) << text (area);
    EXPECT_EQ (area.getHeight(), 322) << text (area);

    // Beside the panel, frame to frame, on the side with more room, level with its top.
    const auto dialogWindow = session->desktop().findWindow ("PatchWEAVE Loopback");
    ASSERT_TRUE (dialogWindow.has_value());
    EXPECT_EQ (loopbackPlacementFault (*dialogWindow), "");

    // At the first opening the stored state (off) is sent again.
    auto state = deviceState ([] (auto& s) { return number (s, "loopback") == 0.0; });
    EXPECT_EQ (number (state, "loopback"), 0.0) << describe (state);

    const auto anchorArea = [&] (float fx, float fy) {
        return juce::Rectangle<int> (10, 10).withCentre ({ area.getX() + (int) (fx * (float) area.getWidth()),
                                                          area.getY() + (int) (fy * (float) area.getHeight()) });
    };
    const auto onCurve = anchorArea (0.312102f, 0.301242f);
    const auto offCurve = anchorArea (0.312102f, 0.636646f);
    auto shot = session->desktop().screenshot();
    EXPECT_GT (shareOf (shot, offCurve, isGreen), 0.3) << "no green curve from the off routing";
    EXPECT_LT (shareOf (shot, onCurve, isGreen), 0.05) << "a curve of the on routing is drawn while off";

    const juce::Rectangle<int> onButton (area.getX() + (int) (0.0414013f * (float) area.getWidth()),
                                         area.getY() + (int) (0.298137f * (float) area.getHeight()),
                                         (int) (0.146497f * (float) area.getWidth()),
                                         (int) (0.142857f * (float) area.getHeight()));
    session->desktop().click (onButton.getCentre());

    state = deviceState ([] (auto& s) { return number (s, "loopback") == 1.0; });
    EXPECT_EQ (number (state, "loopback"), 1.0) << describe (state);
    EXPECT_TRUE (eventually ([&] { return shareOf (session->desktop().screenshot(), onCurve, isGreen) > 0.3; }))
        << "the on routing's curves are not drawn";
    shot = session->snapshot ("loopback-on");
    EXPECT_LT (shareOf (shot, offCurve, isGreen), 0.05) << "the off routing's curves are still drawn";

    // Dragged in by its corner the dialog keeps 157:161 at every step, and stops at 157 x 161.
    const auto dialog = session->desktop().findWindow ("PatchWEAVE Loopback");
    ASSERT_TRUE (dialog.has_value()) << "the loopback dialog went away";
    const auto dialogFrame = session->desktop().frameExtents (*dialog);
    const juce::Point<int> grip { area.getRight() + dialogFrame.getRight() / 2, area.getBottom() + dialogFrame.getBottom() / 2 };
    session->desktop().moveMouse (grip);
    session->desktop().runTool ({ "xdotool", "mousedown", "1" });
    for (int step = 1; step <= 8; ++step)
    {
        session->desktop().moveMouse (grip - juce::Point<int> (step * 25, step * 10));
        // The dialog brings a size the window manager gave it back to its aspect; on a busy
        // machine that comes later than any fixed pause, so wait for it.
        juce::Rectangle<int> during;
        EXPECT_TRUE (eventually ([&] {
            during = session->desktop().clientBounds (*dialog);
            return std::abs (during.getWidth() * 161 - during.getHeight() * 157) <= 161;
        })) << "step " << step << ": " << text (during);
    }
    session->desktop().runTool ({ "xdotool", "mouseup", "1" });
    const auto dragged = settledDialog();
    session->snapshot ("loopback-dragged-in");
    EXPECT_EQ (dragged.getWidth(), 157) << text (dragged);
    EXPECT_EQ (dragged.getHeight(), 161) << text (dragged);

    // Dragged out by its corner, off the aspect as the window manager takes the drag: once the
    // frame is let go the dialog is brought back to 157:161, its top-left corner where it was.
    const juce::Point<int> outGrip { dragged.getRight() + dialogFrame.getRight() / 2, dragged.getBottom() + dialogFrame.getBottom() / 2 };
    session->desktop().drag (outGrip, outGrip + juce::Point<int> (100, 30), 10);
    juce::Rectangle<int> grown;
    EXPECT_TRUE (eventually ([&] {
        grown = settledDialog();
        return grown.getWidth() > 157 && std::abs (grown.getWidth() * 161 - grown.getHeight() * 157) <= 161;
    }, 20000)) << "dragged out by (+100, +30) from " << text (dragged) << ", the dialog stayed at " << text (grown);
    session->snapshot ("loopback-dragged-out");
    EXPECT_EQ (grown.getPosition(), dragged.getPosition()) << text (grown);

    // Escape hides the dialog and hands the keyboard back to the panel.
    session->desktop().key ("Escape");
    EXPECT_TRUE (eventually ([&] { return ! session->desktop().findWindow ("PatchWEAVE Loopback").has_value(); }, 10000))
        << "Escape did not hide the loopback dialog";

    // Quit through File > Close; the settings file then holds the state.
    const auto file = openMenu (0, "file-menu");
    const auto fileItems = menuLines (file);
    ASSERT_EQ (fileItems.size(), 3u) << "File should hold Always on top, macOS Audio Settings and Close";
    pickMenuItem (fileItems[2]);
    ASSERT_TRUE (session->instance (0).waitForExit (15000)) << "the program did not end after File > Close";
    EXPECT_EQ (storedValue (session->settingsText(), "loopback").value_or ("(missing)"), "1") << session->settingsText();
}

TEST_F (PanelE2E, FactoryDefaultsResetDeviceAndRecentreWindow)
{
    startThenAttach();

    // Away from the defaults: volumes, a mute, the rate, the loopback, and the window moved.
    for (const auto* command : { "set vold inpt 1 -20", "set vold outp 2 -35.5", "set mute outp 1 1", "set nsrt outp 96000" })
        ASSERT_EQ (session->sim().command (command), "ok") << command;
    const auto patchweave = openMenu (2, "patchweave-menu");
    pickMenuItem (menuLines (patchweave).at (0));
    std::optional<unsigned long> dialog;
    ASSERT_TRUE (eventually ([&] { return (dialog = session->desktop().findWindow ("PatchWEAVE Loopback")).has_value(); }, 5000));
    const auto area = settledDialog();
    session->desktop().click ({ area.getX() + (int) (0.114f * (float) area.getWidth()), area.getY() + (int) (0.37f * (float) area.getHeight()) });
    auto state = deviceState ([] (auto& s) { return number (s, "loopback") == 1.0 && number (s, "in.rate") == 96000.0; });
    ASSERT_EQ (number (state, "loopback"), 1.0) << describe (state);

    const auto title = juce::Point<int> (geometry.client.getCentreX(), geometry.client.getY() - 10);
    session->desktop().drag (title, title.translated (-400, -150));
    ASSERT_TRUE (eventually ([&] { return session->panelBounds().getX() < geometry.client.getX() - 300; }))
        << "the window could not be moved by its title bar";
    geometry = { session->panelBounds() };
    waitUntilStill (geometry.client, 5000);
    session->snapshot ("moved-and-changed");

    const auto config = openMenu (1, "config-menu");
    pickMenuItem (menuLines (config).at (0));

    state = deviceState ([] (auto& s) {
        return number (s, "in.vol1") == 0.0 && number (s, "out.vol2") == 0.0 && number (s, "out.mute1") == 0.0
            && number (s, "in.rate") == 48000.0 && number (s, "loopback") == 0.0;
    });
    for (const auto* key : { "in.vol1", "in.vol2", "out.vol1", "out.vol2", "in.mute1", "in.mute2", "out.mute1", "out.mute2", "loopback" })
        EXPECT_EQ (number (state, key), 0.0) << key << ": " << describe (state);
    EXPECT_EQ (number (state, "in.rate"), 48000.0) << describe (state);
    EXPECT_EQ (number (state, "out.rate"), 48000.0) << describe (state);

    // 316 wide, centred on the screen.
    const auto screen = session->desktop().screenBounds();
    juce::Rectangle<int> client;
    EXPECT_TRUE (eventually ([&] {
        client = session->panelBounds();
        return client.getWidth() == faceWidth && std::abs (client.getCentreX() - screen.getCentreX()) <= 2;
    })) << "window client " << text (client) << " is not 316 wide and centred on " << text (screen);
    EXPECT_NEAR (client.getCentreY(), screen.getCentreY(), 12) << text (client);
    EXPECT_NEAR ((double) client.getWidth() / (client.getHeight() - geometry.barHeight), faceAspect, 0.01) << text (client);
    session->snapshot ("factory-defaults");
}

TEST_F (PanelE2E, DetachHidesControlsAndAttachBringsThemBack)
{
    startThenAttach();
    ASSERT_EQ (session->sim().command ("set vold outp 1 -42"), "ok");
    ASSERT_TRUE (thumbShows (places::outGroup, false, -42.0));
    session->snapshot ("attached");

    ASSERT_EQ (session->sim().command ("detach"), "ok");
    EXPECT_TRUE (eventually ([&] { return controlsHidden (session->desktop().screenshot()); }, 5000))
        << "the controls are still drawn after the interface went away";
    session->snapshot ("detached");

    ASSERT_EQ (session->sim().command ("attach"), "ok");
    EXPECT_TRUE (eventually ([&] { return controlsShown (session->desktop().screenshot()); }, 10000))
        << "the controls did not come back";
    const auto state = deviceState ([] (auto& s) { return number (s, "attached") == 1.0; });

    // The panel shows what the device holds now, not what it showed before.
    const char* keys[] { "in.vol1", "in.vol2", "out.vol1", "out.vol2" };
    const std::pair<FacePlace, bool> faders[] { { places::inGroup, false }, { places::inGroup, true },
                                                { places::outGroup, false }, { places::outGroup, true } };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE (thumbShows (faders[i].first, faders[i].second, number (state, keys[i])))
            << keys[i] << ": " << thumbReport (session->desktop().screenshot(), faders[i].first, faders[i].second, number (state, keys[i]));
    session->snapshot ("reattached");
}

TEST_F (PanelE2E, ResizingFromTheCornerKeepsTheFaceAspectTheControlsOnTheirSlotsAndTheMenuNamesWhole)
{
    startThenAttach();
    const auto original = session->snapshot ("attached");
    const auto originalFace = original.getClippedImage (geometry.face());

    const auto checkFace = [&] (const std::string& step) {
        fittedBounds();
        const auto shot = session->snapshot (step);
        const auto face = geometry.face();

        EXPECT_GE (face.getWidth(), 226) << text (face);
        EXPECT_LE (face.getWidth(), 452) << text (face);
        EXPECT_GE (face.getHeight(), 290) << text (face);
        EXPECT_LE (face.getHeight(), 580) << text (face);
        EXPECT_TRUE (fittedFace (face)) << text (face);

        // Scaled back to the first size, the face looks the same: every control on its slot.
        const auto scaled = shot.getClippedImage (face).rescaled (faceWidth, faceHeight, juce::Graphics::highResamplingQuality);
        const PanelGeometry first { originalFace.getBounds().withTrimmedTop (-geometry.barHeight) };
        for (const auto& place : { places::muteIn, places::muteOut, places::inGroup, places::outGroup,
                                   places::labelIn1, places::labelIn2, places::labelOut1, places::labelOut2 })
        {
            const auto slot = first.slot (place);
            EXPECT_LT (differingShare (scaled, originalFace, slot, 80), 0.25)
                << step << ": the control at " << text (slot) << " of the face is not where it was";
        }
        return face;
    };

    const auto corner = [&] { return frameCorner(); };
    checkMenuStrip ("default");

    session->desktop().drag (corner(), corner() + juce::Point<int> (60, 60), 12);
    ASSERT_TRUE (eventually ([&] { return session->panelBounds().getWidth() > faceWidth; }))
        << "the window did not grow when its corner was dragged out";
    const auto grown = checkFace ("grown");

    // Far out, the window manager stops the client exactly at the largest face; it is stored
    // and restored as it was.
    session->desktop().drag (corner(), corner() + juce::Point<int> (400, 400), 10);
    eventually ([&] { return session->panelBounds().getWidth() > grown.getWidth(); });
    const auto largest = checkFace ("largest");
    EXPECT_EQ (largest.getWidth(), 452) << text (largest);
    EXPECT_EQ (largest.getHeight(), 580) << text (largest);
    checkMenuStrip ("largest");
    closeAndRestart (geometry.client, "largest restored");

    session->desktop().drag (corner(), corner() - juce::Point<int> (400, 400), 10);
    eventually ([&] { return session->panelBounds().getWidth() < faceWidth; });
    const auto smallest = checkFace ("smallest");
    EXPECT_EQ (smallest.getWidth(), 226) << text (smallest);
    EXPECT_EQ (smallest.getHeight(), 290) << text (smallest);
    checkMenuStrip ("smallest");
    closeAndRestart (geometry.client, "smallest restored");
}

TEST_F (PanelE2E, ClosingStoresThePositionAndTheNextStartOpensThere)
{
    start();

    // Move the window by its title bar and make it larger from its corner.
    const auto title = juce::Point<int> (geometry.client.getCentreX(), geometry.client.getY() - 10);
    session->desktop().drag (title, title.translated (-300, -120));
    ASSERT_TRUE (eventually ([&] { return session->panelBounds().getX() < geometry.client.getX() - 200; }));
    settledBounds();
    const auto corner = frameCorner();
    session->desktop().drag (corner, corner + juce::Point<int> (50, 50), 10);
    ASSERT_TRUE (eventually ([&] { return session->panelBounds().getWidth() > faceWidth; }));
    const auto before = fittedBounds();
    EXPECT_TRUE (fittedFace (geometry.face())) << text (before);
    session->snapshot ("moved-and-resized");

    // Closed with the close button and started again, many times over: the window opens where it
    // was closed each time, and what is stored does not creep.
    const int restarts = tarvik::test::soakCount (20, 4);
    for (int round = 1; round <= restarts && ! HasFailure(); ++round)
        closeAndRestart (before, "restart " + std::to_string (round));
    session->snapshot ("restarted");
}

TEST_F (PanelE2E, MaximiseShowsTheWholeFaceInAspectAndTheBoundsFromBeforeAreStored)
{
    start ({}, false);

    // Away from where and how large a first start puts it.
    const auto title = juce::Point<int> (geometry.client.getCentreX(), geometry.client.getY() - 10);
    session->desktop().drag (title, title.translated (-250, -100));
    ASSERT_TRUE (eventually ([&] { return session->panelBounds().getX() < geometry.client.getX() - 150; }));
    settledBounds();
    const auto grip = frameCorner();
    session->desktop().drag (grip, grip + juce::Point<int> (40, 40), 10);
    ASSERT_TRUE (eventually ([&] { return session->panelBounds().getWidth() > faceWidth; }));
    const auto before = fittedBounds();
    bareFace = session->snapshot ("started");

    // The maximise button stands left of the close button. A window manager starved by a busy
    // machine may miss a click that came before the pointer was seen there: click again then.
    const auto toggleMaximised = [&] (bool maximised) {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            session->desktop().click (titleBarButton (27));
            if (eventually ([&] { return (windowState().find ("MAXIMIZED") != std::string::npos) == maximised; }, 15000))
                return true;
        }
        return false;
    };
    ASSERT_TRUE (toggleMaximised (true)) << "the window was not maximised: " << windowState();
    expectMaximisedFace();
    session->snapshot ("maximised");

    // The same button restores the window where it was, and that is what is stored.
    ASSERT_TRUE (toggleMaximised (false)) << "the window was not restored: " << windowState();
    const auto restored = settledBounds();
    session->snapshot ("restored");
    EXPECT_EQ (restored, before);
    EXPECT_NEAR ((double) geometry.face().getWidth() / geometry.face().getHeight(), faceAspect, 0.01) << text (restored);
    closeAndRestart (restored, "after maximise");

    // Closed while maximised, or ended by a signal then: what is stored is where the window was
    // before, and the next start opens there.
    ASSERT_TRUE (toggleMaximised (true)) << "the window was not maximised again: " << windowState();
    settledBounds (3000);
    session->snapshot ("maximised-to-close");
    closeAndRestart (before, "closed maximised");

    ASSERT_TRUE (toggleMaximised (true)) << "the window was not maximised again: " << windowState();
    settledBounds (3000);
    auto& panel = session->instance (session->instanceCount() - 1);
    ASSERT_EQ (::kill (panel.pid(), SIGTERM), 0);
    ASSERT_TRUE (panel.waitForExit (15000)) << "the maximised panel did not end on SIGTERM";
    const auto stored = storedValue (session->settingsText(), "WindowPosition").value_or ("(missing)");
    EXPECT_TRUE (stored.startsWith (before.toString() + " ")) << "before maximising at " << text (before) << ", stored \"" << stored << "\"";
}

TEST_F (PanelE2E, AlwaysOnTopChangesOnlyTheAboveStateAndLeavesTheWindowInPlace)
{
    start();
    const auto window = session->waitForMainWindow();
    ASSERT_TRUE (window.has_value());
    const auto before = geometry.client;
    EXPECT_EQ (windowState().find ("_NET_WM_STATE_ABOVE"), std::string::npos) << windowState();

    for (const bool above : { true, false })
    {
        const auto file = openMenu (0, above ? "file-menu" : "file-menu-again");
        const auto items = menuLines (file);
        ASSERT_EQ (items.size(), 3u) << "File should hold Always on top, macOS Audio Settings and Close";
        pickMenuItem (items[0]);

        EXPECT_TRUE (eventually ([&] { return (windowState().find ("_NET_WM_STATE_ABOVE") != std::string::npos) == above; }, 5000))
            << "after \"Always on top\" the window manager's state is " << windowState();
        EXPECT_EQ (settledBounds(), before) << "\"Always on top\" moved or resized the window";
        EXPECT_EQ (session->desktop().findWindow (mainWindowTitle), window) << "the native window was made afresh";
    }
    closeAndRestart (before, "after always on top");
}

TEST_F (PanelE2E, AboutOpensFiftyBelowThePanelCornerFromItsFirstShowing)
{
    start();

    for (const auto* showing : { "first", "second" })
    {
        SCOPED_TRACE (showing);
        const auto help = openMenu (3, std::string ("help-menu-") + showing);
        const auto items = menuLines (help);
        ASSERT_EQ (items.size(), 1u) << "Help should hold About";
        pickMenuItem (items[0]);

        const auto firstShown = firstShowing ("About Tarvik");
        ASSERT_FALSE (firstShown.isEmpty()) << "the About window did not appear";
        EXPECT_EQ (text (firstShown), text ({ geometry.client.getX(), geometry.client.getY() + 50, 514, 212 }))
            << "panel at " << text (geometry.client);
        waitUntilStill (firstShown, 3000);
        session->snapshot (std::string ("about-") + showing);

        // The close spot drawn on the art ends the dialog.
        session->desktop().click (firstShown.getPosition() + juce::Point<int> (109 + 20, 166 + 11));
        EXPECT_TRUE (eventually ([&] { return ! session->desktop().findWindow ("About Tarvik").has_value(); }, 5000))
            << "the About window stayed after its close spot was clicked";
    }

    // A logout while the About window holds its own message loop still ends the panel cleanly.
    pickMenuItem (menuLines (openMenu (3, "help-menu-last")).at (0));
    ASSERT_FALSE (firstShowing ("About Tarvik").isEmpty()) << "the About window did not appear";
    ASSERT_EQ (::kill (session->instance (0).pid(), SIGTERM), 0);
    ASSERT_TRUE (session->instance (0).waitForExit (15000)) << "SIGTERM did not end the panel while About was up";
    EXPECT_EQ (session->instance (0).exitCode(), 0);
    EXPECT_TRUE (storedValue (session->settingsText(), "WindowPosition").value_or ("").startsWith (
        juce::String (geometry.client.getX()) + " " + juce::String (geometry.client.getY()) + " "))
        << session->settingsText();
}

TEST_F (PanelE2E, DefaultFromALaterLaunchRightAfterStartIsNotUndoneByTheStartPlacement)
{
    storeWindowPosition ("100 120 390 524");

    session->launch();

    // Launched as soon as the panel has made its first file in the runtime folder (its instance
    // lock), the later launch waits for the hand-over address and delivers its line right after
    // the panel publishes it, while the window may still wait to be framed.
    const juce::File runtime (session->homeFolder() + "/run");
    ASSERT_TRUE (eventually ([&] {
        for (const auto& entry : juce::RangedDirectoryIterator (runtime, true, "*", juce::File::findFiles))
            if (! entry.isDirectory())
                return true;
        return false;
    }, 20000)) << "the panel made no instance lock";

    auto& reset = session->launch ({ "/default" });
    EXPECT_TRUE (reset.waitForExit (15000)) << "the launch with /default did not end";
    EXPECT_EQ (reset.exitCode(), 0);

    ASSERT_TRUE (session->waitForMainWindow (20000).has_value());
    // A slow start (a sanitizer build on a busy machine) shows the native window at the
    // framework's first size for longer than settledBounds() waits; wait for the panel's size.
    EXPECT_TRUE (eventually ([&] { return session->panelBounds().getWidth() >= 200; }, 20000)) << text (session->panelBounds());
    // On a busy machine the line may be acted on only after the window has shown at its stored
    // place: wait for the default size, then see that nothing takes the window from it.
    EXPECT_TRUE (eventually ([&] {
        const auto bounds = session->panelBounds();
        return bounds.getWidth() == faceWidth && bounds.getHeight() == faceHeight + geometry.barHeight;
    }, 20000)) << text (session->panelBounds());
    const auto screen = session->desktop().screenBounds();
    const auto client = settledBounds();
    session->snapshot ("recentred");
    EXPECT_EQ (client.getWidth(), faceWidth) << text (client);
    EXPECT_EQ (client.getHeight(), faceHeight + geometry.barHeight) << text (client);
    EXPECT_NEAR (client.getCentreX(), screen.getCentreX(), 2) << text (client);
    EXPECT_NEAR (client.getCentreY(), screen.getCentreY(), 12) << text (client);
}

TEST_F (PanelE2E, TermAndHangupStoreTheMovedWindowAndEndWithSuccess)
{
    for (const int signalNumber : { SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (signalNumber);
        start();
        auto& panel = session->instance (signalNumber == SIGTERM ? 0 : 1);

        const auto title = juce::Point<int> (geometry.client.getCentreX(), geometry.client.getY() - 10);
        const auto offset = signalNumber == SIGTERM ? juce::Point<int> (-300, -120) : juce::Point<int> (200, 100);
        session->desktop().drag (title, title + offset);
        ASSERT_TRUE (eventually ([&] { return std::abs (session->panelBounds().getX() - geometry.client.getX()) > 100; }))
            << "the window could not be moved by its title bar";
        const auto moved = settledBounds();

        ASSERT_EQ (::kill (panel.pid(), signalNumber), 0);
        ASSERT_TRUE (panel.waitForExit (15000)) << "the panel did not end on the signal";
        EXPECT_EQ (panel.exitCode(), 0);

        const auto stored = storedValue (session->settingsText(), "WindowPosition").value_or ("(missing)");
        EXPECT_TRUE (stored.startsWith (juce::String (moved.getX()) + " " + juce::String (moved.getY()) + " "))
            << "moved to " << text (moved) << ", stored \"" << stored << "\"";
    }
}

TEST_F (PanelE2E, LaterLaunchesRecentreOrEndTheRunningPanel)
{
    start();
    const auto title = juce::Point<int> (geometry.client.getCentreX(), geometry.client.getY() - 10);
    session->desktop().drag (title, title.translated (-350, -150));
    ASSERT_TRUE (eventually ([&] { return session->panelBounds().getX() < geometry.client.getX() - 250; }));
    session->snapshot ("moved");

    // Away from the factory defaults on the device too.
    ASSERT_EQ (session->sim().command ("set vold inpt 1 -20"), "ok");
    ASSERT_EQ (session->sim().command ("set mute outp 1 1"), "ok");

    auto& reset = session->launch ({ "/default" });
    EXPECT_TRUE (reset.waitForExit (15000)) << "the launch with /default did not end";
    std::map<std::string, std::string> device;
    EXPECT_TRUE (eventually ([&] {
        device = session->simOf (0).state();
        return device["in.vol1"] == "0" && device["out.mute1"] == "0" && device["in.rate"] == "48000" && device["out.rate"] == "48000";
    }, 5000)) << "the device did not get its factory defaults from a later /default: "
               << session->simOf (0).command ("state");
    const auto screen = session->desktop().screenBounds();
    juce::Rectangle<int> client;
    EXPECT_TRUE (eventually ([&] {
        client = session->panelBounds();
        return client.getWidth() == faceWidth && std::abs (client.getCentreX() - screen.getCentreX()) <= 2;
    })) << "the running window was not re-centred: " << text (client);
    EXPECT_TRUE (session->instance (0).isRunning()) << "the running panel ended on /default";
    EXPECT_EQ (session->runningPrograms(), 1);
    session->snapshot ("recentred");

    auto& shutdown = session->launch ({ "/shutdown" });
    EXPECT_TRUE (shutdown.waitForExit (15000)) << "the launch with /shutdown did not end";
    EXPECT_TRUE (session->instance (0).waitForExit (15000)) << "the running panel did not end on /shutdown";
    EXPECT_TRUE (eventually ([&] { return session->runningPrograms() == 0; })) << session->runningPrograms() << " still running";
    EXPECT_FALSE (session->desktop().findWindow (mainWindowTitle).has_value());
    session->snapshot ("shut-down");
}

TEST_F (PanelE2E, CorruptedSettingsFileGivesDefaultsAndIsWrittenAnew)
{
    const auto folder = juce::File (session->settingsFile()).getParentDirectory();
    ASSERT_TRUE (folder.createDirectory());
    {
        std::ofstream out (session->settingsFile(), std::ios::binary);
        out << "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"WindowPosition\" val=\"12 \x01\xff";
        out << std::string (300, '\0') << "<<<>>> loopback=7 <VALUE name=\"loopback\"";
    }

    start();
    session->snapshot ("started-on-corrupted-file");
    const auto screen = session->desktop().screenBounds();
    EXPECT_EQ (geometry.client.getWidth(), faceWidth);
    EXPECT_EQ (geometry.client.getHeight(), faceHeight + geometry.barHeight);
    EXPECT_NEAR (geometry.client.getCentreX(), screen.getCentreX(), 2) << text (geometry.client);
    EXPECT_NEAR (geometry.client.getCentreY(), screen.getCentreY(), 12) << text (geometry.client);

    const auto window = session->waitForMainWindow();
    const auto frame = session->desktop().frameExtents (*window);
    session->desktop().click ({ geometry.client.getRight() + frame.getRight() - 10, geometry.client.getY() - frame.getTop() / 2 });
    ASSERT_TRUE (session->instance (0).waitForExit (15000)) << "the program did not end when its window was closed";

    const auto written = session->settingsText();
    const auto position = storedValue (written, "WindowPosition");
    ASSERT_TRUE (position.has_value()) << "the settings file is not valid now:\n" << written;
    EXPECT_TRUE (position->startsWith (juce::String (geometry.client.getX()) + " " + juce::String (geometry.client.getY())))
        << position->toStdString();
    EXPECT_EQ (storedValue (written, "loopback").value_or ("0"), "0") << written;
}

//==============================================================================
// Window behaviour that depends on the window manager, under each one chosen. The table runs
// under openbox and metacity unless TARVIK_E2E_WINDOW_MANAGERS names others (any of openbox
// fluxbox xfwm4 icewm metacity); the rest are listed, and skipped.
namespace
{
constexpr WindowManager tabledManagers[] { WindowManager::openbox, WindowManager::fluxbox, WindowManager::xfwm4,
                                           WindowManager::icewm, WindowManager::metacity };

bool chosenForTheTable (WindowManager manager)
{
    const char* chosen = std::getenv ("TARVIK_E2E_WINDOW_MANAGERS");
    std::istringstream names (chosen != nullptr ? chosen : "openbox metacity");
    for (std::string name; names >> name;)
        if (windowManagerNamed (name) == manager)
            return true;
    return false;
}
} // namespace

/** The fixture of the checks on other desktops: the window is closed the way every window
    manager offers, whatever its frame looks like and wherever the window stands.
*/
class OtherDesktopE2E : public PanelE2E
{
protected:
    // Close buttons stand in different places on each frame, and off the screen on a window
    // that is; what they all send is _NET_CLOSE_WINDOW.
    void askToClose() override
    {
        if (const auto window = session->waitForMainWindow())
            session->desktop().runTool ({ "wmctrl", "-i", "-c", std::to_string (*window) });
    }
};

class WindowManagerE2E : public OtherDesktopE2E, public ::testing::WithParamInterface<WindowManager>
{
protected:
    void SetUp() override
    {
        if (! chosenForTheTable (GetParam()))
            GTEST_SKIP() << nameOf (GetParam()) << " is not in TARVIK_E2E_WINDOW_MANAGERS";
        OtherDesktopE2E::SetUp();
    }

    DesktopOptions desktopOptions() const override { return { GetParam(), 1 }; }
};

INSTANTIATE_TEST_SUITE_P (Managers, WindowManagerE2E, ::testing::ValuesIn (tabledManagers),
                          [] (const ::testing::TestParamInfo<WindowManager>& managerInfo) { return nameOf (managerInfo.param); });

TEST_P (WindowManagerE2E, FirstStartShowsTheDefaultWindowCentredAtOnceAndTheSameAfterEachRestart)
{
    session->launch();
    ASSERT_TRUE (session->waitForMainWindow (20000).has_value()) << "no window titled \"" << mainWindowTitle << "\" appeared";
    juce::Rectangle<int> shown;
    EXPECT_TRUE (eventually ([&] { return centredAtDefaultSize (shown = session->panelBounds()); }, 1000))
        << "a second after the window manager showed it, the window is at " << text (shown) << ", not 316 x 429 centred";

    // Settled, it stays as it is, and the program has nothing to say.
    const auto first = settledBounds();
    session->snapshot ("first-start");
    EXPECT_TRUE (centredAtDefaultSize (first)) << text (first);
    EXPECT_EQ (changesWhileWatched (1500), "") << "settled at " << text (first);

    // All five even when the first start was wrong: a window that creeps shows it here.
    const auto failures = [] { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); };
    for (int round = 1, before = failures(); round <= 5 && failures() == before; ++round)
        closeAndRestart (first, "restart " + std::to_string (round));
}

TEST_P (WindowManagerE2E, CornerDragsFarPastTheLimitsEndAtTheLargestAndTheSmallestFaceAndStay)
{
    start();
    for (const bool outwards : { true, false })
    {
        SCOPED_TRACE (outwards ? "dragged out" : "dragged in");
        const auto corner = frameCorner();
        const auto before = geometry.client;
        session->desktop().drag (corner, corner + juce::Point<int> (400, 400) * (outwards ? 1 : -1), 10);
        eventually ([&] { return session->panelBounds().getWidth() != before.getWidth(); });

        const auto client = fittedBounds();
        session->snapshot (outwards ? "largest" : "smallest");
        EXPECT_EQ (client.getWidth(), outwards ? 452 : 226) << text (client);
        EXPECT_EQ (client.getHeight(), outwards ? 604 : 314) << text (client);
        const auto face = geometry.face();
        EXPECT_LE (std::abs (face.getHeight() - face.getWidth() / faceAspect), 1.0) << "face " << text (face);
        EXPECT_EQ (changesWhileWatched (1500), "") << "settled at " << text (client);
    }
}

TEST_P (WindowManagerE2E, ItsOwnMaximiseRestoreAndCloseKeepTheBoundsFromBeforeAndDefaultEndsTheMaximising)
{
    start ({}, false);

    // Named as the desktop's tools read names, and moved by one of them.
    const auto listed = session->desktop().runTool ({ "wmctrl", "-l" });
    EXPECT_NE (listed.find (mainWindowTitle), std::string::npos) << "wmctrl -l lists:\n" << listed;
    session->desktop().runTool ({ "wmctrl", "-r", "Tarvik Panel", "-e", "0,100,80,-1,-1" });
    // Window managers differ on whether the frame or the client goes there.
    const auto window = session->waitForMainWindow();
    ASSERT_TRUE (window.has_value());
    EXPECT_TRUE (eventually ([&] {
        const auto frame = frameOf (*window);
        return frame.getPosition() == juce::Point<int> (100, 80) || session->panelBounds().getPosition() == juce::Point<int> (100, 80);
    })) << "wmctrl -r \"Tarvik Panel\" -e 0,100,80,-1,-1 left the window at " << text (session->panelBounds());
    const auto before = settledBounds();
    bareFace = session->snapshot ("moved");

    ASSERT_TRUE (setMaximisedByWindowManager (true)) << "the window was not maximised: " << windowState();
    expectMaximisedFace();
    session->snapshot ("maximised");
    ASSERT_TRUE (setMaximisedByWindowManager (false)) << "the window was not restored: " << windowState();
    EXPECT_EQ (settledBounds(), before);
    EXPECT_TRUE (fittedFace (geometry.face())) << text (geometry.client);

    ASSERT_TRUE (setMaximisedByWindowManager (true)) << "the window was not maximised again: " << windowState();
    settledBounds (3000);
    closeAndRestart (before, "closed maximised");

    // A reset while maximised ends the maximising, centres the default window and stores that.
    ASSERT_TRUE (setMaximisedByWindowManager (true)) << "the window was not maximised again: " << windowState();
    settledBounds (3000);
    auto& reset = session->launch ({ "/default" });
    EXPECT_TRUE (reset.waitForExit (15000)) << "the launch with /default did not end";
    EXPECT_TRUE (eventually ([&] { return windowState().find ("MAXIMIZED") == std::string::npos; }, 5000))
        << "still maximised after /default: " << windowState();
    juce::Rectangle<int> client;
    ASSERT_TRUE (eventually ([&] { return centredAtDefaultSize (client = session->panelBounds()); }, 5000))
        << "after /default while maximised the window is at " << text (client);
    session->snapshot ("default-after-maximised");
    closeAndRestart (settledBounds(), "closed after /default");
}

TEST_P (WindowManagerE2E, MenusOpenAtTheFirstClickAndTheLoopbackDialogStandsBesideThePanelsFrame)
{
    start();
    for (int menu = 0; menu < 4; ++menu)
    {
        openMenu (menu, "menu-" + std::to_string (menu), 1);
        closeMenus();
    }

    pickMenuItem (menuLines (openMenu (2, "patchweave-menu")).at (0));
    ASSERT_FALSE (firstShowing ("PatchWEAVE Loopback").isEmpty()) << "the loopback dialog did not appear";
    settledDialog();
    session->snapshot ("loopback-dialog");
    const auto dialog = session->desktop().findWindow ("PatchWEAVE Loopback");
    ASSERT_TRUE (dialog.has_value()) << "the loopback dialog went away";
    EXPECT_EQ (loopbackPlacementFault (*dialog), "");
}

//==============================================================================
// Screens other than the plain one: changed sizes, a scaled desktop, no window manager.
using DesktopE2E = OtherDesktopE2E;

TEST_F (DesktopE2E, StoredPlacesOffTheScreenAndAScreenMadeSmallerBringTheWindowWholeOnIt)
{
    // Started somewhere the screen has room for it; the screen shrinks beneath it.
    storeWindowPosition ("1080 440 316 429");
    start();
    EXPECT_EQ (offScreenFault(), "") << "before the screen shrank";
    ASSERT_TRUE (session->desktop().resizeScreen (1024, 768)) << "the screen could not be made 1024 x 768";
    std::string fault;
    EXPECT_TRUE (eventually ([&] { return (fault = offScreenFault()).empty(); }, 5000)) << "after the screen shrank: " << fault;
    session->snapshot ("screen-shrunk");

    // What a person finds at the next start, and what other screens left stored.
    struct Case
    {
        int screenWidth, screenHeight;
        std::string stored;
    };
    const Case cases[] { { 1024, 768, "" }, { 1024, 768, "100 -380 316 429" }, { 1024, 768, "-280 100 316 429" },
                         { 1024, 768, "1000 700 452 604" }, { 800, 600, "100 50 452 604" } };
    for (const auto& c : cases)
    {
        const auto step = c.stored.empty() ? std::string ("next start") : "stored \"" + c.stored + "\"";
        SCOPED_TRACE (step + " on " + std::to_string (c.screenWidth) + " x " + std::to_string (c.screenHeight));
        closePanel (step);
        if (! c.stored.empty())
            storeWindowPosition (c.stored);
        ASSERT_TRUE (session->desktop().resizeScreen (c.screenWidth, c.screenHeight));

        // No start() here: it looks for a painted face, which a window off the screen does not show.
        session->launch();
        ASSERT_TRUE (session->waitForMainWindow (20000).has_value());
        const auto client = settledBounds();
        session->snapshot ("started-" + std::to_string (c.screenWidth) + "-" + c.stored);
        EXPECT_EQ (offScreenFault(), "");
        EXPECT_GE (client.getWidth(), 226) << text (client);
        EXPECT_TRUE (fittedFace (geometry.face())) << text (client);
    }
}

class ScaledDesktopE2E : public OtherDesktopE2E
{
protected:
    DesktopOptions desktopOptions() const override { return { WindowManager::openbox, 2 }; }
};

TEST_F (ScaledDesktopE2E, AtScaleTwoEachStartOpensAtOnePlaceTwiceTheDefaultSizeAndStoresLogicalBounds)
{
    start();
    const auto first = settledBounds();
    session->snapshot ("first-start");
    EXPECT_EQ (first.getWidth(), 2 * faceWidth) << text (first);
    EXPECT_EQ (first.getHeight(), 2 * (faceHeight + 24)) << text (first);
    const auto face = geometry.face();
    EXPECT_LE (std::abs (face.getHeight() - face.getWidth() / faceAspect), 1.0) << "face " << text (face);

    // What is stored is the framework's (half the screen's), and each start opens where the last ended.
    closeAndRestart (first, "second start");
    closeAndRestart (first, "third start");
}

class BareDesktopE2E : public PanelE2E
{
protected:
    DesktopOptions desktopOptions() const override { return { WindowManager::none, 1 }; }
};

TEST_F (BareDesktopE2E, WithoutAWindowManagerAboutStaysAboveAndResizesFromOutsideComeBackToTheLimits)
{
    start();
    const auto window = session->waitForMainWindow();
    ASSERT_TRUE (window.has_value());

    pickMenuItem (menuLines (openMenu (3, "help-menu")).at (0));
    ASSERT_FALSE (firstShowing ("About Tarvik").isEmpty()) << "the About window did not appear";
    const auto about = session->desktop().findWindow ("About Tarvik");
    ASSERT_TRUE (about.has_value());
    EXPECT_TRUE (eventually ([&] { return session->desktop().isAbove (*about, *window); }, 3000))
        << "the About window stands below the main window";
    session->snapshot ("about");
    session->desktop().key ("Escape");
    ASSERT_TRUE (eventually ([&] { return ! session->desktop().findWindow ("About Tarvik").has_value(); }, 5000))
        << "Escape did not end the About window";

    // Another program sizes the window (nobody stands between them): the panel brings it back.
    const std::pair<juce::Point<int>, juce::Point<int>> resizes[] { { { 100, 100 }, { 226, 314 } }, { { 1000, 1000 }, { 452, 604 } } };
    for (const auto& resize : resizes)
    {
        // Named copies: a lambda may not capture a structured binding in C++17.
        const auto asked = resize.first, expected = resize.second;
        SCOPED_TRACE ("resized to " + std::to_string (asked.x) + " x " + std::to_string (asked.y));
        session->desktop().runTool ({ "xdotool", "windowsize", std::to_string (*window), std::to_string (asked.x), std::to_string (asked.y) });
        juce::Rectangle<int> client;
        EXPECT_TRUE (eventually ([&] {
            client = session->panelBounds();
            return client.getWidth() == expected.x && client.getHeight() == expected.y;
        }, 10000)) << "left at " << text (client);
        EXPECT_EQ (settledBounds().getWidth(), expected.x) << "and did not stay: " << text (geometry.client);
    }
}
