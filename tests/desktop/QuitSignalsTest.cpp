// The quit signals of the program's life: caught from the start, and caught again once the
// framework has put a handler of its own in.
#include <atomic>
#include <csignal>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "desktop/posix/QuitSignals.h"
#include "support/MessageLoop.h"

namespace
{
std::atomic<int> frameworkHandlerCalls { 0 };

void frameworkHandler (int) { ++frameworkHandlerCalls; }
} // namespace

TEST (QuitSignals, AHandlerPutInAfterTheStartIsReplacedOnceTheWatchBegins)
{
    QuitSignals::catchFromStart();

    // JUCE's message manager puts its own SIGINT handler in when it starts, after the program's
    // first step; left there, SIGINT would only set its flag and skip this way out.
    struct sigaction framework {};
    framework.sa_handler = frameworkHandler;
    sigemptyset (&framework.sa_mask);
    struct sigaction before {};
    ASSERT_EQ (::sigaction (SIGINT, &framework, &before), 0);

    for (const int number : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (number);
        int requests = 0;
        QuitSignals watch ([&requests] { ++requests; });
        ASSERT_EQ (::raise (number), 0);
        EXPECT_TRUE (tarvik::test::pumpUntil ([&requests] { return requests == 1; })) << "no quit request";
    }

    EXPECT_EQ (frameworkHandlerCalls, 0) << "SIGINT went to the framework's handler";
    ::sigaction (SIGINT, &before, nullptr);
}
