#pragma once

#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace desktop::x11
{
/** The height of the face at a width, as the program rounds it everywhere. */
inline int faceHeightFor (int width, double aspect) { return juce::roundToInt (width / aspect); }

/** Whether the client is one of the sizes the limits allow exactly: the face below the strip
    in its aspect, within its limits.
*/
inline bool isExactClient (juce::Point<int> client, const juce::ComponentBoundsConstrainer& limits, int strip)
{
    const auto aspect = limits.getFixedAspectRatio();
    const int faceHeight = client.y - strip;

    return client.x >= limits.getMinimumWidth() && client.x <= limits.getMaximumWidth()
        && faceHeight >= limits.getMinimumHeight() && faceHeight <= limits.getMaximumHeight()
        && (aspect <= 0.0 || faceHeight == faceHeightFor (client.x, aspect));
}

/** Where the panel goes in a window of another size than the limits allow (maximised past the
    largest face, or a size the window manager keeps): the largest face in the constrainer's
    aspect that fits, within the limits, with the strip above it, centred; the window's
    background fills the rest. Nothing when the window is an exact size, which the panel fills,
    or when there is no aspect to keep.

    window is the window's local area; limits holds the face's limits and aspect; strip is the
    height above the face (the menu bar) that the limits leave out.
*/
inline std::optional<juce::Rectangle<int>> panelAreaInWindow (juce::Rectangle<int> window,
                                                               const juce::ComponentBoundsConstrainer& limits,
                                                               int strip)
{
    const auto aspect = limits.getFixedAspectRatio();

    if (aspect <= 0.0 || isExactClient ({ window.getWidth(), window.getHeight() }, limits, strip))
        return std::nullopt;

    const int roomHeight = window.getHeight() - strip;
    int width = juce::jlimit (limits.getMinimumWidth(), limits.getMaximumWidth(), window.getWidth());
    int height = faceHeightFor (width, aspect);

    if (height > juce::jmax (roomHeight, limits.getMinimumHeight()))
    {
        height = juce::jlimit (limits.getMinimumHeight(), limits.getMaximumHeight(), roomHeight);
        width = juce::roundToInt (height * aspect);
    }

    return window.withSizeKeepingCentre (width, height + strip);
}
} // namespace desktop::x11
