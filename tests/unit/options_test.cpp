// The option grammar of both builds: which words are options, what they set, where the fields
// begin, and every usage error; and the splitting of a Windows command-line text into words.
#include "app/options/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnek {
namespace {

using app::Command;

// Every word gets offset 0, because the tests that use this helper look only at texts and indexes.
// Offsets are tested with words that come from SplitCommandText.
std::vector<app::CommandWord> Words(std::initializer_list<const char*> words) {
    std::vector<app::CommandWord> out;
    for (const char* w : words) out.push_back({w, 0});
    return out;
}

TEST(Options, WhatEachOptionSetsAndWhereTheFieldsBegin) {
    struct Row {
        std::vector<app::CommandWord> words;
        // Index of the first field among the words, equal to the number of words when there are no
        // fields. A "--" counts as one of the words before it, so "--" followed by "--quiet,3"
        // gives 1.
        std::size_t first;
        Command command;
        const char* trace;
        const char* log;
        bool quiet;
        int retries;
    };
    // In the longest row --quiet takes one word and --retries, --log and --trace take two each, so
    // the fields begin at 1 + 2 + 2 + 2 = 7. Its 99 is the largest number of retries accepted.
    const Row rows[] = {
        {Words({}), 0, Command::Run, "", "", false, 0},
        {Words({"items.txt,3"}), 0, Command::Run, "", "", false, 0},
        {Words({"--help"}), 1, Command::Help, "", "", false, 0},
        {Words({"--version"}), 1, Command::Version, "", "", false, 0},
        {Words({"--list-ports"}), 1, Command::ListPorts, "", "", false, 0},
        {Words({"--trace", "t.log", "items.txt,3"}), 2, Command::Run, "t.log", "", false, 0},
        {Words({"--quiet", "--retries", "99", "--log", "run.log", "--trace", "t", "a", "b"}), 7,
         Command::Run, "t", "run.log", true, 99},
        {Words({"--retries", "0", "--quiet", "a"}), 3, Command::Run, "", "", true, 0},
        // The trace of an interactive run, and a name that looks like an option after "--".
        {Words({"--trace", "t.log"}), 2, Command::Run, "t.log", "", false, 0},
        {Words({"--", "--quiet,3"}), 1, Command::Run, "", "", false, 0},
        // A name with a blank inside one word of its own, and a dash that is no option.
        {Words({"my --trace file.txt,3"}), 0, Command::Run, "", "", false, 0},
        {Words({"-x.txt,3", "-", "x"}), 0, Command::Run, "", "", false, 0},
        // A file whose name begins with "--" given as ./--name; a value of one dash; commas
        // only are fields (the loaded settings, saved).
        {Words({"--log", "./--log", "--trace", "-", "a"}), 4, Command::Run, "-", "./--log", false,
         0},
        {Words({"--quiet", ",,,"}), 1, Command::Run, "", "", true, 0},
    };
    for (const auto& r : rows) {
        // Fresh options for each row: the empty names, false and 0 in the rows are the defaults,
        // and a value set by an earlier row would hide a wrong one.
        app::RunOptions o;
        const auto result = app::ParseOptions(r.words, o);
        // The first row has no words at all, so words[0] may be read only after this check.
        const std::string where = r.words.empty() ? "(none)" : r.words[0].text;
        ASSERT_TRUE(result.ok) << where << ": " << result.error;
        EXPECT_EQ(result.firstField, r.first) << where;
        EXPECT_EQ(o.command, r.command) << where;
        EXPECT_EQ(o.trace, r.trace) << where;
        EXPECT_EQ(o.log, r.log) << where;
        EXPECT_EQ(o.quiet, r.quiet) << where;
        EXPECT_EQ(o.retries, r.retries) << where;
    }
}

TEST(Options, UsageErrorsSayWhy) {
    struct Row {
        std::vector<app::CommandWord> words;
        // A part of the message, looked up with find, so the text around it can change without
        // breaking the row.
        const char* says;
    };
    // Several rows break more than one rule and so fix which one is reported. "--quiet --version"
    // has no fields either, yet the answer is that --version stands alone; "--help --help" is
    // reported as given twice and not as standing alone.
    const Row rows[] = {
        {Words({"--bogus", "a"}), "unknown option --bogus"},
        {Words({"--trace"}), "--trace needs a file name"},
        {Words({"--log", ""}), "--log needs a file name"},
        {Words({"--quiet", "--retries"}), "--retries needs a number"},
        {Words({"--quiet", "--retries", "100", "a"}), "not 100"},
        {Words({"--quiet", "--retries", "-1", "a"}), "not -1"},
        {Words({"--quiet", "--retries", "2x", "a"}), "not 2x"},
        {Words({"--quiet", "--retries", "007", "a"}), "not 007"},
        {Words({"--trace=t.log", "a"}), "give the value as the next word"},
        // Options among the fields would be taken as a part of them, and saved.
        {Words({"items.txt,9,1,1,0", "--trace", "t.log"}), "--trace stands after the fields"},
        {Words({"items.txt", "--trace", "t.log"}), "--trace stands after the fields"},
        {Words({"--quiet", "a", "--log=x"}), "--log=x stands after the fields"},
        {Words({"a", "--help"}), "--help stands after the fields"},
        {Words({"--help", "a"}), "stand alone"},
        {Words({"--quiet", "--version"}), "stand alone"},
        {Words({"--list-ports", "--help"}), "stand alone"},
        {Words({"--quiet"}), "--quiet needs the fields"},
        {Words({"--quiet", "--log", "x"}), "--quiet needs the fields"},
        {Words({"--retries", "2", "a"}), "give --quiet too"},
        // A value left out: the next option is not taken for it, whatever follows.
        {Words({"--quiet", "--trace", "--log", "run.log", "items.txt,9"}),
         "--trace needs a file name, not the option --log (a file whose name begins with -- is "
         "given as ./--name)"},
        {Words({"--log", "--retries", "2", "items.txt"}),
         "--log needs a file name, not the option"},
        {Words({"--quiet", "--retries", "--log", "x", "a"}),
         "--retries needs a number from 0 to 99, not the option --log"},
        {Words({"--trace", "--", "a"}), "--trace needs a file name, not the option --"},
        // Given twice: the last one would win unseen.
        {Words({"--log", "a", "--log", "b", "f"}), "--log is given twice"},
        {Words({"--trace", "a", "--trace", "a", "f"}), "--trace is given twice"},
        {Words({"--quiet", "--retries", "1", "--retries", "2", "f"}), "--retries is given twice"},
        {Words({"--quiet", "--quiet", "f"}), "--quiet is given twice"},
        {Words({"--help", "--help"}), "--help is given twice"},
        // Fields of blanks alone are no fields.
        {Words({"--quiet", ""}), "--quiet needs the fields"},
        {Words({"--quiet", " "}), "--quiet needs the fields"},
        {Words({"--quiet", "\t", " \r\n"}), "--quiet needs the fields"},
        {Words({"--quiet", "--log", "x", "--", "  "}), "--quiet needs the fields"},
    };
    for (const auto& r : rows) {
        app::RunOptions o;
        const auto result = app::ParseOptions(r.words, o);
        // Reading words[0] without a check relies on each row above having at least one word; a
        // row with none would need the test for empty used in the previous test.
        const std::string where = r.words[0].text + " ...";
        EXPECT_FALSE(result.ok) << where;
        EXPECT_NE(result.error.find(r.says), std::string::npos) << where << ": " << result.error;
    }
}

TEST(Options, ErrorsShowTheControlBytesOfTheWordsEscaped) {
    struct Row {
        std::vector<app::CommandWord> words;
        const char* says;
    };
    // The rows reach the message by different ways: an unknown option, a bad value, an option
    // standing where a value belongs, and a word after the fields. A control byte becomes \x and
    // two lowercase hex digits, so a newline, byte 10, shows as \x0a.
    const Row rows[] = {
        {Words({"--log\nx", "a"}), "unknown option --log\\x0ax"},
        {Words({"--\x1b[2Jx", "a"}), "unknown option --\\x1b[2Jx"},
        {Words({"--quiet", "--retries", "\x7f\x07", "a"}), "not \\x7f\\x07"},
        {Words({"--trace", "--\r", "a"}), "not the option --\\x0d"},
        {Words({"a", "--log=\x01"}), "--log=\\x01 stands after the fields"},
        {Words({"--ports", "3\x1b[2J", "a"}), "3\\x1b[2J"},
        {Words({"--watch", "--every", "\x01", "a"}), "not \\x01"},
    };
    for (const auto& r : rows) {
        app::RunOptions o;
        const auto result = app::ParseOptions(r.words, o);
        ASSERT_FALSE(result.ok);
        EXPECT_NE(result.error.find(r.says), std::string::npos) << result.error;
        // The search above covers only the expected part; this loop goes over the whole message,
        // so a raw control byte anywhere else in it fails too.
        for (const char c : result.error) {
            // The cast matters where char is signed: a byte from 0x80 up would be negative there
            // and fail the comparison although it is no control byte.
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << result.error;
            EXPECT_NE(c, 0x7F) << result.error;
        }
    }
}

TEST(Options, TheFieldsOfSeparateWordsJoinAsOneText) {
    // The words from index 1 on are joined with one blank between them, so a path that was split
    // at its blank, "D:\My" and "Data\x.txt", comes back whole.
    EXPECT_EQ(app::FieldsText(Words({"--quiet", "D:\\My", "Data\\x.txt", ",3"}), 1),
              "D:\\My Data\\x.txt ,3");
    // Empty and blank words ahead of the first real field leave no blanks at the front of the
    // text, and in the next check blanks alone give an empty text.
    EXPECT_EQ(app::FieldsText(Words({"--quiet", "", " ", "a,3"}), 1), "a,3");
    EXPECT_EQ(app::FieldsText(Words({"--quiet", " "}), 1), "");
    // The index equals the number of words here, which is what ParseOptions gives when no fields
    // follow; the result is empty and not an error.
    EXPECT_EQ(app::FieldsText(Words({"--help"}), 1), "");
}

TEST(Options, WindowsTextSplitsIntoWordsWithTheirOffsets) {
    struct Row {
        const char* text;
        // Each word with the index in the text where it starts. For a quoted word that is its
        // opening quote, although the quote is not part of the word.
        std::vector<std::pair<std::string, std::size_t>> words;
    };
    // Quotes only switch the splitting at blanks off and on, and may stand inside a word: a"b c"d
    // is the one word "ab cd". The "e" after the tab has offset 8, counted in the text with its
    // quotes. A quote left open runs to the end of the text.
    const Row rows[] = {
        {"", {}},
        {"   \t ", {}},
        {"D:\\DATA\\ITEMS.TXT,3,2,1,0", {{"D:\\DATA\\ITEMS.TXT,3,2,1,0", 0}}},
        {"  --quiet  \"D:\\My Data\\items.txt\",12,5",
         {{"--quiet", 2}, {"D:\\My Data\\items.txt,12,5", 11}}},
        {"--log \"C:\\My Logs\\z.log\" items.txt , 4",
         {{"--log", 0}, {"C:\\My Logs\\z.log", 6}, {"items.txt", 25}, {",", 35}, {"4", 37}}},
        {"a\"b c\"d\te", {{"ab cd", 0}, {"e", 8}}},
        {"\"unclosed name", {{"unclosed name", 0}}},
    };
    for (const auto& r : rows) {
        const auto words = app::SplitCommandText(r.text);
        std::vector<std::pair<std::string, std::size_t>> got;
        for (const auto& w : words) got.emplace_back(w.text, w.offset);
        EXPECT_EQ(got, r.words) << r.text;
        // The UTF-16 text of the same characters splits into the same words.
        const std::string narrow(r.text);
        // The texts above are plain ASCII, so widening them character by character keeps every
        // position, and the same offsets must come out.
        const auto wide = app::SplitCommandText(std::wstring(narrow.begin(), narrow.end()));
        std::vector<std::pair<std::string, std::size_t>> gotWide;
        for (const auto& w : wide)
            gotWide.emplace_back(std::string(w.text.begin(), w.text.end()), w.offset);
        EXPECT_EQ(gotWide, r.words) << r.text;
    }
    // Characters outside ASCII are one unit each, and never blanks or quotes.
    const auto wide = app::SplitCommandText(std::wstring_view(L"--\uff51uiet \"a\u3000b\" \uff13"));
    // The assertion guards the indexing below, which would run past the end if fewer words came
    // back.
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[0].text, L"--\uff51uiet");
    // The ideographic space U+3000 stays in the word as an ordinary character.
    EXPECT_EQ(wide[1].text, L"a\u3000b");
    // Counted in units: the first word fills 0 to 6, a blank is at 7, the quoted word with its
    // quotes fills 8 to 12, a blank is at 13, so the last word starts at 14.
    EXPECT_EQ(wide[2].offset, 14u);
}

