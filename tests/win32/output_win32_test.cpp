// The run log's file on Win32, under Wine: lines appended by many processes at once, and a log
// renamed or removed while it is held. Prints "ok CASE" or "fail CASE: why"; status 0 on ok.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "link/output.h"

namespace {

using namespace zarnek;

constexpr int kWriters = 16;
constexpr int kLinesEach = 300;
constexpr char kGo[] = "zarnek-output-test-go";

std::string failure;

bool Expect(bool ok, const std::string& why) {
    if (!ok && failure.empty()) failure = why;
    return ok;
}

std::string ReadAll(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// One writer: its lines, long enough that a torn or overwritten one shows.
int RunWriter(const char* path, int writer) {
    const link::OutputFile log = link::OpenOutputFile(path, link::OutputMode::Append);
    if (log == link::kNoOutputFile) return 3;
    // All at once, as the runs of a rack end together: each waits for the others to start.
    const HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, kGo);
    if (go == nullptr || WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) return 5;
    const std::string padding(120, static_cast<char>('a' + writer));
    for (int i = 0; i < kLinesEach; ++i) {
        const std::string line = "writer " + std::to_string(writer) + " line " + std::to_string(i) +
                                 " " + padding + "\n";
        if (!link::AppendOutputLine(log, line.data(), line.size())) return 4;
    }
    link::CloseOutputFile(log);
    return 0;
}

// Sixteen processes append to one log at once: every line arrives once and whole.
bool ManyWriters(const char* self, const std::string& dir) {
    const std::string path = dir + "\\many.log";
    (void)DeleteFileA(path.c_str());
    const HANDLE go = CreateEventA(nullptr, TRUE, FALSE, kGo);
    std::vector<PROCESS_INFORMATION> running;
    for (int w = 0; w < kWriters; ++w) {
        std::string command =
            "\"" + std::string(self) + "\" writer \"" + path + "\" " + std::to_string(w);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!Expect(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &pi) != 0,
                    "cannot start a writer")) {
            break;
        }
        running.push_back(pi);
    }
    Sleep(500);
    SetEvent(go);
    for (const auto& pi : running) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        Expect(code == 0, "a writer ended with " + std::to_string(code));
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(go);
    const std::string text = ReadAll(path);
    std::set<std::pair<int, int>> seen;
    std::size_t at = 0;
    int lines = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        ++lines;
        int writer = -1;
        int i = -1;
        char rest[256] = {};
        const bool parsed =
            std::sscanf(line.c_str(), "writer %d line %d %255s", &writer, &i, rest) == 3 &&
            writer >= 0 && writer < kWriters &&
            std::string(rest) == std::string(120, static_cast<char>('a' + writer));
        if (!Expect(parsed, "a line not whole: " + line.substr(0, 80))) return false;
        Expect(seen.insert({writer, i}).second, "a line twice: " + line.substr(0, 30));
    }
    return Expect(lines == kWriters * kLinesEach && seen.size() == std::size_t(lines),
                  std::to_string(lines) + " lines of " + std::to_string(kWriters * kLinesEach));
}

// A log held for appending may be renamed and removed, as a rotation does; the name then no
// longer leads to it, and the file opened anew at the name does.
bool RenamedAndRemoved(const std::string& dir) {
    const std::string path = dir + "\\held.log";
    const std::string moved = dir + "\\held.1.log";
    (void)DeleteFileA(path.c_str());
    (void)DeleteFileA(moved.c_str());
    const link::OutputFile held = link::OpenOutputFile(path.c_str(), link::OutputMode::Append);
    const link::OutputFile other = link::OpenOutputFile(path.c_str(), link::OutputMode::Append);
    if (!Expect(held != link::kNoOutputFile && other != link::kNoOutputFile, "cannot open")) {
        return false;
    }
    Expect(!link::OutputFileMoved(path.c_str(), held), "moved before the rename");
    Expect(link::AppendOutputLine(held, "one\n", 4), "first line");
    Expect(MoveFileExA(path.c_str(), moved.c_str(), 0) != 0,
           "the rename while held failed: " + std::to_string(GetLastError()));
    Expect(link::OutputFileMoved(path.c_str(), held), "not moved after the rename");
    const link::OutputFile fresh = link::OpenOutputFile(path.c_str(), link::OutputMode::Append);
    Expect(fresh != link::kNoOutputFile, "cannot open the name anew");
    Expect(!link::OutputFileMoved(path.c_str(), fresh), "the new file is taken as moved");
    // A file at the name again, but another one: the old handle is still moved.
    Expect(link::OutputFileMoved(path.c_str(), held), "an other file at the name is taken");
    Expect(link::AppendOutputLine(fresh, "two\n", 4), "second line");
    Expect(link::AppendOutputLine(held, "late\n", 5), "a line to the moved file");
    link::CloseOutputFile(held);
    link::CloseOutputFile(fresh);
    Expect(ReadAll(path) == "two\n", "the new file holds " + ReadAll(path));
    Expect(ReadAll(moved) == "one\nlate\n", "the moved file holds " + ReadAll(moved));
    // Removed while another handle holds it.
    Expect(DeleteFileA(moved.c_str()) != 0,
           "the delete while held failed: " + std::to_string(GetLastError()));
    link::CloseOutputFile(other);
    Expect(GetFileAttributesA(moved.c_str()) == INVALID_FILE_ATTRIBUTES, "still there");
    // The null device has no name to follow.
    const link::OutputFile null = link::OpenOutputFile("NUL", link::OutputMode::Append);
    Expect(null != link::kNoOutputFile && !link::OutputFileMoved("NUL", null), "NUL moved");
    link::CloseOutputFile(null);
    (void)DeleteFileA(path.c_str());
    return failure.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "writer") == 0) {
        return RunWriter(argv[2], std::atoi(argv[3]));
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: zarnek-output-test many-writers|renamed DIR\n");
        return 2;
    }
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    const std::string which = argv[1];
    const bool ok = which == "many-writers" ? ManyWriters(self, argv[2])
                                            : which == "renamed" && RenamedAndRemoved(argv[2]);
    if (ok && failure.empty()) {
        std::printf("ok %s\n", which.c_str());
        return 0;
    }
    std::printf("fail %s: %s\n", which.c_str(), failure.empty() ? "unknown case" : failure.c_str());
    return 1;
}
