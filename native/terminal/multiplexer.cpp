// Inside tmux or screen: they take no APC (tmux keeps one as the pane's
// title), so the kitty graphics go through tmux's passthrough when it
// allows that, and tmux says whether its terminal keeps 24-bit colours.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "native/terminal/internal.h"

extern char** environ;

namespace host::tty {

namespace {

// How long tmux has to answer one question.
constexpr auto tmuxWait = std::chrono::milliseconds(300);

// What `tmux ARGS...` prints (its first line), or "" when it cannot be asked.
std::string askTmux(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    args.insert(args.begin(), "tmux");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool started = ::posix_spawnp(&pid, "tmux", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (started) {
        const auto deadline = std::chrono::steady_clock::now() + tmuxWait;
        for (;;) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) break;
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char block[512];
            ssize_t n = ::read(out[0], block, sizeof block);
            if (n <= 0) break;
            text.append(block, static_cast<std::size_t>(n));
            if (text.size() > 4096) break;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text.clear();
    }
    ::close(out[0]);
    return text.substr(0, text.find('\n'));
}

bool startsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

}  // namespace

Multiplexer findMultiplexer() {
    Multiplexer m;
    const char* tmux = std::getenv("TMUX");
    const char* term = std::getenv("TERM");
    std::string_view t = term ? term : "";
    m.tmux = (tmux && *tmux) || startsWith(t, "tmux");
    m.screen = !m.tmux && startsWith(t, "screen");
    // Without TMUX there is no server to ask (tmux over ssh, say): nothing passes.
    if (!m.tmux || !tmux || !*tmux) return m;
    const char* pane = std::getenv("TMUX_PANE");
    std::vector<std::string> target;
    if (pane && *pane) target = {"-t", pane};
    std::vector<std::string> show = {"show-options", "-Apv"};
    show.insert(show.end(), target.begin(), target.end());
    show.push_back("allow-passthrough");
    const std::string passthrough = askTmux(show);
    m.passthrough = passthrough == "on" || passthrough == "all";
    std::vector<std::string> display = {"display-message", "-p"};
    display.insert(display.end(), target.begin(), target.end());
    display.push_back("#{client_termfeatures}");
    const std::string features = "," + askTmux(display) + ",";
    m.trueColour = features.find(",RGB,") != std::string::npos;
    return m;
}

void appendThroughTmux(std::string& out, std::string_view sequence) {
    out += "\x1bPtmux;";
    for (char c : sequence) {
        if (c == '\x1b') out += '\x1b';
        out += c;
    }
    out += "\x1b\\";
}

}  // namespace host::tty
