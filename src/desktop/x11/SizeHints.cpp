/*
 * Turns a window's size rule into X size hints. aspectRange walks every client width the rule
 * allows, derives the height the program would round to, scales both to server pixels and keeps
 * the narrowest and widest ratios. withRule writes those ratios and the scaled limits into a copy
 * of the current hints, and sameRule compares only the fields withRule writes.
 */
#include "desktop/x11/SizeHints.h"

namespace desktop::x11
{
namespace
{
// The flags withRule owns; any other flag in the current hints is kept.
constexpr long ruleFlags = PMinSize | PMaxSize | PAspect | PBaseSize;

// Logical to server pixels, rounded: 100 at scale 1.25 gives 125.
int onServer (int logical, double scale) { return juce::roundToInt (logical * scale); }

/** a.x : a.y < b.x : b.y */
bool narrower (juce::Point<int> a, juce::Point<int> b) { return (juce::int64) a.x * b.y < (juce::int64) b.x * a.y; }
} // namespace

std::pair<juce::Point<int>, juce::Point<int>> aspectRange (const SizeRuleHints& wanted)
{
    const auto& rule = wanted.rule;
    const int faceWidth = rule.smallestClient.x;
    const int faceHeight = rule.smallestClient.y - rule.topStrip;
    juce::Point<int> narrowest, widest;

    // If the smallest width exceeds the largest, no width is tried and both results stay (0, 0).
    for (int width = rule.smallestClient.x; width <= rule.largestClient.x; ++width)
    {
        // With a 400 x 300 face and a 20 strip, width 401 gives round(300.75) + 20 = 321.
        const int height = juce::roundToInt ((double) width * faceHeight / faceWidth) + rule.topStrip;
        const juce::Point<int> size (onServer (width, wanted.scale), onServer (height, wanted.scale));

        // The origin marks "none yet", so the first size sets both ends.
        if (narrowest.isOrigin() || narrower (size, narrowest))
            narrowest = size;

        if (widest.isOrigin() || narrower (widest, size))
            widest = size;
    }

    return { narrowest, widest };
}

XSizeHints withRule (const XSizeHints& current, const SizeRuleHints& wanted)
{
    const auto& rule = wanted.rule;
    const auto [narrowest, widest] = aspectRange (wanted);
    XSizeHints hints = current;

    hints.flags = (hints.flags & ~ruleFlags) | PMinSize | PAspect | PBaseSize;
    hints.min_width = onServer (rule.smallestClient.x, wanted.scale);
    hints.min_height = onServer (rule.smallestClient.y, wanted.scale);
    hints.max_width = hints.max_height = 0;

    if (wanted.largest == LargestSize::inHints)
    {
        hints.flags |= PMaxSize;
        hints.max_width = onServer (rule.largestClient.x, wanted.scale);
        hints.max_height = onServer (rule.largestClient.y, wanted.scale);
    }

    hints.base_width = hints.base_height = 0;
    hints.min_aspect.x = narrowest.x;
    hints.min_aspect.y = narrowest.y;
    hints.max_aspect.x = widest.x;
    hints.max_aspect.y = widest.y;
    return hints;
}

bool sameRule (const XSizeHints& a, const XSizeHints& b)
{
    // Maxima count only when a carries PMaxSize; the flag comparison below makes b carry it too.
    const bool maxima = (a.flags & PMaxSize) == 0 || (a.max_width == b.max_width && a.max_height == b.max_height);

    return (a.flags & ruleFlags) == (b.flags & ruleFlags) && maxima
        && a.min_width == b.min_width && a.min_height == b.min_height
        && a.base_width == b.base_width && a.base_height == b.base_height
        && a.min_aspect.x == b.min_aspect.x && a.min_aspect.y == b.min_aspect.y
        && a.max_aspect.x == b.max_aspect.x && a.max_aspect.y == b.max_aspect.y;
}
} // namespace desktop::x11