TEST(Options, EachModeIsChosenFromTheOptionsThatAskForIt) {
    struct Row {
        std::vector<app::CommandWord> words;
        app::Mode mode;
    };
    // Where options combine, the rows fix which one decides. --watch with --ports is Watch and not
    // Ports, and --port-child turns Single into PortRun and Watch into WatchPort. The --ports row
    // also shows that --retries is accepted there without --quiet.
    const Row rows[] = {
        {Words({"--help"}), app::Mode::Help},
        {Words({"--version"}), app::Mode::Version},
        {Words({"--list-ports"}), app::Mode::ListPorts},
        {Words({}), app::Mode::Single},
        {Words({"--quiet", "--trace", "t", "a,3"}), app::Mode::Single},
        {Words({"--port-child", "--quiet", "a,3"}), app::Mode::PortRun},
        {Words({"--ports", "3-5", "--retries", "2", "a"}), app::Mode::Ports},
        {Words({"--watch", "--ports", "3-5", "a"}), app::Mode::Watch},
        {Words({"--watch", "a,3"}), app::Mode::Watch},
        {Words({"--port-child", "--watch", "a,3"}), app::Mode::WatchPort},
        // The service's commands take a watch's words, and are not the watch.
        {Words({"--install-service", "R", "--ports", "3-5", "a"}), app::Mode::InstallService},
        {Words({"--service", "R", "--every", "9", "a,3"}), app::Mode::Service},
        {Words({"--remove-service", "R"}), app::Mode::RemoveService},
        {Words({"--help", "a"}), app::Mode::UsageError},
        {Words({"--\xef\xbd\x91uiet", "a"}), app::Mode::UsageError},
    };
    for (const auto& r : rows) {
        app::RunOptions o;
        const app::ModeChoice choice = app::ChooseMode(r.words, o);
        const std::string where = r.words.empty() ? "(none)" : r.words[0].text;
        EXPECT_EQ(choice.mode, r.mode) << where << ": " << choice.error;
        // The error text is filled exactly when the mode is UsageError, so a caller may go by
        // either.
        EXPECT_EQ(choice.error.empty(), r.mode != app::Mode::UsageError) << where;
    }
}

