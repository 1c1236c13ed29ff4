// Fuzz target: any bytes as the whole command line, the words of argv apart at each NUL, over a
// fixed settings file: the options as the grammar takes or refuses them, then the fields of a
// run as the command-line parser takes them. A refusal names a reason and shows no raw control
// byte; a run that goes ahead has each option at most once, values that are no options, fields
// for --quiet, retries only where a question or a port's run takes them, and a record within its
// ranges, saved once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/options/options.h"
#include "settings/command_line.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/support/fake_settings_store.h"

namespace {

using zarnek::fuzz::Require;
namespace app = zarnek::app;
namespace fake = zarnek::fake;
namespace settings = zarnek::settings;

bool IsOptionValue(const std::string& v) { return v.size() >= 2 && v[0] == '-' && v[1] == '-'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<app::CommandWord> words;
    std::string word;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            words.push_back({word, 0});
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size == 0) words.clear();

    app::RunOptions options;
    const app::OptionsResult result = app::ParseOptions(words, options);
    // The mode both entry points act on: a usage error exactly when the grammar refuses, a watch
    // exactly when --watch (or a service's, which runs one) was given, and a --ports command only
    // where no watch is.
    app::RunOptions chosen;
    const app::ModeChoice choice = app::ChooseMode(words, chosen);
    Require((choice.mode == app::Mode::UsageError) == !result.ok, "a usage error as refused");
    Require(!result.ok || (choice.mode == app::Mode::Watch || choice.mode == app::Mode::WatchPort ||
                           choice.mode == app::Mode::InstallService ||
                           choice.mode == app::Mode::Service) == options.watch,
            "a watch exactly for --watch");
    Require(!result.ok ||
                (choice.mode == app::Mode::Ports) == (!options.ports.empty() && !options.watch),
            "a --ports command for --ports without --watch");
    if (!result.ok) {
        Require(!result.error.empty(), "a refusal says why");
        for (const char c : result.error) {
            const auto b = static_cast<unsigned char>(c);
            Require(b >= 0x20 && b != 0x7F, "a refusal shows no raw control byte");
        }
        return 0;
    }
    Require(result.firstField <= words.size(), "the fields begin within the words");
    Require(options.retries >= 0 && options.retries <= app::kMaxRetries, "retries 0 to 99");
    // Every port's own run of --ports is quiet; a watch greets again instead of retrying.
    Require(options.retries == 0 || ((options.quiet || !options.ports.empty()) && !options.watch),
            "retries only with --quiet or --ports, never with --watch");
    Require(!IsOptionValue(options.trace) && !IsOptionValue(options.log),
            "no option is taken for a value");
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < result.firstField; ++i) {
        const std::string& w = words[i].text;
        if (w == "--" || !IsOptionValue(w)) continue;
        // A value word after --trace or --log never begins with "--", so this is an option.
        Require(std::find(seen.begin(), seen.end(), w) == seen.end(), "each option at most once");
        seen.push_back(w);
    }
    const std::string text = app::FieldsText(words, result.firstField);
    if (options.command != app::Command::Run) {
        // Words of blanks alone are no fields: `--help ""` is --help alone.
        Require(
            std::all_of(words.begin() + static_cast<std::ptrdiff_t>(result.firstField), words.end(),
                        [](const app::CommandWord& w) {
                            return std::all_of(w.text.begin(), w.text.end(), [](char c) {
                                return static_cast<unsigned char>(c) <= 0x20;
                            });
                        }),
            "a command stands alone");
        return 0;
    }
    Require(
        !options.quiet || std::any_of(text.begin(), text.end(),
                                      [](char c) { return static_cast<unsigned char>(c) > 0x20; }),
        "--quiet has fields that are not blanks alone");
    if (text.empty()) return 0;

    fake::ResetSettings();
    fake::settingsStore.file = "D:\\old\\list.txt\r\n5\r\n4\r\n2\r\n1\r\n";
    settings::LoadSettings();
    settings::ParseCommandLine(text.c_str());
    zarnek::fuzz::CheckRecord();
    Require(settings::unattended, "fields run unattended");
    Require(fake::settingsStore.writes.size() == 1, "fields are saved once");
    return 0;
}
