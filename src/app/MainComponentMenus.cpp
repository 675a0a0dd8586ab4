/*
 * The panel's four menus and what their items do. getMenuForIndex builds each menu afresh at every
 * opening from the state of that moment: the window's on-top flag, the device's sample rate and
 * the loopback dialog's selection. menuItemSelected acts on the item's id alone and then calls
 * menuItemsChanged so the bar redraws. The six rate items share one id range that maps back onto
 * rateItems by offset. setFactoryDefaults writes mute 0 and volume 0.0 to both channels of input
 * and output and the factory rate, turns loopback off through the dialog, then recentres the
 * window at the factory face width.
 */
#include "app/MainComponent.h"

#include <cmath>
#include <iostream>

#include "app/AboutWindow.h"
#include "app/PWLoopbackDialog.h"
#include "desktop/AudioSettings.h"
#include "desktop/DesktopWindows.h"
#include "controls/PopupMenuLookAndFeel.h"
#include "controls/SliderStereoGroup2.h"
#include "device/DeviceProperties.h"
#include "device/RegisterDeviceCallBacksMac.h"

namespace
{
// Ids are unique across all menus, since menuItemSelected ignores which menu the item came from;
// the rate ids run from FirstRateId to FirstRateId + numRateItems - 1 (0x2100 to 0x2105).
enum MenuIds
{
    AlwaysOnTopId = 0x2000,
    AudioSettingsId = 0x2001,
    CloseId = 0x2002,
    FactoryDefaultsId = 0x2003,
    LoopbackId = 0x2005,
    AboutId = 0x2006,
    FirstRateId = 0x2100,
    ResetLoopbackId = 0x2402
};

// Indexes follow the order of the names that getMenuBarNames returns.
enum MenuIndex
{
    FileMenu = 0,
    ConfigMenu = 1,
    PatchweaveMenu = 2,
    HelpMenu = 3
};

struct RateItem
{
    const char* label;
    double rate;
};

// The labels line up in the menu: nine characters each.
constexpr RateItem rateItems[] = {
    { "44100  Hz", 44100.0 },
    { "48000  Hz", 48000.0 },
    { "88200  Hz", 88200.0 },
    { "96000  Hz", 96000.0 },
    { "176400 Hz", 176400.0 },
    { "192000 Hz", 192000.0 },
};

// Six here; this count bounds both the submenu loop and the id range check in menuItemSelected.
constexpr int numRateItems = (int) (sizeof (rateItems) / sizeof (rateItems[0]));

constexpr int factoryFaceWidth = 316;
// One of the rates in rateItems, so after a reset the Config menu ticks it.
constexpr Float64 factorySampleRate = 48000.0;

/** Selects a loopback state in the dialog as a click would; a button already on stays quiet. */
void selectLoopbackButton (PatchweaveLoopbackDialog& dialog, juce::Button& button)
{
    button.setToggleState (true, juce::sendNotificationSync);
    dialog.repaint();
}
} // namespace

//==============================================================================
juce::StringArray MainComponent::getMenuBarNames()
{
    // Runs while the members are still being built: constants only.
    return { "File", "Config", "PatchWEAVE", "Help" };
}

juce::PopupMenu MainComponent::getMenuForIndex (int topLevelMenuIndex, const juce::String& /*menuName*/)
{
    juce::PopupMenu menu;

    switch (topLevelMenuIndex)
    {
        case FileMenu:
        {
            const auto* window = getParentComponent();
            // The tick asks the desktop each time, so it also reflects a change made outside this
            // menu.
            menu.addItem (AlwaysOnTopId, "Always on top", true, window != nullptr && desktop::isKeptOnTop (*window));
            menu.addSeparator();
            menu.addItem (AudioSettingsId, "macOS Audio Settings");
            menu.addSeparator();
            menu.addItem (CloseId, "Close");
            break;
        }

        case ConfigMenu:
        {
            menu.addItem (FactoryDefaultsId, "Factory Defaults");
            menu.addSeparator();

            // Read afresh at every opening, so the tick shows the device's rate of the moment.
            currentSampleRate = hw_getSampleRate();

            juce::PopupMenu rates;

            for (int i = 0; i < numRateItems; ++i)
                rates.addItem (FirstRateId + i, rateItems[i].label, true, rateItems[i].rate == currentSampleRate);

            menu.addSubMenu ("Sample rate", rates, true);
            break;
        }

        case PatchweaveMenu:
        {
            // With no dialog the item shows unticked; a state above 0 counts as on.
            const bool loopbackOn = loopbackDialog != nullptr && loopbackDialog->getLoopbackState() > 0;
            // Both PatchWEAVE items are greyed out while the panel itself is disabled.
            const bool enabled = isEnabled();
            menu.addItem (LoopbackId, "Loopback", enabled, loopbackOn);
            menu.addItem (ResetLoopbackId, "Reset", enabled, false);
            break;
        }

        case HelpMenu:
            menu.addItem (AboutId, "About");
            break;

        default:
            break;
    }

    // The popup colours are set again on every build, so a change to the two colour members shows
    // at the next opening.
    if (popupLookAndFeel != nullptr)
    {
        popupLookAndFeel->setColour (juce::PopupMenu::textColourId, popupTextColour);
        popupLookAndFeel->setColour (juce::PopupMenu::backgroundColourId, popupBackgroundColour);
    }

    return menu;
}

