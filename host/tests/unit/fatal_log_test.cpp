#include <gtest/gtest.h>

#include <cstdlib>

#include <glib.h>

#include "platform/gtk/FatalLog.h"

using namespace tolmi;

// Each case runs in a child process of its own: the first one's end is the whole point.
TEST(FatalLogDeathTest, AnErrorMessageEndsTheRunWithTheStoppedLineAndExitCode101)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message WebKit ends the host with when the web view's process dies while it starts.
    EXPECT_EXIT(
        {
            end_run_on_fatal_log();
            g_error("readPIDFromPeer: Unexpected short read from PID socket.");
        },
        testing::ExitedWithCode(101), "^Tolmi stopped: readPIDFromPeer: Unexpected short read from PID socket\\.\n$");
}

TEST(FatalLogDeathTest, MessagesBelowTheErrorLevelAreWrittenAndTheRunGoesOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            end_run_on_fatal_log();
            end_run_on_fatal_log(); // a second call changes nothing
            g_warning("the web view is slow");
            g_message("still here");
            std::exit(7);
        },
        testing::ExitedWithCode(7), "WARNING \\*\\*: .*the web view is slow.*still here");
}
