// The panel's menus and commands against the simulated TARVIK: ticks and enabled states
// at build time, the rate, loopback, window and About commands, and the factory defaults.
#include <cstdlib>
#include <cstring>

#include "DialogInput.h"
#include "MenuTestSupport.h"
#include "support/NativeWindow.h"
#include "support/Timing.h"
#include "desktop/AudioSettings.h"
#include "controls/VYRBorderBoundsConstrainer.h"
#include "desktop/DesktopWindows.h"

using namespace tarvik::test;
using tarvik::sim::Side;

namespace
{
// The ids are checked against the built menus in
// MenusHoldTheirItemsInOrderAndAnyOtherIndexIsEmpty, so a renumbered item fails there before it
// fails any command test.
constexpr int alwaysOnTopId = 8192, audioSettingsId = 8193, factoryDefaultsId = 8195,
              loopbackId = 8197, aboutId = 8198, resetId = 9218;
// Rate items run from 8448 upward in table order, so 8449 is the second entry (48000 Hz) and 8453
// the sixth (192000 Hz), as the layout test lists them.
constexpr int rate48000Id = 8449, rate96000Id = 8451, rate192000Id = 8453;

/** The 40 bytes of the standard stream format at a rate, laid out field by field. */
std::vector<UInt8> standardFormatBytes (double rate)
{
    // The rate double fills bytes 0 to 7 and the eight 32-bit words fill bytes 8 to 39 (8 × 4 =
    // 32), so every one of the 40 bytes is set by one of the two copies; both keep the host byte
    // order.
    std::vector<UInt8> bytes (40, 0);
    // The result is compared byte for byte with what the simulator recorded, so each word here
    // must match what the panel writes.
    const UInt32 words[] = { 0x6C70636D /* 'lpcm' */, 0x0C, 12, 1, 12, 4, 24, 0 };
    std::memcpy (bytes.data(), &rate, sizeof (rate));
    std::memcpy (bytes.data() + 8, words, sizeof (words));
    return bytes;
}

// Takes the first entry that has a submenu; the layout test shows that Sample rate is the only
// one.
const juce::PopupMenu& rateMenuOf (const juce::PopupMenu& config)
{
    // A static empty menu to return when no submenu is found, so callers get an empty tick list
    // while the non-fatal failure below marks the test.
    static const juce::PopupMenu none;

    for (const auto& entry : entriesOf (config))
        if (entry.subMenu != nullptr)
            return *entry.subMenu;

    ADD_FAILURE() << "the Config menu has no submenu";
    return none;
}

// The Config menu is built afresh on each call, so the ticks show the device rate as the panel
// reads it at that moment.
std::vector<int> tickedRates (MainComponent& panel)
{
    return tickedIds (rateMenuOf (panel.getMenuForIndex (1, "Config")));
}

// Everything written to standard error while the action runs is captured, including writes by the
// panel itself, and returned as one string.
juce::String stderrOf (const std::function<void()>& action)
{
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

// Allows one pixel each way, because halving an odd difference between window and area sizes
// cannot centre exactly.
bool isCentredOnMainDisplay (const juce::Component& window)
{
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const auto centre = window.getBounds().getCentre();
    return std::abs (centre.x - area.getCentreX()) <= 1 && std::abs (centre.y - area.getCentreY()) <= 1;
}

class MenuCommands : public MenuPanelTest
{
protected:
    // The audio-settings test installs a launcher that captures its own locals by reference;
    // putting the default back here keeps any later test from calling it.
    void TearDown() override
    {
        desktop::setAudioSettingsLauncher ({});
        MenuPanelTest::TearDown();
    }

    // A filled Out2 readout is taken as the sign that the panel has refreshed after the device
    // arrived; the assertion ends only this helper, so callers go on after a failure.
    void waitForReadouts()
    {
        ASSERT_TRUE (pumpUntil ([this] { return inspect().labelOut2().getText().isNotEmpty(); })) << "no refresh after arrival";
    }
};
} // namespace

TEST_F (MenuCommands, MenusHoldTheirItemsInOrderAndAnyOtherIndexIsEmpty)
{
    auto& mainPanel = makePanel();
    // Bar index 0 is File, 1 Config, 2 PatchWEAVE and 3 Help, the indexes the other tests pass to
    // getMenuForIndex.
    EXPECT_EQ (mainPanel.getMenuBarNames(), juce::StringArray ({ "File", "Config", "PatchWEAVE", "Help" }));

    // "-" is a separator, ">" a submenu.
    auto layoutOf = [] (const juce::PopupMenu& menu) {
        juce::StringArray layout;

        // Each entry becomes "-" for a separator, ">" plus its text for a submenu, or its id, a
        // space and its text, for example "8192 Always on top".
        for (const auto& entry : entriesOf (menu))
            layout.add (entry.separator ? juce::String ("-")
                                        : (entry.subMenu != nullptr ? ">" : juce::String (entry.id) + " ") + entry.text);

        return layout;
    };

    EXPECT_EQ (layoutOf (mainPanel.getMenuForIndex (0, "File")),
               juce::StringArray ({ "8192 Always on top", "-", "8193 macOS Audio Settings", "-", "8194 Close" }));
    const auto config = mainPanel.getMenuForIndex (1, "Config");
    EXPECT_EQ (layoutOf (config), juce::StringArray ({ "8195 Factory Defaults", "-", ">Sample rate" }));
    EXPECT_EQ (layoutOf (rateMenuOf (config)),
               juce::StringArray ({ "8448 44100  Hz", "8449 48000  Hz", "8450 88200  Hz",
                                    "8451 96000  Hz", "8452 176400 Hz", "8453 192000 Hz" }));
    EXPECT_EQ (layoutOf (mainPanel.getMenuForIndex (2, "PatchWEAVE")), juce::StringArray ({ "8197 Loopback", "9218 Reset" }));
    EXPECT_EQ (layoutOf (mainPanel.getMenuForIndex (3, "Help")), juce::StringArray ({ "8198 About" }));

    // Every non-separator entry of Config, the submenu entry included, must be enabled when built.
    for (const auto& entry : entriesOf (config))
        EXPECT_TRUE (entry.separator || entry.enabled) << entry.text;

    // Index 4, one past the last, and a negative index both give an empty menu.
    EXPECT_TRUE (entriesOf (mainPanel.getMenuForIndex (4, "")).empty());
    EXPECT_TRUE (entriesOf (mainPanel.getMenuForIndex (-1, "")).empty());

    // Every build writes the popup colours onto the menu look, also for an empty menu.
    auto* look = inspect().popupLookAndFeel();
    // Colours that the build must overwrite: a build that skipped the colour step would leave red
    // and blue and fail the checks below.
    look->setColour (juce::PopupMenu::textColourId, juce::Colours::red);
    look->setColour (juce::PopupMenu::backgroundColourId, juce::Colours::blue);
    // Index 7 builds an empty menu, which must still write the colours.
    mainPanel.getMenuForIndex (7, "");
    EXPECT_EQ (look->findColour (juce::PopupMenu::textColourId), juce::Colours::black);
    EXPECT_EQ (look->findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xffd3d3d3));
}