TEST(Options, LookAlikesOfAsciiInOptionWordsAreRefusedAsTyped) {
    // The UTF-8 words of a Windows command line typed with full-width letters and digits, or a
    // dotted capital I, which best fit would have turned into ASCII.
    struct Row {
        std::vector<app::CommandWord> words;
        const char* says;
    };
    // The bytes are UTF-8: ef bd 91 is the full-width q, U+FF51, and ef bc 93 the full-width 3,
    // U+FF13. Each message must hold them as typed, so the escaping meant for control bytes has to
    // leave valid UTF-8 characters alone.
    const Row rows[] = {
        {Words({"--\xef\xbd\x91uiet", "a,3"}), "unknown option --\xef\xbd\x91uiet"},
        {Words({"--\xc4\xb0", "a,3"}), "unknown option --\xc4\xb0"},
        {Words({"--ports", "\xef\xbc\x93-\xef\xbc\x95", "a"}), "\xef\xbc\x93-\xef\xbc\x95"},
        {Words({"--quiet", "--retries", "\xef\xbc\x92", "a"}), "not \xef\xbc\x92"},
        {Words({"--watch", "--every", "\xef\xbc\x95", "a"}), "not \xef\xbc\x95"},
    };
    for (const auto& r : rows) {
        app::RunOptions o;
        const auto result = app::ParseOptions(r.words, o);
        ASSERT_FALSE(result.ok) << r.says;
        EXPECT_NE(result.error.find(r.says), std::string::npos) << result.error;
    }
}

