// The notice table and what each kind returns, over the recorded notices.
#include "app/single/notices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/options/options.h"
#include "tests/support/fakes.h"

namespace zarnek {
namespace {

using app::NoticeStyle;
using link::NoticeKind;

TEST(Notices, TableHoldsEveryKindWithItsTextAndStyle) {
    // The code is a plain int, cast to NoticeKind at the lookup, so the rows pin the number behind
    // each kind and not just its name.
    struct Row {
        int code;
        const char* text;
        NoticeStyle style;
    };
    const Row rows[] = {
        {-101, "Can't open the file!", NoticeStyle::Error},
        {-102, "Can't open the COM port!", NoticeStyle::Error},
        {-103, "Can not configure the IR device!", NoticeStyle::Error},
        {-104, "Failed to initialize the COM port!", NoticeStyle::Error},
        {-105, "Terminal is not ready!", NoticeStyle::Error},
        {-106, "Error on downloading!", NoticeStyle::Error},
        {-107, "Failed to download!\nWould you like to retry?", NoticeStyle::Question},
        {1, "Downloaded completely!", NoticeStyle::Information},
    };
    for (const auto& r : rows) {
        const auto n = app::FindNotice(static_cast<link::NoticeKind>(r.code));
        // A missing entry has to end the test here, since the lines below dereference n.
        ASSERT_TRUE(n) << r.code;
        EXPECT_STREQ(n->text, r.text);
        EXPECT_EQ(n->style, r.style) << r.code;
    }
    // The quiet tests below spell this title out at the start of each expected line, so a change
    // of the title has to be made there too.
    EXPECT_EQ(app::kProgramTitle, "Zarnek: 1.44");
}

TEST(Notices, EveryKindButTheQuestionReturnsOne) {
    for (int code : {-101, -102, -103, -104, -105, -106, 1}) {
        fake::Reset();
        EXPECT_EQ(app::ShowNotice(static_cast<link::NoticeKind>(code)), 1);
        // The whole record is compared with a list of one code, so a notice shown twice, or left
        // over from the previous pass, would fail.
        EXPECT_EQ(fake::Notices(), (std::vector<std::int64_t>{code}));
    }
}

TEST(Notices, RetryQuestionReturnsTheAnswerUnchanged) {
    // 0 is what a box that could not be shown gives; the caller takes it as No.
    for (int answer : {app::kAnswerYes, app::kAnswerNo, 0}) {
        fake::Reset();
        // One scripted answer for the one question of this pass, set after the reset so that the
        // reset cannot discard it.
        fake::world.retryAnswers = {answer};
        EXPECT_EQ(app::ShowNotice(link::NoticeKind::RetryQuestion), answer);
    }
}

TEST(Notices, CodesOutsideTheTableShowNothing) {
    // The codes sit at the edges of the table: 0 and 2 around 1, -100 and -108 around the run from
    // -107 to -101, and -1 as 1 with its sign flipped.
    for (int code : {0, 2, -100, -108, -1}) {
        fake::Reset();
        // An unknown code returns 1 just as a shown notice does, so only the empty record tells
        // the two apart.
        EXPECT_EQ(app::ShowNotice(static_cast<link::NoticeKind>(code)), 1);
        EXPECT_TRUE(fake::Notices().empty()) << code;
    }
}

// --quiet: nothing is shown, each notice is written on the error stream, and the retry question
// is answered Yes as often as --retries says, then No.
class QuietNotices : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::Reset();
        app::runOptions = app::RunOptions{};
        app::runOptions.quiet = true;
        // The count of answered questions is kept outside runOptions, so putting the options back
        // to their defaults does not restart it.
        app::retriesAnswered = 0;
    }
    // runOptions is shared by the whole process; left quiet, it would keep the boxes from tests
    // that expect them.
    void TearDown() override { app::runOptions = app::RunOptions{}; }
};

TEST_F(QuietNotices, RetriesAreAnsweredYesThenNoAndNothingIsShown) {
    for (const int retries : {0, 1, 3}) {
        // The framework calls SetUp once per test, not once per pass, so it is repeated here to
        // start the count of answers again for each value of retries.
        SetUp();
        app::runOptions.retries = retries;
        std::vector<int> answers;
        ::testing::internal::CaptureStderr();
        // Five questions are more than the largest retries value, so each pass gets past the last
        // Yes: with 3, questions 1 to 3 give Yes, and 4 and 5 give No.
        for (int i = 0; i < 5; ++i)
            answers.push_back(app::ShowNotice(link::NoticeKind::RetryQuestion));
        const std::string err = ::testing::internal::GetCapturedStderr();
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(answers[static_cast<std::size_t>(i)],
                      i < retries ? app::kAnswerYes : app::kAnswerNo)
                << retries << " retries, question " << i + 1;
        }
        EXPECT_TRUE(fake::Notices().empty()) << "a box was shown";
        if (retries > 0) {
            EXPECT_NE(err.find("Zarnek: 1.44: Yes: retry 1 of " + std::to_string(retries) + "\n"),
                      std::string::npos)
                << err;
        }
        // The notice has two lines, and each must carry the title. The search ends at "No: ",
        // which leaves the wording of the reason after it free.
        EXPECT_NE(err.find("Zarnek: 1.44: Failed to download!\nZarnek: 1.44: Would you like to "
                           "retry?\nZarnek: 1.44: No: "),
                  std::string::npos)
            << err;
    }
}

TEST_F(QuietNotices, EveryKindIsWrittenAsItsLineAndReturnsAsShown) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app::ShowNotice(link::NoticeKind::TerminalNotReady), 1);
    EXPECT_EQ(app::ShowNotice(link::NoticeKind::Completed), 1);
    // The code -108 is in no table row and must write nothing. The exact comparison of the
    // captured text below proves it, as a stray line would make the two differ.
    EXPECT_EQ(app::ShowNotice(static_cast<link::NoticeKind>(-108)), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Zarnek: 1.44: error: Terminal is not ready!\n"
              "Zarnek: 1.44: Downloaded completely!\n");
    EXPECT_TRUE(fake::Notices().empty());
}

}  // namespace
}  // namespace zarnek