TEST_F (MenuCommands, ConfigTicksTheDeviceRateReadAtEveryOpening)
{
    sim().attachTarvik ({ tarvik::sim::Arrangement::oneDevice, true, true, 0, 48000.0 });
    auto& mainPanel = makePanel();
    EXPECT_EQ (tickedRates (mainPanel), std::vector<int> { rate48000Id });

    // A rate outside the table ticks nothing.
    sim().setNominalRate (Side::input, 32000.0);
    // Both sides are set so the output rate read below is 32000, which is not among the six table
    // rates, so no entry matches.
    sim().setNominalRate (Side::output, 32000.0);
    EXPECT_EQ (sim().state().outRate, 32000.0);
    EXPECT_TRUE (tickedRates (mainPanel).empty());

    sim().setNominalRate (Side::input, 192000.0);
    sim().setNominalRate (Side::output, 192000.0);
    EXPECT_EQ (tickedRates (mainPanel), std::vector<int> { rate192000Id });

    // The hidden input group shows the panel has handled the departure before the ticks are read.
    sim().detachTarvik();
    ASSERT_TRUE (pumpUntil ([this] { return ! inspect().inGroup().isVisible(); }));
    EXPECT_TRUE (tickedRates (mainPanel).empty());

    // Still all enabled without a device.
    for (const auto& entry : entriesOf (rateMenuOf (mainPanel.getMenuForIndex (1, "Config"))))
        EXPECT_TRUE (entry.enabled) << entry.text;
}

