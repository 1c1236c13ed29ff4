// The notice table and what each kind returns, over the recorded notices.
#include "app/notices.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/fakes.h"

namespace zarnek {
namespace {

using app::NoticeKind;
using app::NoticeStyle;

TEST(Notices, TableHoldsEveryKindWithItsTextAndStyle) {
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
        const auto n = app::FindNotice(static_cast<NoticeKind>(r.code));
        ASSERT_TRUE(n) << r.code;
        EXPECT_STREQ(n->text, r.text);
        EXPECT_EQ(n->style, r.style) << r.code;
    }
    EXPECT_EQ(app::kProgramTitle, "Zarnek: 1.44");
}

TEST(Notices, EveryKindButTheQuestionReturnsOne) {
    for (int code : {-101, -102, -103, -104, -105, -106, 1}) {
        fake::Reset();
        EXPECT_EQ(app::ShowNotice(static_cast<NoticeKind>(code)), 1);
        EXPECT_EQ(fake::Notices(), (std::vector<std::int64_t>{code}));
    }
}

TEST(Notices, RetryQuestionReturnsTheAnswerUnchanged) {
    // 0 is what a box that could not be shown gives; the caller takes it as No.
    for (int answer : {app::kAnswerYes, app::kAnswerNo, 0}) {
        fake::Reset();
        fake::world.retryAnswers = {answer};
        EXPECT_EQ(app::ShowNotice(NoticeKind::RetryQuestion), answer);
    }
}

TEST(Notices, CodesOutsideTheTableShowNothing) {
    for (int code : {0, 2, -100, -108, -1}) {
        fake::Reset();
        EXPECT_EQ(app::ShowNotice(static_cast<NoticeKind>(code)), 1);
        EXPECT_TRUE(fake::Notices().empty()) << code;
    }
}

}  // namespace
}  // namespace zarnek
