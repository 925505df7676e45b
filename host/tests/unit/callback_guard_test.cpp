#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <gtk/gtk.h>

#include "platform/gtk/CallbackGuard.h"

using namespace tolmi;

namespace {

int g_calls = 0;

gboolean fails_with_true(gpointer) { ++g_calls; throw std::runtime_error("the first failure"); }
gboolean answers_true(gpointer) { ++g_calls; return TRUE; }
char const* fails_with_text(int) { ++g_calls; throw std::runtime_error("a later failure"); }
void fails_with_nothing(char const*) { ++g_calls; throw 7; }

std::string text_of(std::exception_ptr failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
        return "no failure";
    } catch (std::exception const& e) {
        return e.what();
    } catch (...) {
        return "a failure without text";
    }
}

class CallbackGuard_ : public ::testing::Test {
protected:
    void SetUp() override
    {
        take_callback_failure();
        g_calls = 0;
    }
    void TearDown() override
    {
        // The loop's end that each failure queues, and any failure left, go with the test.
        while (g_main_context_iteration(nullptr, FALSE)) { }
        take_callback_failure();
    }
};

TEST_F(CallbackGuard_, AFailingCallbackAnswersItsFallbackAndTheFirstFailureIsKept)
{
    EXPECT_EQ(guarded<answers_true>(nullptr), TRUE);
    EXPECT_EQ(text_of(take_callback_failure()), "no failure");

    EXPECT_EQ(guarded<fails_with_true>(nullptr), FALSE);
    EXPECT_EQ(guarded<fails_with_text>(3), nullptr);
    guarded<fails_with_nothing>("x");
    int outside = 0;
    run_guarded([&] {
        ++outside;
        throw std::logic_error("in a lambda");
    });
    EXPECT_EQ(g_calls, 4);
    EXPECT_EQ(outside, 1);
    // The first one is what reaches main; it is taken out once.
    EXPECT_EQ(text_of(take_callback_failure()), "the first failure");
    EXPECT_EQ(text_of(take_callback_failure()), "no failure");
}

TEST_F(CallbackGuard_, AFailureInsideTheMainLoopEndsTheLoop)
{
    // A source that would fail on every turn: the loop must end after the first.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer) -> gboolean {
        run_guarded([] { throw std::runtime_error("a reply could not be sent"); });
        ++g_calls;
        return G_SOURCE_CONTINUE;
    }, nullptr, nullptr);
    bool timed_out = false;
    auto deadline = g_timeout_add_seconds(30, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, &timed_out);
    gtk_main();
    EXPECT_FALSE(timed_out);
    if (!timed_out)
        g_source_remove(deadline);
    g_idle_remove_by_data(nullptr);
    EXPECT_EQ(text_of(take_callback_failure()), "a reply could not be sent");
}

}