TEST_F (MenuCommands, ChoosingARateWritesTheStreamFormatToInputThenOutput)
{
    sim().attachTarvik();
    auto& mainPanel = makePanel();
    // Counting the writes first leaves only those made by the rate command in the range checked
    // below.
    const auto first = sim().propertyWrites().size();

    mainPanel.menuItemSelected (rate96000Id, 1);

    const auto writes = sim().propertyWrites();
    // Exactly two writes, made within the menu call itself: input first, then output.
    ASSERT_EQ (writes.size() - first, 2u);

    const auto& input = writes[first];
    const auto& output = writes[first + 1];
    EXPECT_TRUE (isWriteOf (input, "pft ", "inpt", 0));
    EXPECT_EQ (input.object, sim().tarvikAudioObject (Side::input));
    EXPECT_EQ (input.data, standardFormatBytes (96000.0));
    EXPECT_TRUE (isWriteOf (output, "pft ", "outp", 0));
    EXPECT_EQ (output.object, sim().tarvikAudioObject (Side::output));
    EXPECT_EQ (output.data, standardFormatBytes (96000.0));

    // The tick and the device rates are waited for rather than read at once.
    EXPECT_TRUE (pumpUntil ([&] { return tickedRates (mainPanel) == std::vector<int> { rate96000Id }; }));
    EXPECT_EQ (sim().state().inRate, 96000.0);
    EXPECT_EQ (sim().state().outRate, 96000.0);
}

TEST_F (MenuCommands, AlwaysOnTopTogglesTheMainWindowAndTheTickFollows)
{
    auto& mainPanel = makePanel();

    // Without a window the command has nothing to change.
    mainPanel.menuItemSelected (alwaysOnTopId, 0);
    // Without a window the command has no window to change and the tick stays off.
    EXPECT_TRUE (tickedIds (mainPanel.getMenuForIndex (0, "File")).empty());

    PanelWindow main (mainPanel);

    // Kept as the program keeps its main window, by the desktop layer's keeper.
    BorderBoundsConstrainer limits;
    limits.setSizeLimits (100, 100, 2000, 2000);
    desktop::MainWindowKeeper keeper (main.window, limits, nullptr);

    EXPECT_FALSE (desktop::isKeptOnTop (main.window));
    // The peer is kept so that the comparisons below prove both toggles left the same native
    // window in place.
    const auto* peer = main.window.getPeer();

    // The switch keeps the native window: making it afresh would have it placed again.
    mainPanel.menuItemSelected (alwaysOnTopId, 0);
    EXPECT_TRUE (desktop::isKeptOnTop (main.window));
    EXPECT_EQ (tickedIds (mainPanel.getMenuForIndex (0, "File")), std::vector<int> { alwaysOnTopId });
    EXPECT_EQ (main.window.getPeer(), peer);

    // The second toggle turns it off again, and the window stays on the desktop.
    mainPanel.menuItemSelected (alwaysOnTopId, 0);
    EXPECT_FALSE (desktop::isKeptOnTop (main.window));
    EXPECT_TRUE (tickedIds (mainPanel.getMenuForIndex (0, "File")).empty());
    EXPECT_TRUE (main.window.isOnDesktop());
    EXPECT_EQ (main.window.getPeer(), peer);
}

