// Asking the terminal what it can draw, and opening the front end on it.
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/options.h"
#include "machine/machine.h"
#include "native/terminal/internal.h"

namespace host {

// Opens the terminal front end in two stages: it settles what may be drawn, then asks the terminal
// and builds the setup from its answers. openTerminal refuses unusable cases before changing
// anything, records the terminal in the shared saved state, installs the handlers, and only then
// switches to raw mode, which askTerminal needs. askTerminal writes its questions and feeds the
// growing reply to takeTerminalAnswers, which cuts out complete answers and keeps all other bytes
// in order. Keys typed meanwhile thus reach the front end through setup.input.
void takeTerminalAnswers(std::string& input, TerminalAnswers& answers) {
    std::string rest;
    std::size_t i = 0;
    while (i < input.size()) {
        // An ESC that is the last byte so far is kept like ordinary text; the next call sees it
        // again with whatever followed it.
        if (input[i] != '\x1b' || i + 1 >= input.size()) {
            rest += input[i++];
            continue;
        }
        // APC G ... ST: the kitty graphics answer.
        if (input.compare(i, 3, "\x1b_G") == 0) {
            std::size_t end = input.find("\x1b\\", i);
            if (end == std::string::npos) break;  // not all there yet
            std::string body = input.substr(i + 3, end - i - 3);
            std::size_t semi = body.find(';');
            // With the body "i=31;OK" the semicolon is at 4 and the comparison starts at 5. An
            // error text in its place is still removed from the input, but leaves kitty false.
            if (semi != std::string::npos && body.compare(semi + 1, 2, "OK") == 0) answers.kitty = true;
            i = end + 2;
            continue;
        }
        // DCS 1 $ r ... ST: the current SGR, which keeps a 24-bit colour only in true-colour terminals.
        if (input.compare(i, 5, "\x1bP1$r") == 0 || input.compare(i, 5, "\x1bP0$r") == 0) {
            std::size_t end = input.find("\x1b\\", i);
            if (end == std::string::npos) break;
            std::string body = input.substr(i + 5, end - i - 5);
            // Both spellings of the colour count: semicolons as in "48;2;1;2;3m", and colons, with
            // or without an empty field before the 1.
            if (input[i + 2] == '1' &&
                (body.find("2;1;2;3") != std::string::npos || body.find(":1:2:3") != std::string::npos))
                answers.trueColour = true;
            i = end + 2;
            continue;
        }
        if (input[i + 1] == '[') {
            // The scan for the final byte starts after the '[', which itself lies in the range of
            // final bytes and would end it at once.
            std::size_t end = i + 2;
            while (end < input.size() && (static_cast<uint8_t>(input[end]) < 0x40 || input[end] > 0x7E))
                ++end;
            if (end >= input.size()) break;
            std::string params = input.substr(i + 2, end - i - 2);
            char final = input[end];
            if (final == 'c' && !params.empty() && params[0] == '?') {
                answers.attributes = true;
                // Compares whole parameters, so 64 or 14 is not taken for 4. With "?62;4;22", s
                // starts at 1 past the '?', "62" fails, "4" matches, and after "22" s is 9, beyond
                // the size of 8, which ends the loop.
                for (std::size_t s = 1; s <= params.size();) {
                    std::size_t e = params.find(';', s);
                    if (e == std::string::npos) e = params.size();
                    if (params.compare(s, e - s, "4") == 0) answers.sixel = true;
                    s = e + 1;
                }
                i = end + 1;
                continue;
            }
            int a = 0, h = 0, w = 0;
            // The height comes before the width: "6;16;8" gives a cell 8 wide and 16 high. A size
            // outside 1 to 999 is dropped from the input without being stored.
            if (final == 't' && std::sscanf(params.c_str(), "%d;%d;%d", &a, &h, &w) == 3 && a == 6) {
                if (h > 0 && w > 0 && h < 1000 && w < 1000) {
                    answers.cellWidth = w;
                    answers.cellHeight = h;
                }
                i = end + 1;
                continue;
            }
        }
        // Something else, such as an arrow key: the ESC alone moves over here and the following
        // bytes follow one at a time.
        rest += input[i++];
    }
    // After a break this keeps the unfinished sequence from its ESC on, so a later call can
    // complete it; after a full pass it adds nothing.
    rest.append(input, i, std::string::npos);
    input = std::move(rest);
}

namespace tty {

TerminalAnswers askTerminal(std::string& input, const Multiplexer& multiplexer) {
    TerminalAnswers answers;
    // Whether it speaks kitty graphics (which also says it has true colour);
    // tmux and screen take no APC, so there only through tmux's passthrough.
    constexpr std::string_view kittyQuery = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    std::string questions;
    if (!multiplexer.tmux && !multiplexer.screen)
        questions = kittyQuery;
    else if (multiplexer.passthrough)
        appendThroughTmux(questions, kittyQuery);
    // A 24-bit background, asked back (DECRQSS) and reset; the cell size; then
    // the device attributes, which every terminal answers last.
    questions += "\x1b[48;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m\x1b[16t\x1b[c";
    writeAll(saved.outFd, questions.data(), questions.size());
    HostClock::time_point deadline = HostClock::now() + answerWait;
    std::string received;
    while (!answers.attributes) {
        // Rounded up, so that a remaining fraction of a millisecond still counts as 1 and the loop
        // ends only once the deadline is reached.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - HostClock::now()).count();
        if (left <= 0 || machine::hostInterruptPending) break;
        pollfd p{saved.inFd, POLLIN, 0};
        // Waits at most 4 ms at a time, so a pending interrupt is noticed quickly. A time-out or
        // an interrupted poll just goes round to the checks above.
        if (::poll(&p, 1, static_cast<int>(std::min<decltype(left)>(left, 4))) <= 0) continue;
        char block[256];
        ssize_t n = ::read(saved.inFd, block, sizeof block);
        if (n <= 0) break;
        received.append(block, static_cast<std::size_t>(n));
        takeTerminalAnswers(received, answers);
    }
    input += received;
    return answers;
}

}  // namespace tty

using namespace tty;

bool terminalDrawable() {
    const char* term = std::getenv("TERM");
    return term && *term && std::string_view(term) != "dumb";
}

std::unique_ptr<FrontEnd> openTerminal(TerminalGraphics graphics, std::string& error, std::string& notice) {
    if (!::isatty(STDOUT_FILENO)) {
        error = "--display=terminal needs standard output to be a terminal";
        return nullptr;
    }
    if (!terminalDrawable()) {
        const char* term = std::getenv("TERM");
        // An empty TERM is reported as not set, as terminalDrawable treats the two alike.
        error = std::string("--display=terminal cannot draw on this terminal: TERM is ") +
                (term && *term ? "dumb" : "not set");
        return nullptr;
    }
    TerminalSetup setup;
    // The sixel encoder (and with it libchafa and glib) only for a terminal that draws sixels.
    SixelEncoder sixel = nullptr;
    // Sixels asked for by name must load or the opening fails; the automatic choice below falls
    // back to half blocks instead.
    if (graphics == TerminalGraphics::sixel) {
        std::string why;
        sixel = loadSixelEncoder(why);
        if (!sixel) {
            error = "--terminal-graphics=sixel is not available: " + why;
            return nullptr;
        }
    }
    const Multiplexer multiplexer = findMultiplexer();
    const bool kittyPasses = (!multiplexer.tmux && !multiplexer.screen) || multiplexer.passthrough;
    if (graphics == TerminalGraphics::kitty && !kittyPasses) {
        error = multiplexer.tmux
                    ? "--terminal-graphics=kitty cannot pass through tmux: its allow-passthrough is off"
                    : "--terminal-graphics=kitty cannot pass through screen";
        return nullptr;
    }
    saved.outFd = STDOUT_FILENO;
    struct stat terminal {};
    // loseTerminal compares this device number with descriptors 0 to 2 to find those to point at
    // /dev/null.
    if (::fstat(saved.outFd, &terminal) == 0) saved.device = terminal.st_rdev;
    // With standard input redirected there is no raw mode, no keys and no questions; the picture
    // can still be drawn.
    saved.inFd = ::isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
    static bool atExitSet = false;
    if (!atExitSet) {
        std::atexit(restoreAtExit);
        atExitSet = true;
    }
    // Comes after the descriptors are saved, which the handlers use, and before the modes change,
    // so that a fatal signal in raw mode finds its handler in place.
    installHandlers();
    if (saved.inFd >= 0 && ::tcgetattr(saved.inFd, &saved.modes) == 0) {
        termios raw = saved.modes;
        // Keys one by one and unseen; output stays as it was (line ends,
        // the console text) and Ctrl+C stays the interrupt.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_iflag &= static_cast<tcflag_t>(~IXON);
        // Zero for both makes read return at once with what is there, even nothing, instead of
        // blocking.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        // Set before the change: a signal arriving in between then puts the old modes back, which
        // does no harm if they were still in force.
        saved.raw = 1;
        if (::tcsetattr(saved.inFd, TCSANOW, &raw) == 0) {
            setup.keysToo = true;
        } else {
            saved.raw = 0;
        }
    }
    TerminalAnswers answers;
    // Only a terminal that can answer is asked.
    if (setup.keysToo) answers = askTerminal(setup.input, multiplexer);
    switch (graphics) {
        case TerminalGraphics::kitty:
            setup.drawing = Drawing::kitty;
            break;
        case TerminalGraphics::sixel:
            setup.drawing = Drawing::sixel;
            break;
        case TerminalGraphics::blocks:
            setup.drawing = Drawing::blocks;
            break;
        case TerminalGraphics::automatic:
            // Kitty wins when both are offered. With neither answer, setup.drawing keeps its
            // initial value.
            if (answers.kitty) {
                setup.drawing = Drawing::kitty;
            } else if (answers.sixel) {
                std::string why;
                sixel = loadSixelEncoder(why);
                setup.drawing = sixel ? Drawing::sixel : Drawing::blocks;
                if (!sixel)
                    notice = "mosaika: the terminal draws sixels, but " + why + "; half blocks instead\n";
            }
            break;
    }
    const char* colourTerm = std::getenv("COLORTERM");
    std::string_view ct = colourTerm ? colourTerm : "";
    setup.trueColour =
        ct == "truecolor" || ct == "24bit" || answers.trueColour || answers.kitty || multiplexer.trueColour;
    setup.cellWidth = answers.cellWidth;
    setup.cellHeight = answers.cellHeight;
    setup.sixel = sixel;
    // Copied into saved because restoreTerminal, which also runs in signal handlers, has no front
    // end to ask how to remove the images.
    saved.kitty = setup.drawing == Drawing::kitty;
    // Being inside tmux is enough here: kitty by name was refused above without passthrough, and
    // the automatic choice needs an answer to a query sent only when it can pass.
    setup.passthrough = saved.kitty && multiplexer.tmux;
    saved.passthrough = setup.passthrough;
    return std::make_unique<TerminalFrontEnd>(std::move(setup));
}

}  // namespace host
