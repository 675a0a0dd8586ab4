// The child processes that program, end-to-end and benchmark runs start: if these fail, a
// test may leave a program behind or read a wrong exit status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/MessageLoop.h"

using tarvik::test::ChildProcess;

namespace
{
// Runs the script through sh -c, with every other option left at its default.
ChildProcess::Options shell (const std::string& script)
{
    ChildProcess::Options options;
    options.arguments = { "sh", "-c", script };
    return options;
}

// kill with signal 0 only checks for the process; an error other than ESRCH, such as EPERM, still
// means it exists.
bool processExists (pid_t pid) { return ::kill (pid, 0) == 0 || errno != ESRCH; }
} // namespace

TEST (ChildProcess, ReportsExitStatusSignalAndTimeout)
{
    ChildProcess exits;
    ASSERT_TRUE (exits.start (shell ("exit 3")));
    ASSERT_TRUE (exits.waitForExit (5000));
    EXPECT_EQ (exits.exitCode(), 3);
    EXPECT_EQ (exits.terminatingSignal(), 0);

    ChildProcess sleeps;
    ASSERT_TRUE (sleeps.start (shell ("sleep 30")));
    // 50 ms is far too short for sleep 30 to end, so false here shows that waitForExit gives up at
    // its timeout.
    EXPECT_FALSE (sleeps.waitForExit (50)) << "a waiting program counted as ended";
    EXPECT_TRUE (sleeps.isRunning());
    ASSERT_TRUE (sleeps.sendSignal (SIGKILL));
    ASSERT_TRUE (sleeps.waitForExit (5000));
    // A process ended by a signal has no exit code: -1 is reported and the signal is given
    // separately.
    EXPECT_EQ (sleeps.exitCode(), -1);
    EXPECT_EQ (sleeps.terminatingSignal(), SIGKILL);
    // Once the process has been collected, it takes no more signals.
    EXPECT_FALSE (sleeps.sendSignal (SIGTERM)) << "an ended program took a signal";

    ChildProcess missing;
    ChildProcess::Options nothing;
    nothing.arguments = { "/nonexistent/program" };
    // start succeeds even for a program that does not exist; the failed exec shows up as exit code
    // 127, the code shells give a command that could not be run.
    ASSERT_TRUE (missing.start (nothing));
    ASSERT_TRUE (missing.waitForExit (5000));
    EXPECT_EQ (missing.exitCode(), 127);
}

TEST (ChildProcess, GetsOnlyTheGivenEnvironmentWhenAskedAndWritesItsOutputToFiles)
{
    const auto out = ::testing::TempDir() + "child-out-" + std::to_string (::getpid());
    auto options = shell ("echo \"[$HOME][$TARVIK_CHILD_TEST]\"; echo oops >&2");
    options.inheritEnvironment = false;
    options.environment = { { "TARVIK_CHILD_TEST", "given" }, { "PATH", "/usr/bin:/bin" } };
    options.standardOutput = out;
    options.standardError = out + ".err";

    ChildProcess child;
    ASSERT_TRUE (child.start (options));
    ASSERT_TRUE (child.waitForExit (5000));
    // $HOME expands to nothing because nothing outside the given environment reached the child.
    EXPECT_EQ (tarvik::test::readFile (out), "[][given]\n");
    EXPECT_EQ (tarvik::test::readFile (out + ".err"), "oops\n");
    std::remove (out.c_str());
    std::remove ((out + ".err").c_str());

    // The desktop's settings, asked as JUCE asks them (a write reaches the bus even where a read
    // does not): with an environment of the test's own and dbus-x11 installed, nothing starts a
    // session bus that would outlive the program and hold up the test's check for leftovers.
    const auto* display = std::getenv ("DISPLAY");
    if (display != nullptr && ::access ("/usr/bin/gsettings", X_OK) == 0)
    {
        // Only gsettings and whatever it starts carry this variable, so a search for it finds any
        // bus it left running.
        const auto marker = "TARVIK_CHILD_BUS=" + std::to_string (::getpid());
        ChildProcess::Options asks;
        asks.arguments = { "/usr/bin/gsettings", "set", "org.gnome.desktop.interface", "scaling-factor", "2" };
        asks.inheritEnvironment = false;
        asks.environment = { { "PATH", "/usr/bin:/bin" }, { "DISPLAY", display }, { "HOME", ::testing::TempDir() },
                             { "TARVIK_CHILD_BUS", std::to_string (::getpid()) } };
        ChildProcess gsettings;
        ASSERT_TRUE (gsettings.start (asks));
        ASSERT_TRUE (gsettings.waitForExit (10000));

        // Processes still found with the marker, with 500 passed as the time to give them, are
        // killed with their groups and listed in the failure.
        const auto started = tarvik::test::processesLeftAfter ([&] { return tarvik::test::processesWithEnvironment (marker); }, 500);
        const auto killed = tarvik::test::killWithTheirGroups (started);
        EXPECT_TRUE (started.empty()) << "a settings query started:\n" << killed;
    }

    ::setenv ("TARVIK_CHILD_TEST", "inherited", 1);
    // With no environment given, the child inherits the test's own; a given value replaces the
    // inherited one.
    EXPECT_EQ (tarvik::test::runAndCapture ({ "sh", "-c", "echo $TARVIK_CHILD_TEST" }, {}), "inherited\n");
    EXPECT_EQ (tarvik::test::runAndCapture ({ "sh", "-c", "echo $TARVIK_CHILD_TEST" }, { { "TARVIK_CHILD_TEST", "replaced" } }), "replaced\n");
    ::unsetenv ("TARVIK_CHILD_TEST");
}

TEST (ChildProcess, EndingItEndsWhatTheProgramStartedAndAProgramThatIgnoresTerm)
{
    const auto pidFile = ::testing::TempDir() + "child-grandchild-" + std::to_string (::getpid());
    pid_t grandchild = 0, child = 0;
    {
        // The shell ignores SIGTERM, starts sleep 60 in the background, writes its pid to pidFile
        // and waits for it; the 100 ms grace lets ending move on quickly once TERM has been
        // ignored.
        ChildProcess::Options options = shell ("trap '' TERM; sleep 60 & echo $! >" + pidFile + "; wait");
        options.terminateGraceMilliseconds = 100;
        ChildProcess process;
        ASSERT_TRUE (process.start (options));
        child = process.pid();
        // The pid file is polled because the shell writes it only after start has returned.
        ASSERT_TRUE (tarvik::test::pumpUntil ([&] { return ! tarvik::test::readFile (pidFile).empty(); }, 5000));
        grandchild = (pid_t) std::stol (tarvik::test::readFile (pidFile));
        ASSERT_TRUE (processExists (grandchild));
    }

    // Collected by us, and the orphan by init: both gone once it has had a moment.
    EXPECT_FALSE (processExists (child));
    // The grandchild is reparented when the shell dies, so reaping it can take a moment; the check
    // polls for up to 5 s.
    EXPECT_TRUE (tarvik::test::pumpUntil ([&] { return ! processExists (grandchild); }, 5000))
        << "a process the program started outlived it";
    std::remove (pidFile.c_str());
}