TEST_F (MenuCommands, LoopbackSendsTheStoredStateOnlyWhenTheDialogDoesNotShowItYet)
{
    storeLoopback ("1");
    sim().attachTarvik();
    auto& mainPanel = makePanel();
    auto* dialog = loopbackDialog();
    ASSERT_NE (dialog, nullptr);
    UpdateCounter updates (*dialog);

    // At start the dialog shows neither state and the device has not been told.
    EXPECT_EQ (dialog->getLoopbackState(), -1);
    EXPECT_EQ (sim().loopback(), -1);
    EXPECT_FALSE (loopbackWindow()->isVisible());

    // transferDataFrom (sent) returns only the transfers made after this count.
    auto sent = sim().usbTransfers().size();
    mainPanel.menuItemSelected (loopbackId, 2);
    EXPECT_TRUE (loopbackWindow()->isVisible());
    // Since the dialog showed neither state (-1), opening it selects the stored "1".
    EXPECT_EQ (dialog->getLoopbackState(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return updates.count == 1; }));
    EXPECT_EQ (transferDataFrom (sent), (std::vector<std::vector<UInt8>> { { 0x55 }, { 0xAA }, { 0x03 } }));
    EXPECT_EQ (sim().loopback(), 1);
    EXPECT_EQ (tickedIds (mainPanel.getMenuForIndex (2, "PatchWEAVE")), std::vector<int> { loopbackId });

    // Already showing on: nothing goes to the device, the dialog is only shown again.
    loopbackWindow()->setVisible (false);
    sent = sim().usbTransfers().size();
    mainPanel.menuItemSelected (loopbackId, 2);
    // A pause long enough for a stray update message to arrive before the count is checked to be
    // still 1.
    pumpFor (200);
    EXPECT_EQ (updates.count, 1);
    EXPECT_TRUE (transferDataFrom (sent).empty());
    EXPECT_TRUE (loopbackWindow()->isVisible());

    // Reset selects off without showing the dialog; a second Reset sends nothing.
    loopbackWindow()->setVisible (false);
    // The count taken before the second Loopback is still in use; that Loopback sent nothing, so
    // the comparison below covers only Reset's transfers.
    mainPanel.menuItemSelected (resetId, 2);
    ASSERT_TRUE (pumpUntil ([&] { return updates.count == 2; }));
    EXPECT_EQ (transferDataFrom (sent), (std::vector<std::vector<UInt8>> { { 0x55 }, { 0xAA }, { 0x02 } }));
    EXPECT_EQ (inspect().loopbackMode(), 0);
    EXPECT_FALSE (loopbackWindow()->isVisible());

    sent = sim().usbTransfers().size();
    // The dialog already shows off, so this Reset sends no update and no transfer.
    mainPanel.menuItemSelected (resetId, 2);
    pumpFor (200);
    EXPECT_EQ (updates.count, 2);
    EXPECT_TRUE (transferDataFrom (sent).empty());
    EXPECT_TRUE (tickedIds (mainPanel.getMenuForIndex (2, "PatchWEAVE")).empty());
}

TEST_F (MenuCommands, LoopbackAndResetAreDisabledWhileThePanelIsDisabled)
{
    sim().attachTarvik();
    auto& mainPanel = makePanel();
    PanelWindow main (mainPanel);

    // Reads the Loopback and Reset entries' enabled flags; the size is checked first, and at()
    // throws rather than reading past a short list.
    auto patchweaveEnabled = [&] {
        const auto entries = entriesOf (mainPanel.getMenuForIndex (2, "PatchWEAVE"));
        EXPECT_EQ (entries.size(), 2u);
        return std::make_pair (entries.at (0).enabled, entries.at (1).enabled);
    };

    EXPECT_EQ (patchweaveEnabled(), std::make_pair (true, true));

    mainPanel.setEnabled (false);
    EXPECT_EQ (patchweaveEnabled(), std::make_pair (false, false));

    // A disabled window disables the panel too.
    mainPanel.setEnabled (true);
    // The panel itself is enabled again, yet a disabled window still disables both entries.
    main.window.setEnabled (false);
    EXPECT_EQ (patchweaveEnabled(), std::make_pair (false, false));

    main.window.setEnabled (true);
    EXPECT_EQ (patchweaveEnabled(), std::make_pair (true, true));

    // The other menus stay enabled throughout.
    mainPanel.setEnabled (false);

    // File, Config and Help: every non-separator entry stays enabled while the panel is disabled.
    for (int index : { 0, 1, 3 })
    {
        for (const auto& entry : entriesOf (mainPanel.getMenuForIndex (index, "")))
        {
            EXPECT_TRUE (entry.separator || entry.enabled) << entry.text;
        }
    }
}