void MainComponent::menuBarActivated (bool /*isActive*/) {}

void MainComponent::menuItemSelected (int menuItemID, int /*topLevelMenuIndex*/)
{
    switch (menuItemID)
    {
        case AlwaysOnTopId:
            if (auto* window = getParentComponent())
                desktop::setKeptOnTop (*window, ! desktop::isKeptOnTop (*window));
            break;

        case AudioSettingsId:
        {
            const bool started = desktop::launchAudioSettings();
            std::cerr << "Call Audio MIDI Setup: " << (started ? "OK" : "not OK") << "\n" << std::flush;
            break;
        }

        case CloseId:
            if (auto* application = juce::JUCEApplication::getInstance())
                application->systemRequestedQuit();
            break;

        case FactoryDefaultsId:
            setFactoryDefaults();
            break;

        case LoopbackId:
            if (loopbackDialog != nullptr)
            {
                // Re-selecting the stored state sends it once more whenever the dialog
                // did not show it yet, as at the first opening after start.
                if (loopbackMode == 1)
                    selectLoopbackButton (*loopbackDialog, loopbackDialog->loopbackOnButton);
                else if (loopbackMode == 0)
                    selectLoopbackButton (*loopbackDialog, loopbackDialog->loopbackOffButton);

                // Placed beside the panel frame to frame by showPatchWEAVEDialog.
                showPatchWEAVEDialog (loopbackDialogWindow.get(), 0);
            }
            break;

        case AboutId:
            if (aboutDialogWindow != nullptr)
            {
                const auto position = getScreenPosition();
                auto* about = aboutDialogWindow.get();
                about->keepAbove (*getTopLevelComponent());
                // The About window opens 50 px below the panel's top-left corner; the callback
                // blocks in the modal loop until it is closed, then hides it.
                about->placeThenShow ({ position.x, position.y + 50, about->getWidth(), about->getHeight() },
                                      [about] {
                                          about->setResizable (false, false);
                                          about->runModalLoop();
                                          about->setVisible (false);
                                      });
            }
            break;

        case ResetLoopbackId:
            if (loopbackDialog != nullptr)
                selectLoopbackButton (*loopbackDialog, loopbackDialog->loopbackOffButton);
            break;

        default:
            // For example, id 0x2103 is offset 3, so 96000 Hz is written; ids outside the range do
            // nothing.
            if (menuItemID >= FirstRateId && menuItemID < FirstRateId + numRateItems)
                hw_writeStreamFormatAtRate (rateItems[menuItemID - FirstRateId].rate);
            break;
    }

    // Runs for every id, unknown ones included.
    menuItemsChanged();
}

//==============================================================================
void MainComponent::setFactoryDefaults()
{
    hw_writeChannelMute (kAudioDevicePropertyScopeOutput, 1, 0);
    hw_writeChannelMute (kAudioDevicePropertyScopeOutput, 2, 0);
    hw_writeChannelMute (kAudioDevicePropertyScopeInput, 1, 0);
    hw_writeChannelMute (kAudioDevicePropertyScopeInput, 2, 0);

    hw_writeStreamFormatAtRate (factorySampleRate);

    hw_writeChannelVolume (kAudioDevicePropertyScopeOutput, 1, 0.0f);
    hw_writeChannelVolume (kAudioDevicePropertyScopeOutput, 2, 0.0f);
    hw_writeChannelVolume (kAudioDevicePropertyScopeInput, 1, 0.0f);
    hw_writeChannelVolume (kAudioDevicePropertyScopeInput, 2, 0.0f);

    // The device's loopback follows when the dialog's message arrives.
    if (loopbackDialog != nullptr)
        selectLoopbackButton (*loopbackDialog, loopbackDialog->loopbackOffButton);

    // Reads back from the device, output first, after the writes above.
    readMuteStates (MuteReadOrder::outputFirst);

    // No notification here, so only the explicit calls below update the readouts.
    for (auto* slider : { sliderIn1.get(), sliderIn2.get(), sliderOut1.get(), sliderOut2.get() })
        slider->setValue (0.0, juce::dontSendNotification);

    // With the device absent the groups are disabled and the readouts keep their text.
    if (sliderOutGroup->isEnabled() && sliderInGroup->isEnabled())
    {
        // Skipped when the device is absent, leaving the disabled groups' readouts as they are.
        sliderValueChanged (sliderIn1.get());
        sliderValueChanged (sliderIn2.get());
        sliderValueChanged (sliderOut1.get());
        sliderValueChanged (sliderOut2.get());
    }

    auto* window = getParentComponent();

    if (window == nullptr)
        return;

    // The face below the menu strip keeps its aspect; an empty panel takes the art's.
    auto faceWidth = (double) getWidth();
    // The menu strip is left out, so the aspect is that of the face alone.
    auto faceHeight = (double) (getHeight() - menuBarHeight);

    if (faceWidth <= 0.0 || faceHeight <= 0.0)
    {
        faceWidth = artWidth;
        faceHeight = artHeight;
    }

    // Neither the panel nor the art has a size: the window is left as it is.
    if (faceWidth <= 0.0 || faceHeight <= 0.0)
        return;

    // Held maximised, the window would keep its size and place and take back the old ones
    // when let go: it is let go first.
    const auto height = (int) (factoryFaceWidth / (faceWidth / faceHeight));
    desktop::centreUnmaximised (*window, factoryFaceWidth, height + menuBarHeight);
}
