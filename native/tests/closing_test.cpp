// How the program ends: the closing gate driven step by step against a
// recording port (no shell, no timers), and the command line's two options.
#include "main/closing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "main/command_line.h"

namespace kestrova::app {
namespace {

using Calls = std::vector<std::string>;

class RecordingPort final : public ClosingPort {
  public:
    void emit_closing() override { calls.push_back("emit"); }
    void arm_deadline() override { calls.push_back("arm"); }
    void end() override { calls.push_back("end"); }
    Calls take() { return std::exchange(calls, {}); }
    Calls calls;
};

class Gate : public ::testing::Test {
  protected:
    std::shared_ptr<std::atomic<bool>> tracking_ = std::make_shared<std::atomic<bool>>(false);
    RecordingPort port_;
    ClosingGate gate_{port_, tracking_};
};

TEST_F(Gate, WithoutASessionEndsAtOnce) {
    gate_.request();
    EXPECT_EQ(port_.take(), Calls{"end"});
    // Later requests, answers and deadlines change nothing.
    gate_.request();
    gate_.page_ready();
    gate_.deadline_passed();
    EXPECT_EQ(port_.take(), Calls{});
}

TEST_F(Gate, WithASessionWaitsForThePageThenEnds) {
    tracking_->store(true);
    gate_.request();
    EXPECT_EQ(port_.take(), (Calls{"arm", "emit"}));
    EXPECT_TRUE(gate_.waiting());
    // The page stops the session first: the flag going false ends nothing;
    // a second close (the session manager after the close button) neither.
    tracking_->store(false);
    gate_.request();
    EXPECT_EQ(port_.take(), Calls{});
    gate_.page_ready();
    EXPECT_EQ(port_.take(), Calls{"end"});
    EXPECT_FALSE(gate_.waiting());
    gate_.deadline_passed();
    gate_.page_ready();
    EXPECT_EQ(port_.take(), Calls{});
}

TEST_F(Gate, WithoutAnAnswerTheDeadlineEnds) {
    tracking_->store(true);
    gate_.request();
    port_.take();
    gate_.deadline_passed();
    EXPECT_EQ(port_.take(), Calls{"end"});
    gate_.page_ready();  // a late answer
    EXPECT_EQ(port_.take(), Calls{});
}

TEST_F(Gate, ThePageAloneCannotEndTheProgram) {
    tracking_->store(true);
    gate_.page_ready();
    gate_.deadline_passed();
    EXPECT_EQ(port_.take(), Calls{});
    EXPECT_FALSE(gate_.waiting());
}

// ---- the command line ----

struct LineCase {
    const char* name;
    std::vector<std::string_view> words;
    CommandLineAction action;
};

const LineCase kLineCases[] = {
    {"no words", {}, CommandLineAction::run},
    {"--help", {"--help"}, CommandLineAction::help},
    {"--version", {"--version"}, CommandLineAction::version},
    // Other words are ignored, before and after.
    {"unknown words only", {"--verbose", "file.txt"}, CommandLineAction::run},
    {"--version after an unknown word", {"-x", "--version"}, CommandLineAction::version},
    // The first of the two decides.
    {"--version then --help", {"--version", "--help"}, CommandLineAction::version},
    {"--help then --version", {"--help", "--version"}, CommandLineAction::help},
    // Exact words only: no abbreviations, no values, no other case.
    {"--hel", {"--hel"}, CommandLineAction::run},
    {"--help=all", {"--help=all"}, CommandLineAction::run},
    {"--HELP", {"--HELP"}, CommandLineAction::run},
    {"-v", {"-v"}, CommandLineAction::run},
};

TEST(CommandLine, PicksTheFirstOfHelpAndVersionAndIgnoresTheRest) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(command_line_action(c.words), c.action);
    }
}

TEST(CommandLine, Texts) {
    EXPECT_EQ(version_text(), "Kestrova 1.0.0\n");
    const std::string usage = usage_text();
    EXPECT_EQ(usage.rfind("Usage: corvane-desktop-tracker", 0), 0u);
    EXPECT_NE(usage.find("--help"), std::string::npos);
    EXPECT_NE(usage.find("--version"), std::string::npos);
    EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace kestrova::app