TEST_F (MenuCommands, FactoryDefaultsResetTheDeviceThePanelAndTheWindow)
{
    // Stored loopback on, a 96000 Hz device, and volumes and mutes away from their defaults, so
    // that every reset below is a visible change.
    storeLoopback ("1");
    sim().attachTarvik ({ tarvik::sim::Arrangement::oneDevice, true, true, 0, 96000.0 });
    sim().setVolumeDb (Side::input, 1, -20.0f);
    sim().setVolumeDb (Side::input, 2, -21.0f);
    sim().setVolumeDb (Side::output, 1, -22.0f);
    sim().setVolumeDb (Side::output, 2, -23.5f);
    sim().setMute (Side::input, 2, true);
    sim().setMute (Side::output, 1, true);

    auto& mainPanel = makePanel();
    PanelWindow main (mainPanel);
    auto ui = inspect();
    auto* dialog = loopbackDialog();
    ASSERT_NE (dialog, nullptr);
    UpdateCounter updates (*dialog);

    mainPanel.menuItemSelected (loopbackId, 2);
    // Opening Loopback first puts the device on, so the later off is a change the test can wait
    // for.
    ASSERT_TRUE (pumpUntil ([&] { return updates.count == 1 && sim().loopback() == 1; }));
    waitForReadouts();
    // The -23.5 dB readout and the input mute show the panel reflects the starting state before
    // the reset.
    ASSERT_EQ (ui.labelOut2().getText(), "-23.5 dB");
    ASSERT_TRUE (ui.muteIn().getToggleState());
    ASSERT_EQ (main.window.getWidth(), 452);

    const auto first = sim().propertyWrites().size();
    mainPanel.menuItemSelected (factoryDefaultsId, 1);
    // The property writes are taken at once after the call, because the menu call makes all of
    // them itself; only the loopback change comes later.
    const auto writes = sim().propertyWrites();

    // Unmute output then input, 48 kHz to input then output, 0 dB output then input,
    // then each fader's 0 dB once more in channel order.
    struct Expected
    {
        // Four characters and a terminator, the form isWriteOf takes.
        const char selector[5];
        const char scope[5];
        UInt32 element;
    };

    const Expected order[] = { { "mute", "outp", 1 }, { "mute", "outp", 2 }, { "mute", "inpt", 1 }, { "mute", "inpt", 2 },
                               { "pft ", "inpt", 0 }, { "pft ", "outp", 0 },
                               { "vold", "outp", 1 }, { "vold", "outp", 2 }, { "vold", "inpt", 1 }, { "vold", "inpt", 2 },
                               { "vold", "inpt", 1 }, { "vold", "inpt", 2 }, { "vold", "outp", 1 }, { "vold", "outp", 2 } };

    // Fourteen writes: four mutes, two formats and eight volume writes, in exactly the order
    // listed.
    ASSERT_EQ (writes.size() - first, std::size (order));

    for (size_t i = 0; i < std::size (order); ++i)
    {
        const auto& w = writes[first + i];
        SCOPED_TRACE (i);
        EXPECT_TRUE (isWriteOf (w, order[i].selector, order[i].scope, order[i].element));
        EXPECT_EQ (w.status, 0);

        // The first letter picks the expected value: a mute write carries 0, a volume write 0 dB,
        // and a format write the 48000 Hz bytes.
        if (order[i].selector[0] == 'm')
        {
            EXPECT_EQ (writtenUInt (w), 0u);
        }
        else if (order[i].selector[0] == 'v')
        {
            EXPECT_EQ (writtenFloat (w), 0.0f);
        }
        else
        {
            EXPECT_EQ (w.data, standardFormatBytes (48000.0));
        }
    }

    // Loopback off follows through the dialog's message.
    ASSERT_TRUE (pumpUntil ([&] { return updates.count == 2; }));

    const auto device = sim().state();
    EXPECT_EQ (device.loopback, 0);
    EXPECT_EQ (inspect().loopbackMode(), 0);
    EXPECT_EQ (device.inRate, 48000.0);
    EXPECT_EQ (device.outRate, 48000.0);

    for (const auto& channel : { device.in[0], device.in[1], device.out[0], device.out[1] })
    {
        EXPECT_EQ (channel.volumeDb, 0.0f);
        EXPECT_FALSE (channel.muted);
    }

    for (auto* label : { &ui.labelIn1(), &ui.labelIn2(), &ui.labelOut1(), &ui.labelOut2() })
        EXPECT_EQ (label->getText(), "0 dB");

    for (auto* slider : { &ui.sliderIn1(), &ui.sliderIn2(), &ui.sliderOut1(), &ui.sliderOut2() })
        EXPECT_EQ (slider->getValue(), 0.0);

    EXPECT_FALSE (ui.muteIn().getToggleState());
    EXPECT_FALSE (ui.muteOut().getToggleState());

    // The face is 316 wide at its own aspect (580 / 452 of it), below the menu strip.
    EXPECT_EQ (mainPanel.getWidth(), 316);
    EXPECT_EQ (mainPanel.getHeight(), 405 + ui.menuBarHeight());
    EXPECT_EQ (main.window.getWidth(), 316);
    EXPECT_TRUE (isCentredOnMainDisplay (main.window)) << main.window.getBounds().toString();
}