TEST(Options, OptionsComeOffTheWindowsTextAndTheRestStaysAsWritten) {
    const std::string text = "--quiet --retries 2 --log \"C:\\z.log\"  \"D:\\My Data\\x.txt\" ,3";
    const auto words = app::SplitCommandText(text);
    app::RunOptions o;
    const auto result = app::ParseOptions(words, o);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(o.log, "C:\\z.log");
    EXPECT_EQ(o.retries, 2);
    // The offset of the first field leads back into the original text, which keeps the quotes and
    // the blank before ",3"; joining the split words would lose the quotes. Here the options take
    // five words, firstField is 5, and that word starts at offset 38.
    EXPECT_EQ(text.substr(words[result.firstField].offset), "\"D:\\My Data\\x.txt\" ,3");
}

}  // namespace
}  // namespace zarnek

namespace zarnek {
namespace {

TEST(Options, WatchTakesEveryAndRefusesWhatAWatchCannotDo) {
    struct Accepted {
        std::vector<app::CommandWord> words;
        bool watch;
        int every;
        // The number of ports after the ranges are spelled out: "3,5-7" means 3, 5, 6 and 7, so 4.
        // Without --ports it is 0.
        std::size_t ports;
    };
    // The interval is 5 when --every is not given, even without --watch, and 1 and 3600 are the
    // smallest and largest values accepted. --every may also come before the --watch it depends
    // on.
    const Accepted accepted[] = {
        {Words({"--watch", "items.txt,3"}), true, 5, 0},
        {Words({"--watch", "--every", "1", "items.txt"}), true, 1, 0},
        {Words({"--every", "3600", "--watch", "--quiet", "items.txt"}), true, 3600, 0},
        {Words({"--watch", "--ports", "3,5-7", "--log", "w.log", "--trace", "t", "i.txt,0"}), true,
         5, 4},
        {Words({"items.txt,3"}), false, 5, 0},
    };
    for (const auto& a : accepted) {
        app::RunOptions o;
        const auto result = app::ParseOptions(a.words, o);
        ASSERT_TRUE(result.ok) << a.words[0].text << ": " << result.error;
        EXPECT_EQ(o.watch, a.watch) << a.words[0].text;
        EXPECT_EQ(o.every, a.every) << a.words[0].text;
        EXPECT_EQ(o.ports.size(), a.ports) << a.words[0].text;
    }
    struct Refused {
        std::vector<app::CommandWord> words;
        const char* says;
    };
    // "--retries 0" is refused along with --watch although 0 is the default, so it is the presence
    // of the option that counts and not its value. The values 0 and 3601 lie just outside the
    // accepted range.
    const Refused refused[] = {
        {Words({"--every", "5", "items.txt"}), "give --watch too"},
        {Words({"--quiet", "--every", "5", "items.txt"}), "give --watch too"},
        {Words({"--watch", "--retries", "2", "items.txt"}), "leave out --retries"},
        {Words({"--watch", "--quiet", "--retries", "0", "items.txt"}), "leave out --retries"},
        {Words({"--watch", "--ports", "3", "--retries", "1", "i.txt"}), "leave out --retries"},
        {Words({"--watch"}), "--watch needs the fields"},
        {Words({"--watch", "--ports", "3"}), "needs the fields"},
        {Words({"--watch", "--every"}), "--every needs a number of seconds from 1 to 3600"},
        {Words({"--watch", "--every", "0", "a"}), "not 0"},
        {Words({"--watch", "--every", "3601", "a"}), "not 3601"},
        {Words({"--watch", "--every", "99999", "a"}), "not 99999"},
        {Words({"--watch", "--every", "-5", "a"}), "not -5"},
        {Words({"--watch", "--every", "5s", "a"}), "not 5s"},
        {Words({"--watch", "--help"}), "stand alone"},
        {Words({"items.txt", "--watch"}), "--watch stands after the fields"},
    };
    for (const auto& r : refused) {
        app::RunOptions o;
        const auto result = app::ParseOptions(r.words, o);
        EXPECT_FALSE(result.ok) << r.says;
        EXPECT_NE(result.error.find(r.says), std::string::npos) << result.error;
    }
}

TEST(Options, TheServiceWordsAreAWatchsWordsAndStandApart) {
    struct Accepted {
        std::vector<app::CommandWord> words;
        // This name and the two below are empty unless their own option was given, so the one that
        // is filled tells which service command was asked for.
        const char* install;
        const char* service;
        const char* remove;
        bool watch;
        bool quiet;
        int every;
    };
    // --install-service and --service both turn the watch on without the word --watch, but only
    // --service makes it quiet as well. --remove-service does neither, and every stays at its
    // default of 5.
    const Accepted accepted[] = {
        {Words({"--install-service", "Rack", "--every", "9", "--ports", "3,5", "i.txt"}), "Rack",
         "", "", true, false, 9},
        // What the service manager starts: a watch that nobody sees.
        {Words({"--service", "Rack", "--log", "w.log", "i.txt,3"}), "", "Rack", "", true, true, 5},
        {Words({"--remove-service", "Rack"}), "", "", "Rack", false, false, 5},
    };
    for (const auto& a : accepted) {
        app::RunOptions o;
        const auto result = app::ParseOptions(a.words, o);
        ASSERT_TRUE(result.ok) << a.words[0].text << ": " << result.error;
        EXPECT_EQ(o.installService, a.install);
        EXPECT_EQ(o.service, a.service);
        EXPECT_EQ(o.removeService, a.remove);
        EXPECT_EQ(o.watch, a.watch) << a.words[0].text;
        EXPECT_EQ(o.quiet, a.quiet) << a.words[0].text;
        EXPECT_EQ(o.every, a.every) << a.words[0].text;
    }
    // --quiet and --watch are refused beside the service commands, even where the command sets the
    // same option itself. A missing name is noticed when the next word is an option, so --ports is
    // not taken as the name. With a name but no fields, the message speaks of --watch, because the
    // watch is implied.
    const struct {
        std::vector<app::CommandWord> words;
        const char* says;
    } refused[] = {
        {Words({"--install-service"}), "--install-service needs the service's name"},
        {Words({"--install-service", "--ports", "3", "i.txt"}), "not the option --ports"},
        // The watch's own refusals hold for what the service would run.
        {Words({"--install-service", "Rack"}), "--watch needs the fields"},
        {Words({"--install-service", "Rack", "--retries", "1", "i.txt"}), "takes --every"},
        {Words({"--install-service", "Rack", "--quiet", "i.txt"}), "takes --every"},
        {Words({"--service", "Rack", "--watch", "i.txt"}), "takes --every"},
        {Words({"--install-service", "A", "--service", "B", "i.txt"}), "one at a time"},
        {Words({"--remove-service", "Rack", "i.txt"}), "--remove-service NAME stands alone"},
        {Words({"--remove-service", "Rack", "--every", "5"}), "stands alone"},
        {Words({"i.txt", "--install-service", "Rack"}), "stands after the fields"},
    };
    for (const auto& r : refused) {
        app::RunOptions o;
        const auto result = app::ParseOptions(r.words, o);
        EXPECT_FALSE(result.ok) << r.says;
        // The error is printed with the failure, so a row that was refused for another reason
        // shows which rule caught it first.
        EXPECT_NE(result.error.find(r.says), std::string::npos) << result.error;
    }
}

}  // namespace
}  // namespace zarnek