TEST_F (MenuCommands, FactoryDefaultsReadTheOutputMutesBeforeTheInputMutes)
{
    sim().attachTarvik();
    sim().setMute (Side::input, 1, true);
    sim().setMute (Side::output, 1, true);
    auto& mainPanel = makePanel();
    auto ui = inspect();
    waitForReadouts();

    // The device keeps its mutes, and only the first mute read fails, reading as not muted:
    // whichever side is read first shows off.
    sim().failProperty ({ TarvikFourCC ("mute"), kAudioObjectPropertyScopeWildcard, kAudioObjectPropertyElementWildcard },
                        -1, tarvik::sim::Call::AudioObjectSetPropertyData);
    // times = 1 limits the fault to the first matching read, so the second side's mute is read as
    // it is.
    tarvik::sim::Fault firstRead;
    firstRead.call = tarvik::sim::Call::AudioObjectGetPropertyData;
    firstRead.address = { TarvikFourCC ("mute"), kAudioObjectPropertyScopeWildcard, kAudioObjectPropertyElementWildcard };
    firstRead.times = 1;
    sim().injectFault (firstRead);

    mainPanel.menuItemSelected (factoryDefaultsId, 1);

    EXPECT_FALSE (ui.muteOut().getToggleState()) << "output element 1 is read first";
    EXPECT_TRUE (ui.muteIn().getToggleState());
}

TEST_F (MenuCommands, FactoryDefaultsWithoutDeviceResetTheFadersAndRecentreTheWindow)
{
    auto& mainPanel = makePanel();
    PanelWindow main (mainPanel);
    // Moved away from the centre so that the re-centring below is a real move.
    main.window.setTopLeftPosition (10, 10);
    auto ui = inspect();

    // Set without notification, so the panel is not told and only the reset can bring the sliders
    // back to 0.
    for (auto* slider : { &ui.sliderIn1(), &ui.sliderIn2(), &ui.sliderOut1(), &ui.sliderOut2() })
        slider->setValue (-10.0, juce::dontSendNotification);

    ui.labelIn1().setText ("-10 dB", juce::dontSendNotification);

    const auto first = sim().propertyWrites().size();
    mainPanel.menuItemSelected (factoryDefaultsId, 1);
    pumpFor (100);

    const auto writes = sim().propertyWrites();

    // With no device, every write the reset tries must come back with a failing status.
    for (size_t i = first; i < writes.size(); ++i)
        EXPECT_NE (writes[i].status, 0) << "a write reached a device that is not there";

    for (auto* slider : { &ui.sliderIn1(), &ui.sliderIn2(), &ui.sliderOut1(), &ui.sliderOut2() })
        EXPECT_EQ (slider->getValue(), 0.0);

    // The readout keeps its text: without a device the reset moves the sliders but does not
    // rewrite the labels.
    EXPECT_EQ (ui.labelIn1().getText(), "-10 dB");

    // Every device control stays hidden and disabled after a reset with no device.
    for (auto* control : ui.deviceControls())
    {
        EXPECT_FALSE (control->isVisible());
        EXPECT_FALSE (control->isEnabled());
    }

    EXPECT_EQ (main.window.getWidth(), 316);
    EXPECT_EQ (mainPanel.getHeight(), 405 + ui.menuBarHeight());
    EXPECT_TRUE (isCentredOnMainDisplay (main.window)) << main.window.getBounds().toString();
}

TEST_F (MenuCommands, AboutShowsModallyBelowThePanelAndHidesAfterwards)
{
    auto& mainPanel = makePanel();
    PanelWindow main (mainPanel);
    main.window.setTopLeftPosition (120, 70);
    const auto panelTopLeft = mainPanel.getScreenPosition();

    auto* about = findDialogWindow ("About Tarvik");
    ASSERT_NE (about, nullptr);
    // Kept to check that the About window is shown at its own size.
    const auto aboutSize = std::make_pair (about->getWidth(), about->getHeight());

    struct Seen
    {
        // Each default is the opposite of the expected result, so a watch that never records fails
        // every check.
        bool modal = false, visible = false, resizable = true, transient = false, above = false;
        juce::Rectangle<int> bounds;
    } seen;

    // Runs inside the About command's modal loop, then ends it. With no window manager here,
    // the About window (made before the panel's window) is above it only if the panel raised it.
    const auto giveUpAt = juce::Time::getMillisecondCounter() + (juce::uint32) scaled (5000);
    // The watch reposts itself until the About window is modal, because it is queued before the
    // command starts its modal loop.
    std::function<void()> watch = [&] {
        if (! about->isCurrentlyModal())
        {
            juce::MessageManager::callAsync (watch);
            return;
        }

        seen = { true, about->isVisible(), about->isResizable(), isNativeTransientFor (*about, main.window),
                 isNativeStackedAbove (*about, main.window), about->getBounds() };

        // Retried until the About window is stacked above the panel's or the deadline passes;
        // either way it ends the modal state, so the test cannot hang.
        if (! seen.above && juce::Time::getMillisecondCounter() < giveUpAt)
        {
            juce::MessageManager::callAsync (watch);
            return;
        }

        about->exitModalState (0);
    };

    // Queued before the call, because menuItemSelected runs the modal loop and returns only after
    // the watch ends it.
    juce::MessageManager::callAsync (watch);
    mainPanel.menuItemSelected (aboutId, 3);

    EXPECT_TRUE (seen.modal);
    EXPECT_TRUE (seen.visible);
    EXPECT_FALSE (seen.resizable);
    EXPECT_TRUE (seen.transient) << "the About window is not marked as the panel window's";
    EXPECT_TRUE (seen.above) << "the About window opened behind the panel's window";
    // The About window opens 50 pixels below the panel's top-left corner.
    EXPECT_EQ (seen.bounds.getPosition(), panelTopLeft.translated (0, 50));
    EXPECT_EQ (std::make_pair (seen.bounds.getWidth(), seen.bounds.getHeight()), aboutSize);
    EXPECT_FALSE (about->isVisible());
    EXPECT_FALSE (about->isCurrentlyModal());
}

TEST_F (MenuCommands, AudioSettingsCommandReportsTheLaunchOnStderr)
{
    auto& mainPanel = makePanel();
    int launches = 0;
    bool result = false;
    // Counts each launch and returns whatever result holds at that moment, so the two calls below
    // give "not OK" and then "OK".
    desktop::setAudioSettingsLauncher ([&] { ++launches; return result; });

    EXPECT_EQ (stderrOf ([&] { mainPanel.menuItemSelected (audioSettingsId, 0); }), "Call Audio MIDI Setup: not OK\n");
    result = true;
    EXPECT_EQ (stderrOf ([&] { mainPanel.menuItemSelected (audioSettingsId, 0); }), "Call Audio MIDI Setup: OK\n");
    EXPECT_EQ (launches, 2);

    // The real launcher with no tool anywhere on the path: "not OK", and the panel goes on.
    desktop::setAudioSettingsLauncher ({});
    // Kept so PATH can be put back right after the call, before anything else runs.
    const auto previousPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    ::setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);
    const auto line = stderrOf ([&] { mainPanel.menuItemSelected (audioSettingsId, 0); });
    ::setenv ("PATH", previousPath.toRawUTF8(), 1);
    EXPECT_EQ (line, "Call Audio MIDI Setup: not OK\n");

    // A callback posted afterwards is still delivered, showing the message loop goes on after the
    // failed launch.
    bool delivered = false;
    juce::MessageManager::callAsync ([&] { delivered = true; });
    EXPECT_TRUE (pumpUntil ([&] { return delivered; }));
}

TEST_F (MenuCommands, TheBarInTheWindowOpensThePanelsMenus)
{
    sim().attachTarvik();
    auto& mainPanel = makePanel();
    PanelWindow main (mainPanel);
    auto ui = inspect();
    auto& bar = ui.menuBar();
    // The bar must have a height, or the click below would miss it.
    ASSERT_GT (bar.getHeight(), 0);

    // Marks the menu look, which every build of a menu paints over with the popup colours.
    auto* look = ui.popupLookAndFeel();
    // A marker colour that any build of a menu paints over with black.
    look->setColour (juce::PopupMenu::textColourId, juce::Colours::red);

    const auto fileWidth = bar.getLookAndFeel().getMenuBarItemWidth (bar, 0, "File");
    // Clicks five pixels past the File item's width, inside the next item of the bar, Config.
    clickInWindow (main.window, main.window.getLocalPoint (&bar, juce::Point<int> (fileWidth + 5, bar.getHeight() / 2)));

    EXPECT_TRUE (pumpUntil ([&] { return look->findColour (juce::PopupMenu::textColourId) == juce::Colours::black; }))
        << "opening a menu from the bar built none";
    // True only when a menu was open; it also closes that menu so it does not outlive the test.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
}
