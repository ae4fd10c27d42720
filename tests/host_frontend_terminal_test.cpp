// The terminal front end on a pseudo-terminal: the mosaika binary's output
// captured and read back as a terminal would show it, keys typed into it, and
// the terminal's modes compared before and after however the run ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "native/terminal/terminal.h"
#include "tests/host_frontend_cells.h"
#include "tests/host_frontend_support.h"
#include "tests/support/png_read.h"
#include "tests/support/viewer_run.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

namespace {

using namespace std::chrono_literals;

// Private mode 1049 switches to the alternate screen and back. The tests use the two strings as
// landmarks: what stands before the first is console text on the main screen, what stands between
// them is the picture, and a wait for either shows which screen the run is on.
constexpr char enterPicture[] = "\x1b[?1049h";
constexpr char leavePicture[] = "\x1b[?1049l";

// The terminal the binary runs on: its size, and what it answers when asked
// about kitty graphics (an APC G query), sixel (the primary device
// attributes, attribute 4) and its cell size (CSI 16 t).
struct FakeTerminal {
    // The first four fields keep this order because tests build the struct by position, as in
    // FakeTerminal{80, 25, 640, 400}. All four are int, so a swapped pair would still compile and
    // give the run another terminal size.
    int columns = 80, rows = 24;
    // Left at 0, the window size carries no pixel measure. With 640 by 400 pixels over 80 by 25
    // cells, a cell works out at 8 by 16.
    int pixelsWide = 0, pixelsHigh = 0;  // as TIOCGWINSZ reports them
    // PtyRun first strips TERM, COLORTERM, DISPLAY and a few others from the inherited environment
    // and then adds these entries. An empty list therefore means a run with TERM unset, and a test
    // that wants colours or a display has to add the variable here.
    std::vector<std::string> env = {"TERM=xterm-256color"};
    // These choose the replies in answer(). trueColour affects just the reply about the stored
    // SGR; the COLORTERM variable is a separate matter and goes through env.
    bool kitty = false, sixel = false, trueColour = false;
    bool answers = true;         // false: a terminal that answers nothing
    // With a shell in between, the pid PtyRun holds is the shell's. Signals, waits and exit codes
    // then concern the shell, and a test that needs mosaika itself looks it up with onlyChild().
    bool viaShell = false;       // mosaika a shell's child, the shell the session leader
    bool hangUpIgnored = false;  // started with SIGHUP ignored (as nohup does)
    std::string binary = MOSAIKA_BINARY;
};

// The binary on a terminal of its own: standard input and output are the
// pseudo-terminal, standard error a file.
class PtyRun {
   public:
    PtyRun(const std::vector<std::string>& words, const std::string& directory, int columns = 80,
           int rows = 24)
        : PtyRun(words, directory, FakeTerminal{columns, rows}) {}
    // Opens the pseudo-terminal, sets its size, records its modes and only then forks, so the
    // child finds the size in place and before_ holds the modes from before any change. Each early
    // return leaves pid_ at -1, which ok() reports; tests check that before using the object.
    PtyRun(const std::vector<std::string>& words, const std::string& directory, const FakeTerminal& terminal)
        : directory_(directory), terminal_(terminal) {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process, which would otherwise be open to its Ctrl+C and hang-up signals.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        // ptsname() returns a buffer that a later call may overwrite, so the name is copied at
        // once. The child opens the terminal by this name after the fork.
        std::string slaveName = ::ptsname(master_);
        // The parent keeps this end open for the object's whole life. now() and resize() work
        // through it, and since one opener remains after the child has gone, the last output can
        // still be read from the master and the final modes can still be compared.
        slave_ = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0) return;
        winsize size{};
        size.ws_col = static_cast<unsigned short>(terminal.columns);
        size.ws_row = static_cast<unsigned short>(terminal.rows);
        size.ws_xpixel = static_cast<unsigned short>(terminal.pixelsWide);
        size.ws_ypixel = static_cast<unsigned short>(terminal.pixelsHigh);
        ::ioctl(slave_, TIOCSWINSZ, &size);
        ::tcgetattr(slave_, &before_);
        // TERM and COLORTERM are in the list of names to remove and may be in terminal.env as
        // well. The given entries are appended after the filtering, so they stay, while whatever
        // the developer's own terminal or desktop had set does not reach the run.
        std::vector<std::string> env = frontendtest::environmentWith(
            terminal.env, {"DISPLAY", "WAYLAND_DISPLAY", "COLORTERM", "TERM", "TMUX", "MOSAIKA_MODULE_DIR"});
        std::string errPath = directory + "/child.err";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            // setsid() has just left the child without a controlling terminal, so this open, made
            // without O_NOCTTY, gives it one. That is what turns a typed \x03 into SIGINT and the
            // closing of the master into SIGHUP; with O_NOCTTY added, the break and hang-up tests
            // would lose their signals.
            int tty = ::open(slaveName.c_str(), O_RDWR);  // the controlling terminal of the new session
            // Standard error goes to a file so that messages do not mix with the screen output.
            // Tests can then demand an empty or one-line error text and replay the output as a
            // terminal would.
            int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(tty, 0);
            ::dup2(tty, 1);
            ::dup2(err, 2);
            ::close(master_);
            ::close(slave_);
            // 126 marks a failed chdir and 127, in execChild(), a failed exec, so that either
            // shows up as an exit code in the test's message.
            if (::chdir(directory.c_str()) != 0) ::_exit(126);
            // An ignored signal stays ignored across exec, unlike a handler, so setting it here is
            // enough for the binary to start with SIGHUP ignored.
            if (terminal.hangUpIgnored) ::signal(SIGHUP, SIG_IGN);
            if (terminal.viaShell) {
                // After -c and the script, the first word becomes $0 and the rest "$@", so the
                // binary and its words reach the run without being parsed as shell text. The
                // trailing exit keeps a shell that would replace itself with its last command from
                // doing so; without it mosaika might take over the shell's pid and be no child at
                // all.
                std::vector<std::string> shell = {"-c", "\"$0\" \"$@\"; exit $?", terminal.binary};
                shell.insert(shell.end(), words.begin(), words.end());
                frontendtest::execChild("/bin/sh", shell, env);
            }
            // Reached only without the shell, because execChild() does not return: it either
            // becomes the new program or leaves with 127.
            frontendtest::execChild(terminal.binary, words, env);
        }
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    // Cleans up after a test that left early through a failed ASSERT. A child not yet waited for
    // is killed and reaped; finished_ guards against signalling a pid that was already reaped and
    // may belong to another process by now.
    ~PtyRun() {
        if (pid_ > 0 && !finished_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // hangUp() sets master_ to -1 after closing it, so the descriptor is not closed a second
        // time here, when its number might already be in use for something else.
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    bool ok() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The terminal emulator goes away: its end of the pseudo-terminal closes,
    // which hangs the terminal up.
    void hangUp() {
        // Takes what the child has written so far, because output still waiting in the
        // pseudo-terminal cannot be read once the master is closed.
        drain(0);
        ::close(master_);
        // From here on drain() just sleeps briefly, and finish() can still wait for the child
        // without touching a closed descriptor.
        master_ = -1;
    }
    // The terminal's window takes a new size.
    void resize(int columns, int rows) {
        // The pixel fields stay 0, so a resize also drops any pixel size given at the start. When
        // the size differs from the present one, the kernel sends SIGWINCH to the terminal's
        // foreground process group, which is how the run hears of it.
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ::ioctl(slave_, TIOCSWINSZ, &size);
    }
    // The child was waited for by the test itself.
    void reaped() { finished_ = true; }
    // The text is only ever appended to, so a position returned by waitFor() or waitQuiet() stays
    // valid later, also in the out field that finish() returns.
    const std::string& output() const { return output_; }
    const termios& before() const { return before_; }
    // Asks through the parent's own end, so it works both while the child runs and after it has
    // ended.
    termios now() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }

    // Reads until the text appears at or after `from`; its position, or npos.
    std::size_t waitFor(const std::string& text, std::size_t from = 0,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        // The text is looked for before the clock is, so something already received is found even
        // with a limit of zero. Each round searches again from the same place, and a sequence
        // split between two reads is found once its second half has come.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::size_t at = output_.find(text, from);
            if (at != std::string::npos) return at;
            if (std::chrono::steady_clock::now() > deadline) return std::string::npos;
            // Reading also answers the child's questions. A child that asks something gets its
            // reply only while the test is inside a call that drains, such as this one,
            // waitQuiet() or finish().
            drain(20);
        }
    }
    // Used for the keys a test types and for the fake terminal's replies alike: both arrive at the
    // child as terminal input, in the order written. The line discipline sees them first, so \x03
    // becomes an interrupt while ISIG is on.
    void type(const std::string& bytes) { (void)::write(master_, bytes.data(), bytes.size()); }
    // Reads until nothing has come for `quiet`; the output's length then.
    std::size_t waitQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
        // An upper bound for a child that keeps on writing. The call then returns the length so
        // far, without any sign that quiet was not reached.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::size_t seen = output_.size();
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            drain(20);
            // Any growth starts the quiet period afresh. With 300 ms asked for and the last bytes
            // arriving after 100 ms, the call returns after about 400 ms.
            if (output_.size() != seen) {
                seen = output_.size();
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since >= quiet) {
                break;
            }
        }
        return output_.size();
    }

    // Waits for the child's end, reading what it still writes.
    frontendtest::Child finish(std::chrono::seconds limit = std::chrono::seconds(30)) {
        frontendtest::Child result;
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            // The output has to be read while waiting: a pseudo-terminal's buffer is small, and a
            // child blocked on writing a picture into a full one would never come to its end.
            drain(10);
            if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
            if (std::chrono::steady_clock::now() > deadline) {
                // On a timeout the signal field ends up as SIGKILL from the kill below, so tests
                // check timedOut before they look at how the run ended.
                result.timedOut = true;
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
        }
        finished_ = true;
        // One more read after the child is reaped, for bytes written between the last drain and
        // its exit. Without it the sequence that leaves the alternate screen could be missing from
        // the result.
        drain(50);
        // Exactly one of the two fields changes: a normal exit leaves signal at 0, and an end by
        // signal leaves exitCode at -1.
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        // The whole output from the start of the run, not just what came during this call, so
        // earlier positions can be used on it directly.
        result.out = output_;
        result.err = frontendtest::readFile(directory_ + "/child.err");
        return result;
    }

   private:
    void drain(int waitMs) {
        if (master_ < 0) {
            // With the master closed there is nothing to poll. The short sleep keeps the loop in
            // finish() from spinning until the child ends.
            if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        pollfd p{master_, POLLIN, 0};
        // Waits up to waitMs for the first bytes. Nothing in time, or an interrupted poll, returns
        // to the caller, whose own loop decides whether to try again.
        if (::poll(&p, 1, waitMs) <= 0) return;
        char block[8192];
        ssize_t n;
        // The master is non-blocking, so this empties it and stops when read() finds nothing more.
        // On a blocking descriptor the last read would hang until the child wrote again.
        while ((n = ::read(master_, block, sizeof block)) > 0)
            output_.append(block, static_cast<std::size_t>(n));
        answer();
    }

    // The fake terminal's answers to the questions in what came since the last look.
    void answer() {
        if (!terminal_.answers) return;
        for (;;) {
            // The three questions are looked for together and the earliest is handled first, so
            // replies go back in the order asked. A program may take the reply to a later question
            // as the sign that an earlier one will get none.
            std::size_t kitty = output_.find("\x1b_G", asked_), attributes = output_.find("\x1b[c", asked_),
                        sgr = output_.find("\x1bP$qm\x1b\\", asked_);
            // npos is the largest size_t, so min() yields a real position whenever one of the
            // three was found and npos only when none was.
            std::size_t at = std::min({kitty, attributes, sgr});
            if (at == std::string::npos) break;
            if (at == kitty) {
                std::size_t end = output_.find("\x1b\\", at);
                // The command has not come in full. asked_ stays where it is, and the next drain
                // looks at the same command again from its beginning.
                if (end == std::string::npos) break;
                std::string body = output_.substr(at, end - at);
                // Image transfers and deletions start with the same bytes, so only a command with
                // a=q gets a reply. A terminal without kitty graphics stays silent here. The id in
                // the reply is a fixed 31, not copied from the question.
                if (terminal_.kitty && body.find("a=q") != std::string::npos) type("\x1b_Gi=31;OK\x1b\\");
                asked_ = end + 2;
            } else if (at == sgr) {
                // The SGR as the terminal keeps it: a 24-bit colour survives only in true colour.
                type(terminal_.trueColour ? "\x1bP1$r0;48;2;1;2;3m\x1b\\" : "\x1bP1$r0;48;5;16m\x1b\\");
                // The question is seven bytes long: ESC P $ q m ESC and the backslash. Moving past
                // all of them keeps it from being answered twice.
                asked_ = at + 7;
            } else {
                // Attribute 4 in the list announces sixel. A terminal without it still replies, so
                // silence about kitty and a reply without the 4 together mean neither kind of
                // graphics.
                type(terminal_.sixel ? "\x1b[?62;4;22c" : "\x1b[?62;22c");
                asked_ = at + 3;
            }
        }
    }

    std::string directory_;
    FakeTerminal terminal_;
    // Where the search for unanswered questions resumes in output_. It only moves forward, past
    // each command dealt with.
    std::size_t asked_ = 0;
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    // Set once the child has been waited for, by finish() or by the test through reaped(). The
    // destructor then leaves the pid alone.
    bool finished_ = false;
    termios before_{};
    std::string output_;
};

// The terminal's modes that matter to whoever uses it next.
::testing::AssertionResult sameModes(const termios& a, const termios& b) {
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_lflag != b.c_lflag || a.c_cflag != b.c_cflag)
        return ::testing::AssertionFailure() << "flags differ: lflag " << std::hex << a.c_lflag << " / "
                                             << b.c_lflag << ", iflag " << a.c_iflag << " / " << b.c_iflag;
    // The control characters include VMIN and VTIME, which programs commonly change along with the
    // flags when they read keys one by one; a terminal given back with other values would still
    // read oddly in the next program.
    if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0)
        return ::testing::AssertionFailure() << "c_cc differs";
    return ::testing::AssertionSuccess();
}

using Screen = frontendtest::CellScreen;

// The limit is strict: a channel 39 off passes and one 40 off does not. That leaves room for JPEG
// loss and scaling, while the test picture's channels are either 0 or 255, so one field's colour
// cannot pass for another's.
bool near(const int rgb[3], int r, int g, int b) {
    return std::abs(rgb[0] - r) < 40 && std::abs(rgb[1] - g) < 40 && std::abs(rgb[2] - b) < 40;
}

#if MOSAIKA_HAVE_LIBJPEG
// 640x400 in four flat fields: red | blue above line 208, green | white below;
// the edges at block boundaries so that the decode keeps them sharp.
std::vector<uint8_t> fourFields() {
    fixtures::Picture p;
    p.width = 640;
    p.height = 400;
    p.components = 3;
    p.samples.resize(640 * 400 * 3);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            uint8_t* s = p.pixel(x, y);
            // Both edges are multiples of 8, the size of a JPEG block: 320 is 40 blocks and 208 is
            // 26. Each block is thus one flat colour. An edge inside a block would ring into its
            // neighbourhood and blur the colours the test samples.
            bool left = x < 320, top = y < 208;
            // For example the upper left gives 255, 0, 0 and the lower right 255, 255, 255. The
            // screen test repeats the same conditions for its expected colours, so the two places
            // have to change together.
            s[0] = top ? (left ? 255 : 0) : (left ? 0 : 255);
            s[1] = top ? 0 : 255;
            s[2] = top ? (left ? 0 : 255) : (left ? 0 : 255);
        }
    fixtures::EncodeOptions options;
    // 4:4:4 stores colour at full resolution, so there is no averaging of colour between
    // neighbouring pixels.
    options.sampling = fixtures::sampling::s444;
    options.quality = 95;
    return fixtures::encodeJpeg(p, options);
}
#endif

// The images a terminal was sent with the kitty graphics protocol (a=T, 24-bit
// RGB, in chunks), decoded.
struct Image {
    // The size the sender declared. For a kitty image rgb holds whatever bytes arrived, which may
    // not match it, so a test compares the two before indexing.
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    int paintedRows = 0;  // sixel: the rows any pixel was set in, whatever the raster attributes say
};

// Returns -1 for whatever is outside the alphabet, the = padding included; the decoder skips such
// characters.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Walks the graphics commands in order. One with a=T starts an image, the payloads of it and the
// following chunks are joined, and m=0 ends the image and decodes it. An image cut off before its
// last chunk is not returned.
std::vector<Image> kittyImages(const std::string& out) {
    std::vector<Image> images;
    std::string data;
    bool inImage = false;
    Image image;
    for (std::size_t at = out.find("\x1b_G"); at != std::string::npos; at = out.find("\x1b_G", at + 1)) {
        std::size_t end = out.find("\x1b\\", at);
        if (end == std::string::npos) break;
        std::string body = out.substr(at + 3, end - at - 3);
        std::size_t semi = body.find(';');
        std::string keys = body.substr(0, semi),
                    payload = semi == std::string::npos ? "" : body.substr(semi + 1);
        // The added comma lets the first key be found like the others and keeps a key from
        // matching inside another. It also shifts positions by one: in "a=T,s=640" the search for
        // s gives 4, and 4 + 1 + 1 is where 640 begins in keys. A missing key gives -1.
        auto value = [&](const std::string& key) {
            std::size_t k = ("," + keys).find("," + key + "=");
            return k == std::string::npos ? -1 : std::atoi(keys.c_str() + k + key.size() + 1);
        };
        if (keys.find("a=T") != std::string::npos) {
            EXPECT_EQ(value("f"), 24);
            image = Image{value("s"), value("v"), {}};
            data.clear();
            inImage = true;
        }
        // Commands outside an image, such as queries and deletions, carry nothing to collect.
        if (!inImage) continue;
        data += payload;
        // A missing m reads as -1, so only an explicit m=0 completes an image. Decoding waits
        // until then because the base64 text of all chunks is treated as one string.
        if (value("m") == 0) {
            uint32_t bits = 0;
            int count = 0;
            for (char c : data) {
                int v = base64Value(c);
                if (v < 0) continue;
                // Six bits come in per character and a byte goes out whenever eight are held. T is
                // 19 and W is 22: after both, twelve bits are held, the upper eight give 0x4D, and
                // four wait for the next character. Older bits shifted off the top have already
                // been put out.
                bits = bits << 6 | static_cast<uint32_t>(v);
                count += 6;
                if (count >= 8) {
                    count -= 8;
                    image.rgb.push_back(static_cast<uint8_t>(bits >> count));
                }
            }
            images.push_back(image);
            inImage = false;
        }
    }
    return images;
}

// The sixel images in the output (DCS ... q ... ST), decoded: colour
// registers in percent, six-pixel bands, repeats, carriage returns and new lines.
std::vector<Image> sixelImages(const std::string& out) {
    std::vector<Image> images;
    for (std::size_t at = out.find("\x1bP"); at != std::string::npos; at = out.find("\x1bP", at + 1)) {
        std::size_t q = out.find('q', at), end = out.find("\x1b\\", at);
        if (q == std::string::npos || end == std::string::npos || q > end) break;
        Image image;
        std::vector<uint32_t> palette(256, 0);
        std::vector<std::vector<uint32_t>> rows;
        int x = 0, band = 0;
        uint32_t colour = 0;
        // Reads digits and moves i past them. No digit at all gives 0 and leaves i where it was,
        // so callers step over separators themselves.
        auto number = [&](std::size_t& i) {
            int v = 0;
            while (i < end && out[i] >= '0' && out[i] <= '9') v = v * 10 + (out[i++] - '0');
            return v;
        };
        // The loop header does not advance i. Each branch below has to, or the loop would stay on
        // one character for ever.
        for (std::size_t i = q + 1; i < end;) {
            char c = out[i];
            if (c == '"') {
                ++i;
                // The raster attributes are four numbers, as in "1;1;640;400. The first two, the
                // pixel's aspect, are read past, and the last two are the width and height.
                number(i), ++i, number(i), ++i;
                image.width = number(i);
                ++i;
                image.height = number(i);
            } else if (c == '#') {
                ++i;
                int n = number(i);
                // With parameters the command defines the register, as #5;2;100;0;0 does for red;
                // without them, as in #5, it picks one defined before. Either way the register
                // becomes the current colour.
                if (i < end && out[i] == ';') {
                    int v[4] = {0, 0, 0, 0};
                    for (int k = 0; k < 4 && i < end && out[i] == ';'; ++k) ++i, v[k] = number(i);
                    EXPECT_EQ(v[0], 2) << "colours in RGB";
                    auto channel = [](int percent) {
                        // Percent to 0..255 with rounding: 50 gives (12750 + 50) / 100 = 128, and
                        // 100 gives 255.
                        return static_cast<uint32_t>((percent * 255 + 50) / 100);
                    };
                    palette[n & 255] = channel(v[1]) << 16 | channel(v[2]) << 8 | channel(v[3]);
                }
                // The colour's value is taken, not the register's number, so defining the register
                // anew later does not change pixels already painted.
                colour = palette[n & 255];
            } else if (c == '$') {
                // Back to the left edge of the same band, so that the next colour can be laid over
                // the same six rows.
                x = 0, ++i;
            } else if (c == '-') {
                x = 0, ++band, ++i;
            } else if (c == '!' || (c >= '?' && c <= '~')) {
                // A repeat such as !14~ stands for fourteen times the character after the number,
                // so c is replaced by that character before it is decoded.
                int repeat = 1;
                if (c == '!') {
                    ++i;
                    repeat = number(i);
                    c = out[i];
                }
                ++i;
                // The character's distance from ? holds six pixels, the lowest bit at the top. ~
                // gives 63, a full column; @ gives 1, the top pixel alone; ? gives 0, which paints
                // nothing yet still moves x on.
                int bits = c - '?';
                if (rows.size() < static_cast<std::size_t>(band + 1) * 6) rows.resize((band + 1) * 6);
                for (int r = 0; r < repeat; ++r, ++x)
                    for (int k = 0; k < 6; ++k)
                        if (bits >> k & 1) {
                            std::vector<uint32_t>& row = rows[band * 6 + k];
                            if (row.size() <= static_cast<std::size_t>(x)) row.resize(x + 1, 0);
                            row[x] = colour;
                            // Keeps the lowest row painted, counted from 1. Bit 3 of band 66 gives
                            // 66 * 6 + 3 + 1 = 400, so a 400-line picture that also painted the
                            // rest of its last band would show up as 402.
                            image.paintedRows = std::max(image.paintedRows, band * 6 + k + 1);
                        }
            } else {
                ++i;
            }
        }
        // Starts out black, and pixels painted beyond the declared size are dropped from rgb. For
        // too many rows paintedRows remains the evidence.
        image.rgb.assign(static_cast<std::size_t>(image.width) * image.height * 3, 0);
        for (int y = 0; y < image.height && y < static_cast<int>(rows.size()); ++y)
            for (int xx = 0; xx < image.width && xx < static_cast<int>(rows[y].size()); ++xx)
                for (int k = 0; k < 3; ++k)
                    image.rgb[(static_cast<std::size_t>(y) * image.width + xx) * 3 + k] =
                        static_cast<uint8_t>(rows[y][xx] >> (16 - 8 * k));
        images.push_back(image);
        at = end;
    }
    return images;
}

// Every drawing (half blocks, images) lies inside a synchronized-output bracket.
::testing::AssertionResult framesInsideBrackets(const std::string& out) {
    std::size_t open = 0, closed = 0;
    std::vector<std::pair<std::size_t, std::size_t>> brackets;
    for (std::size_t at = out.find("\x1b[?2026h"); at != std::string::npos;
         at = out.find("\x1b[?2026h", at + 1)) {
        std::size_t end = out.find("\x1b[?2026l", at);
        if (end == std::string::npos) return ::testing::AssertionFailure() << "a bracket left open at " << at;
        brackets.push_back({at, end});
        ++open;
    }
    for (std::size_t at = out.find("\x1b[?2026l"); at != std::string::npos;
         at = out.find("\x1b[?2026l", at + 1))
        ++closed;
    // Text without any bracket fails outright, so a run that drew nothing cannot pass.
    if (open == 0) return ::testing::AssertionFailure() << "no synchronized output";
    for (const char* drawing : {"\xE2\x96\x80", "\x1b_Ga=T", "\x1bP"})
        for (std::size_t at = out.find(drawing); at != std::string::npos; at = out.find(drawing, at + 1)) {
            bool inside = false;
            for (auto [b, e] : brackets) inside |= b < at && at < e;
            if (!inside) return ::testing::AssertionFailure() << "drawn outside a bracket at " << at;
        }
    return ::testing::AssertionSuccess() << open << " brackets, " << closed << " closes";
}

// Runs to the end on a scripted key and then examines the captured output: the order of console
// text and picture, the terminal's modes, and the colours left in the cells after replaying the
// part between entering and leaving.
TEST(TerminalFrontEnd, DrawsThePictureOnTheAlternateScreenAndPutsTheTerminalBack) {
#if !MOSAIKA_HAVE_LIBJPEG
    GTEST_SKIP() << "needs libjpeg-turbo for the picture";
#else
    testrun::ScratchDirectory dir("terminal");
    dir.write("f.jpg", fourFields());
    FakeTerminal terminal;
    terminal.env.push_back("COLORTERM=truecolor");
    PtyRun run({"--display=terminal", "--keys=space", "f.jpg"}, dir.path().string(), terminal);
    ASSERT_TRUE(run.ok());
    frontendtest::Child end = run.finish();
    ASSERT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_EQ(end.err, "");
    const std::string& out = end.out;
    std::size_t enter = out.find(enterPicture), leave = out.rfind(leavePicture);
    ASSERT_NE(enter, std::string::npos);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(enter, leave);
    EXPECT_EQ(out.find(enterPicture, enter + 1), std::string::npos) << "one picture, entered once";
    // The console text is on the main screen, before the picture.
    std::size_t banner = out.find("MOSAIKA for PC98");
    ASSERT_NE(banner, std::string::npos);
    EXPECT_LT(banner, enter);
    // A half block shows two pixels, the upper in the foreground colour and the lower in the
    // background colour, so a true-colour picture needs both kinds of sequence.
    EXPECT_NE(out.find("\x1b[38;2;", enter), std::string::npos);
    EXPECT_NE(out.find("\x1b[48;2;", enter), std::string::npos);
    // Nothing is drawn on the main screen.
    EXPECT_EQ(out.substr(0, enter).find("\xE2\x96\x80"), std::string::npos);
    EXPECT_EQ(out.substr(leave).find("\xE2\x96\x80"), std::string::npos);
    EXPECT_TRUE(sameModes(run.before(), run.now()));

    // 640x400 in 80x24 cells: 76x48 half-block pixels from column 2.
    Screen screen(80, 24);
    screen.play(out.substr(enter, leave - enter));
    // The height decides the scale: 48 half rows for 400 lines is 0.12, and 640 * 0.12 is 76 whole
    // columns. That leaves 80 - 76 = 4, two on each side, which is why columns 0 and 79 must be
    // black.
    EXPECT_GE(screen.halfBlocks, 76 * 24);
    for (int row = 0; row < 24; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(near(screen.at(0, row).top, 0, 0, 0) && near(screen.at(79, row).bottom, 0, 0, 0));
        for (int column : {4, 20, 34, 42, 60, 75}) {
            SCOPED_TRACE(column);
            // The picture's middle lies near column 2 + 38 = 40. The sampled columns nearest to it
            // are 34 and 42, so a slightly blended cell at the edge is not among them.
            bool left = column < 38;
            const Screen::Cell& c = screen.at(column, row);
            // Pixel rows 0-24 are above line 208 of the frame, 25 on below it: row 12 holds both.
            const int* halves[2] = {c.top, c.bottom};
            for (int h = 0; h < 2; ++h) {
                bool top = 2 * row + h < 25;
                int r = top ? (left ? 255 : 0) : (left ? 0 : 255);
                int g = top ? 0 : 255;
                int b = top ? (left ? 0 : 255) : (left ? 0 : 255);
                EXPECT_TRUE(near(halves[h], r, g, b)) << (h ? "lower " : "upper ") << halves[h][0] << ","
                                                      << halves[h][1] << "," << halves[h][2];
            }
        }
    }
#endif
}

// Each step waits for its effect in the output before the next key is typed, and searches from
// where the previous one was found. That way a screen change seen earlier cannot satisfy a later
// wait.
TEST(TerminalFrontEnd, KeysTypedIntoTheTerminalDriveTheViewerAndTabShowsTheConsole) {
#if !MOSAIKA_HAVE_LIBJPEG
    GTEST_SKIP() << "needs libjpeg-turbo for the picture";
#else
    testrun::ScratchDirectory dir("terminal-keys");
    dir.write("f.jpg", fourFields());
    PtyRun run({"--display=terminal", "f.jpg"}, dir.path().string(), 100, 30);
    ASSERT_TRUE(run.ok());
    // The key wait, on the picture; the keyboard is raw while the run lasts.
    std::size_t first = run.waitFor(enterPicture);
    ASSERT_NE(first, std::string::npos) << run.output();
    // The end of the first synchronized frame shows that the picture has been drawn. The modes are
    // read after it and not at once after the screen switch.
    ASSERT_NE(run.waitFor("\x1b[?2026l", first), std::string::npos);
    termios during = run.now();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl+C stays the interrupt";
    // TAB: the PC-98 screen, which is the console text on the main screen.
    run.type("\t");
    std::size_t back = run.waitFor(leavePicture, first);
    ASSERT_NE(back, std::string::npos);
    // Any key: the picture again; return ends the run.
    run.type("x");
    std::size_t again = run.waitFor(enterPicture, back);
    ASSERT_NE(again, std::string::npos);
    run.type("\r");
    frontendtest::Child end = run.finish();
    ASSERT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_NE(end.out.find(leavePicture, again), std::string::npos);
    EXPECT_TRUE(sameModes(run.before(), run.now()));
#endif
}

// Each case starts a run that waits on the picture with no scripted key, ends it in its own way,
// and then asks for the same three things: the alternate screen left, no bracket open, and the
// modes as before.
TEST(TerminalFrontEnd, TheTerminalComesBackAfterABreakOrAFatalSignal) {
#if !MOSAIKA_HAVE_LIBJPEG
    GTEST_SKIP() << "needs libjpeg-turbo for the picture";
#else
    testrun::ScratchDirectory dir("terminal-signals");
    dir.write("f.jpg", fourFields());
    struct Case {
        const char* name;
        // An empty list means that typed goes to the terminal instead, where the line discipline
        // turns it into SIGINT. The bytes thus take the path of a real Ctrl+C, not that of kill().
        std::vector<int> signals;  // sent to the process, or none: the bytes typed at the terminal
        int exitCode;              // the break's 2, or -1: ended by the (last) signal
        const char* typed = "\x03";
    };
    const Case cases[] = {
        {"Ctrl+C, the DOS break", {}, 2},
        // The second interrupt comes while the first waits for the machine: still the one break.
        {"Ctrl+C twice at once", {}, 2, "\x03\x03"},
        {"Ctrl+C twenty times",
         {},
         2,
         "\x03\x03\x03\x03\x03\x03\x03\x03\x03\x03\x03\x03\x03\x03\x03\x03\x03\x03\x03\x03"},
        {"SIGTERM, the break as well", {SIGTERM}, 2},
        {"SIGINT and SIGTERM together", {SIGINT, SIGTERM, SIGINT}, 2},
        {"SIGHUP", {SIGHUP}, -1},
        {"SIGQUIT", {SIGQUIT}, -1},
        {"SIGSEGV", {SIGSEGV}, -1},
        {"SIGABRT", {SIGABRT}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyRun run({"--display=terminal", "f.jpg"}, dir.path().string());
        ASSERT_TRUE(run.ok());
        std::size_t first = run.waitFor(enterPicture);
        ASSERT_NE(first, std::string::npos) << run.output();
        ASSERT_NE(run.waitFor("\x1b[?2026l", first), std::string::npos);
        // A check on the test itself: were the modes unchanged at this point, their being equal at
        // the end would prove nothing.
        EXPECT_FALSE(sameModes(run.before(), run.now())) << "the keyboard is raw while the picture is up";
        if (c.signals.empty()) run.type(c.typed);
        // Sent back to back without waiting, so a later signal can arrive while an earlier one is
        // still being dealt with.
        for (int s : c.signals) ::kill(run.pid(), s);
        frontendtest::Child end = run.finish();
        ASSERT_FALSE(end.timedOut);
        if (c.exitCode >= 0) {
            EXPECT_EQ(end.signal, 0);
            EXPECT_EQ(end.exitCode, c.exitCode) << end.err;
            EXPECT_EQ(end.err.find("still holds"), std::string::npos) << end.err;
        } else {
            // Ended by the signal, or by a sanitizer's report of it (which may abort).
            EXPECT_TRUE(end.signal == c.signals.back() || end.signal == SIGABRT || end.exitCode > 0)
                << end.signal << " " << end.exitCode;
        }
        EXPECT_NE(end.out.find(leavePicture, first), std::string::npos);
        // No synchronized-output bracket is left open, however the run ended.
        std::size_t lastOpen = end.out.rfind("\x1b[?2026h");
        ASSERT_NE(lastOpen, std::string::npos);
        EXPECT_NE(end.out.find("\x1b[?2026l", lastOpen), std::string::npos);
        EXPECT_TRUE(sameModes(run.before(), run.now()));
    }
#endif
}

// The pid of the only child of `parent`, -1 while it has none.
pid_t onlyChild(pid_t parent) {
    std::string path = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    std::string children = frontendtest::readFile(path);
    return children.empty() ? -1 : static_cast<pid_t>(std::atoi(children.c_str()));
}

// Closes the terminal under a waiting run and times how soon the process ends. With a shell in
// between, the process may be waited for by the shell or, as an orphan, by this test, so the end
// is looked for in both ways.
TEST(TerminalFrontEnd, ARunEndsSoonAfterItsTerminalGoesAway) {
#if !MOSAIKA_HAVE_LIBJPEG
    GTEST_SKIP() << "needs libjpeg-turbo for the picture";
#else
    testrun::ScratchDirectory dir("terminal-hang-up");
    dir.write("f.jpg", fourFields());
    // Orphans (mosaika once its shell has gone) come to this process, to be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Case {
        const char* name;
        bool viaShell, hangUpIgnored;
        const char* graphics;
        int signal, exitCode;  // how the run ends: by the signal, or with the exit code
    };
    const Case cases[] = {
        {"the session leader (xterm -e mosaika)", false, false, "--terminal-graphics=blocks", SIGHUP, -1},
        {"the session leader, a kitty image up", false, false, "--terminal-graphics=kitty", SIGHUP, -1},
        {"a shell's child (xterm -e sh -c mosaika)", true, false, "--terminal-graphics=blocks", SIGHUP, -1},
        // nohup: the hang-up ends the run all the same, with the break's code.
        {"SIGHUP ignored from the start", false, true, "--terminal-graphics=blocks", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTerminal terminal;
        terminal.viaShell = c.viaShell;
        terminal.hangUpIgnored = c.hangUpIgnored;
        PtyRun run({"--display=terminal", c.graphics, "f.jpg"}, dir.path().string(), terminal);
        ASSERT_TRUE(run.ok());
        std::size_t first = run.waitFor(enterPicture);
        ASSERT_NE(first, std::string::npos) << run.output();
        run.waitQuiet(std::chrono::milliseconds(200));
        // Without a shell the pid is mosaika's own. With one it has to be looked up while the
        // shell still lives, since an orphan is no longer on the shell's list of children.
        pid_t mosaika = c.viaShell ? onlyChild(run.pid()) : run.pid();
        ASSERT_GT(mosaika, 0);
        const auto closed = std::chrono::steady_clock::now();
        run.hangUp();
        // Ended: waited for here, or gone (its shell, still there for a moment, waited for it).
        int status = -1;
        bool ended = false;
        const std::string proc = "/proc/" + std::to_string(mosaika) + "/stat";
        while (!ended && std::chrono::steady_clock::now() - closed < std::chrono::seconds(5)) {
            // For a process that is not a child of this one waitpid() fails at once, and /proc
            // decides instead. Should the process be handed over as an orphan during the loop, a
            // later round collects it here.
            if (::waitpid(mosaika, &status, WNOHANG) == mosaika) {
                ended = true;
            } else {
                const std::string stat = frontendtest::readFile(proc);
                // The command name stands in parentheses and may itself contain one, so the last
                // closing one is looked for. The state letter follows after a space, and Z means
                // ended but not yet waited for.
                const std::size_t close = stat.rfind(')');
                ended = stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
                if (!ended) std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
        if (!ended) ::kill(mosaika, SIGKILL);
        // Collects a zombie that the loop noticed through /proc. If the process belongs to the
        // shell or is gone, the call fails without waiting and status keeps its -1.
        if (status == -1) ::waitpid(mosaika, &status, 0);  // a zombie of ours, or nothing
        ASSERT_TRUE(ended) << "still running 5 s after its terminal went away";
        // Generous for a loaded machine; it takes a few milliseconds.
        EXPECT_LT(took.count(), 500) << "ms from the hang-up to the end";
        frontendtest::Child shell;
        if (c.viaShell) {
            shell = run.finish(std::chrono::seconds(5));
            EXPECT_FALSE(shell.timedOut) << "the shell";
        } else {
            // The loop above has already reaped this pid, so the destructor must not signal or
            // wait for it.
            run.reaped();
        }
        // How it ended, as its parent saw it: here, or in the shell's own status.
        if (status != -1 && WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), c.signal);
        } else if (status != -1 && WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.signal;
        } else {
            // The shell passes on 128 + the signal, unless the hang-up ended it first.
            EXPECT_TRUE(shell.signal == SIGHUP || shell.exitCode == (c.signal ? 128 + c.signal : c.exitCode))
                << shell.signal << " " << shell.exitCode;
        }
        // Read straight from the file, because finish(), which would return it, is called only in
        // the shell case.
        std::string err = frontendtest::readFile(dir.path().string() + "/child.err");
        EXPECT_EQ(err.find("cannot write"), std::string::npos) << err;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
#endif
}

#if MOSAIKA_HAVE_LIBJPEG
// A picture with gradients, discs and bars: many colours, sharp edges.
std::vector<uint8_t> varied(int width, int height, bool noisy = false) {
    fixtures::EncodeOptions options;
    options.sampling = fixtures::sampling::s444;
    return fixtures::encodeJpeg(fixtures::makePicture(width, height, 3, 9, noisy), options);
}
#endif

// Gives the fake terminal certain abilities, lets the run choose, and recognises the choice by the
// kind of drawing in the output. The first case has both kinds of graphics on offer and expects
// kitty, so it also fixes the preference.
TEST(TerminalFrontEnd, TheGraphicsFollowWhatTheTerminalAnswersOrTheOption) {
#if !MOSAIKA_HAVE_LIBJPEG
    GTEST_SKIP() << "needs libjpeg-turbo for the picture";
#else
    testrun::ScratchDirectory dir("terminal-graphics");
    dir.write("v.jpg", varied(640, 400));
    enum Kind { kitty, sixel, blocks };
    struct Case {
        const char* name;
        bool answersKitty, answersSixel, answers;
        const char* option;  // nullptr: auto
        Kind expected;
    };
    const Case cases[] = {
        {"kitty answers", true, true, true, nullptr, kitty},
        {"sixel in the attributes", false, true, true, nullptr, sixel},
        {"neither", false, false, true, nullptr, blocks},
        {"a terminal that answers nothing", false, false, false, nullptr, blocks},
        {"blocks asked for", true, true, true, "--terminal-graphics=blocks", blocks},
        {"kitty asked for", false, false, false, "--terminal-graphics=kitty", kitty},
        {"sixel asked for", false, false, true, "--terminal-graphics=sixel", sixel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#if !MOSAIKA_HAVE_CHAFA
        // Only the sixel cases depend on libchafa; the others still run in a build without it.
        if (c.expected == sixel) continue;
#endif
        FakeTerminal terminal{80, 25, 640, 400};
        terminal.kitty = c.answersKitty;
        terminal.sixel = c.answersSixel;
        terminal.answers = c.answers;
        std::vector<std::string> words = {"--display=terminal", "--keys=space", "v.jpg"};
        if (c.option) words.insert(words.begin(), c.option);
        PtyRun run(words, dir.path().string(), terminal);
        ASSERT_TRUE(run.ok());
        frontendtest::Child end = run.finish();
        ASSERT_FALSE(end.timedOut);
        EXPECT_EQ(end.exitCode, 0) << end.err;
        std::size_t enter = end.out.find(enterPicture);
        ASSERT_NE(enter, std::string::npos);
        // Cut at the screen switch because the questions asked before it begin with the same bytes
        // as kitty and sixel images and would be mistaken for drawing.
        std::string picture = end.out.substr(enter);
        // All three comparisons are made in each case, so the expected drawing has to be there and
        // the other two have to be absent.
        EXPECT_EQ(picture.find("\x1b_Ga=T") != std::string::npos, c.expected == kitty);
        EXPECT_EQ(picture.find("\x1bP") != std::string::npos, c.expected == sixel);
        EXPECT_EQ(picture.find("\xE2\x96\x80") != std::string::npos, c.expected == blocks);
        EXPECT_TRUE(framesInsideBrackets(picture));
        EXPECT_TRUE(sameModes(run.before(), run.now()));
    }
#endif
}

// Tells the colour mode from the foreground sequences, 38;2 for 24-bit and 38;5 for the 256
// colours. Exactly one kind may occur in the picture, so a mixture fails too.
TEST(TerminalFrontEnd, TrueColourWhenColortermOrTheTerminalSaysSoElse256) {
#if !MOSAIKA_HAVE_LIBJPEG
    GTEST_SKIP() << "needs libjpeg-turbo for the picture";
#else
    testrun::ScratchDirectory dir("terminal-colours");
    dir.write("v.jpg", varied(640, 400));
    struct Case {
        const char* name;
        const char* colorterm;  // nullptr: unset
        bool keepsTrueColour, kitty;
        bool trueColour;
    };
    const Case cases[] = {
        {"COLORTERM=truecolor", "COLORTERM=truecolor", false, false, true},
        {"COLORTERM=24bit", "COLORTERM=24bit", false, false, true},
        {"the terminal keeps a 24-bit colour", nullptr, true, false, true},
        {"the terminal speaks kitty", nullptr, false, true, true},
        {"nothing says so", nullptr, false, false, false},
        {"COLORTERM=256color", "COLORTERM=256color", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTerminal terminal;
        if (c.colorterm) terminal.env.push_back(c.colorterm);
        terminal.trueColour = c.keepsTrueColour;
        terminal.kitty = c.kitty;
        // Half blocks are asked for explicitly. In the kitty case the picture would otherwise come
        // as an image, with no colour sequences to look at.
        PtyRun run({"--display=terminal", "--terminal-graphics=blocks", "--keys=space", "v.jpg"},
                   dir.path().string(), terminal);
        ASSERT_TRUE(run.ok());
        frontendtest::Child end = run.finish();
        ASSERT_FALSE(end.timedOut);
        EXPECT_EQ(end.exitCode, 0) << end.err;
        std::size_t enter = end.out.find(enterPicture);
        ASSERT_NE(enter, std::string::npos);
        std::string picture = end.out.substr(enter);
        EXPECT_EQ(picture.find("\x1b[38;2;") != std::string::npos, c.trueColour);
        EXPECT_EQ(picture.find("\x1b[38;5;") != std::string::npos, !c.trueColour);
        // The colour asked back is reset before anything is drawn.
        std::size_t asked = end.out.find("\x1b[48;2;1;2;3m");
        // A run that did not ask the terminal this way has nothing to reset, so the check applies
        // only if the test colour was set.
        if (asked != std::string::npos) {
            EXPECT_NE(end.out.find("\x1b[0m", asked), std::string::npos);
        }
    }
#endif
}

// Decodes the last image sent and compares it with the snapshot, each snapshot pixel repeated zoom
// times both ways. The noisy picture makes a shift by one pixel or a smoothing scaler show up as
// differences.
TEST(TerminalFrontEnd, AKittyImageIsTheSnapshotPixelForPixelAtAWholeFactor) {
#if !MOSAIKA_HAVE_LIBJPEG || !HAVE_PNG_READER
    GTEST_SKIP() << "needs libjpeg-turbo for the picture and libpng to read the snapshot";
#else
    testrun::ScratchDirectory dir("terminal-kitty");
    dir.write("v.jpg", varied(640, 400, true));
    struct Case {
        int columns, rows, pixelsWide, pixelsHigh;
        int zoom;
    };
    // 640x400 pixels of the terminal hold zoom 1, 1296x816 zoom 2, 1920x1200 zoom 3.
    const Case cases[] = {{80, 25, 640, 400, 1}, {162, 51, 1296, 816, 2}, {80, 25, 1920, 1200, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        FakeTerminal terminal{c.columns, c.rows, c.pixelsWide, c.pixelsHigh};
        terminal.kitty = true;
        PtyRun run({"--display=terminal", "--snapshot=s%d.png", "--keys=space", "v.jpg"}, dir.path().string(),
                   terminal);
        ASSERT_TRUE(run.ok());
        frontendtest::Child end = run.finish();
        ASSERT_FALSE(end.timedOut);
        EXPECT_EQ(end.exitCode, 0) << end.err;
        std::vector<Image> images = kittyImages(end.out);
        ASSERT_FALSE(images.empty());
        // The last image is the screen the key read waited on: the first snapshot.
        const Image& shown = images.back();
        pngtest::Png snapshot = pngtest::readPng(dir.path() / "s1.png");
        ASSERT_TRUE(snapshot.ok);
        ASSERT_EQ(shown.width, snapshot.width * c.zoom);
        ASSERT_EQ(shown.height, snapshot.height * c.zoom);
        // Guards the loop below, which indexes rgb by the declared size; an image with bytes
        // missing would be read past its end.
        ASSERT_EQ(shown.rgb.size(), static_cast<std::size_t>(shown.width) * shown.height * 3);
        long differ = 0;
        // Integer division finds the source pixel: at zoom 2, pixel (5, 3) of the image has to
        // equal pixel (2, 1) of the snapshot.
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x)
                for (int k = 0; k < 3; ++k)
                    differ +=
                        shown.rgb[(static_cast<std::size_t>(y) * shown.width + x) * 3 + k] !=
                        snapshot
                            .rgb[(static_cast<std::size_t>(y / c.zoom) * snapshot.width + x / c.zoom) * 3 +
                                 k];
        EXPECT_EQ(differ, 0);
        // The images go away with the picture.
        EXPECT_NE(end.out.find("\x1b_Ga=d,d=A", end.out.rfind("\x1b_Ga=T")), std::string::npos);
    }
#endif
}

// A sixel image has at most 256 colours and cannot equal the snapshot exactly. The test takes the
// colours that occur in the image as its palette and checks that each pixel got about the best of
// them.
TEST(TerminalFrontEnd, ASixelImageIsTheSnapshotReducedToItsPalette) {
#if !MOSAIKA_HAVE_LIBJPEG || !HAVE_PNG_READER || !MOSAIKA_HAVE_CHAFA
    GTEST_SKIP() << "needs libjpeg-turbo, libpng and libchafa";
#else
    testrun::ScratchDirectory dir("terminal-sixel");
    dir.write("v.jpg", varied(640, 400));
    // 27 rows of 16 pixels: the 400 rows of the image (in 67 bands of six) and a row to spare.
    FakeTerminal terminal{80, 27, 640, 432};
    terminal.sixel = true;
    PtyRun run({"--display=terminal", "--snapshot=s%d.png", "--keys=space", "v.jpg"}, dir.path().string(),
               terminal);
    ASSERT_TRUE(run.ok());
    frontendtest::Child end = run.finish();
    ASSERT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    std::vector<Image> images = sixelImages(end.out);
    ASSERT_FALSE(images.empty());
    const Image& shown = images.back();
    pngtest::Png snapshot = pngtest::readPng(dir.path() / "s1.png");
    ASSERT_TRUE(snapshot.ok);
    ASSERT_EQ(shown.width, snapshot.width);
    // Exactly the screen's lines: no band of black below the picture.
    ASSERT_EQ(shown.height, snapshot.height);
    EXPECT_EQ(shown.paintedRows, snapshot.height);
    std::vector<uint32_t> palette;
    for (std::size_t i = 0; i < shown.rgb.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(shown.rgb[i]) << 16 | shown.rgb[i + 1] << 8 | shown.rgb[i + 2];
        if (std::find(palette.begin(), palette.end(), v) == palette.end()) palette.push_back(v);
    }
    EXPECT_LE(palette.size(), 256u);
    EXPECT_GT(palette.size(), 16u) << "a many-coloured picture keeps many colours";
    // Each pixel is (nearly) the palette's nearest colour to the snapshot's: a
    // pixel moved, stretched or mixed up would be far from it.
    auto distance = [](const uint8_t* a, uint32_t b) {
        int d = 0;
        for (int k = 0; k < 3; ++k)
            d = std::max(d, std::abs(a[k] - static_cast<int>(b >> (16 - 8 * k) & 0xFF)));
        return d;
    };
    long far = 0;
    for (int y = 0; y < snapshot.height; ++y)
        for (int x = 0; x < snapshot.width; ++x) {
            const uint8_t* want = &snapshot.rgb[(static_cast<std::size_t>(y) * snapshot.width + x) * 3];
            const uint8_t* got = &shown.rgb[(static_cast<std::size_t>(y) * shown.width + x) * 3];
            int nearest = 255;
            for (uint32_t p : palette) nearest = std::min(nearest, distance(want, p));
            uint32_t g = static_cast<uint32_t>(got[0]) << 16 | got[1] << 8 | got[2];
            // A pixel counts as far when its colour lies more than 12 further from the snapshot's
            // than the best palette colour does. With a best distance of 5, 17 still passes and 18
            // counts.
            far += distance(want, g) > nearest + 12;
        }
    // One pixel in 200 may be far, which is 1280 for a 640x400 snapshot.
    EXPECT_LT(far, static_cast<long>(snapshot.width) * snapshot.height / 200)
        << "pixels far from their colour";
#endif
}

// Measures by output length: the text is noted when quiet, one key is typed, and what has come by
// the next quiet is the cost of that step. The picture is 800 lines high, so there is something to
// scroll.
TEST(TerminalFrontEnd, AOneLineScrollRedrawsOnlyTheCellsThatChanged) {
#if !MOSAIKA_HAVE_LIBJPEG
    GTEST_SKIP() << "needs libjpeg-turbo for the picture";
#else
    testrun::ScratchDirectory dir("terminal-scroll");
    dir.write("tall.jpg", varied(640, 800));
    for (bool trueColour : {false, true}) {
        SCOPED_TRACE(trueColour ? "true colour" : "256 colours");
        FakeTerminal terminal{160, 50};
        if (trueColour) terminal.env.push_back("COLORTERM=truecolor");
        PtyRun run({"--display=terminal", "-d0", "tall.jpg"}, dir.path().string(), terminal);
        ASSERT_TRUE(run.ok());
        std::size_t first = run.waitFor(enterPicture);
        ASSERT_NE(first, std::string::npos) << run.output();
        std::size_t before = run.waitQuiet();
        std::size_t whole = before - first;
        // SHIFT+up: one line (the view starts at the foot of the picture).
        run.type("\x1b[1;2A");
        std::size_t after = run.waitQuiet();
        // Taken by position before return is typed, so the sequences that close the run are not
        // counted.
        std::string step = run.output().substr(before, after - before);
        run.type("\r");
        frontendtest::Child end = run.finish();
        ASSERT_FALSE(end.timedOut);
        EXPECT_EQ(end.exitCode, 0) << end.err;
        std::printf("one-line scroll in 160x50 cells, %s: %zu bytes; the whole picture %zu\n",
                    trueColour ? "true colour" : "256 colours", step.size(), whole);
        // A key that did nothing would pass the upper limit below with ease, so an empty step has
        // to fail here.
        EXPECT_GT(step.size(), 0u) << "the step drew nothing";
        // As the README says: about 3.4 KB in 256 colours, 10 KB in true colour.
        EXPECT_LT(step.size(), trueColour ? 11000u : 3700u) << "a picture of " << whole << " bytes";
        EXPECT_TRUE(framesInsideBrackets(step));
        EXPECT_EQ(step.find(trueColour ? "\x1b[38;5;" : "\x1b[38;2;"), std::string::npos);
        EXPECT_NE(end.out.find(trueColour ? "\x1b[38;2;" : "\x1b[38;5;"), std::string::npos);
    }
#endif
}

// Replays one run's output twice, up to the end of the scrolling and up to the end of a forced
// full redraw, and compares the two screens cell by cell. Whatever a partial redraw left stale
// shows up as a difference.
TEST(TerminalFrontEnd, AfterAnyScrollsTheCellsAreWhatAFullRedrawDraws) {
#if !MOSAIKA_HAVE_LIBJPEG
    GTEST_SKIP() << "needs libjpeg-turbo for the picture";
#else
    testrun::ScratchDirectory dir("terminal-scrolls");
    dir.write("tall.jpg", varied(640, 800));
    for (bool trueColour : {false, true}) {
        SCOPED_TRACE(trueColour ? "true colour" : "256 colours");
        FakeTerminal terminal{160, 50};
        if (trueColour) terminal.env.push_back("COLORTERM=truecolor");
        PtyRun run({"--display=terminal", "-d0", "tall.jpg"}, dir.path().string(), terminal);
        ASSERT_TRUE(run.ok());
        std::size_t first = run.waitFor(enterPicture);
        ASSERT_NE(first, std::string::npos) << run.output();
        run.waitQuiet(std::chrono::milliseconds(200));
        // Single lines one by one, a burst of them, a held key, and back down.
        for (int i = 0; i < 6; ++i) {
            run.type("\x1b[1;2A");
            run.waitQuiet(std::chrono::milliseconds(60));
        }
        // Seven keys in one write, so that several may be waiting when the run next reads its
        // input.
        run.type("\x1b[1;2A\x1b[1;2A\x1b[1;2A\x1b[1;2A\x1b[1;2A\x1b[1;2A\x1b[1;2A");
        run.waitQuiet(std::chrono::milliseconds(60));
        run.type("\x1b[A");
        run.waitQuiet(std::chrono::milliseconds(60));
        run.type("\x1b[1;2B\x1b[1;2B\x1b[1;2B");
        std::size_t scrolled = run.waitQuiet(std::chrono::milliseconds(200));
        // A size away and back draws the same frame again from nothing.
        run.resize(159, 50);
        run.waitQuiet(std::chrono::milliseconds(200));
        // Back to 160 columns, so that both replays end on a frame of the same layout and can be
        // compared cell for cell.
        run.resize(160, 50);
        run.waitQuiet(std::chrono::milliseconds(200));
        const std::string out = run.output();
        run.type("\r");
        frontendtest::Child end = run.finish();
        ASSERT_FALSE(end.timedOut);
        EXPECT_EQ(end.exitCode, 0) << end.err;
        Screen afterScrolls(160, 50), redrawn(160, 50);
        afterScrolls.play(out.substr(first, scrolled - first));
        redrawn.play(out.substr(first));
        // Unless the screen was cleared after the scrolling, the second replay would show the same
        // partial drawing and agree with the first trivially.
        ASSERT_NE(out.find("\x1b[2J", scrolled), std::string::npos) << "no full redraw";
        int differing = 0, worst = 0;
        for (int row = 0; row < 50; ++row)
            for (int column = 0; column < 160; ++column) {
                const Screen::Cell &a = afterScrolls.at(column, row), &b = redrawn.at(column, row);
                int d = 0;
                // The worst channel of either half of the cell, so an error in just the lower
                // pixel counts as much as one in the upper.
                for (int k = 0; k < 3; ++k)
                    d = std::max({d, std::abs(a.top[k] - b.top[k]), std::abs(a.bottom[k] - b.bottom[k])});
                differing += d > 0;
                worst = std::max(worst, d);
            }
        if (trueColour) {
            // In true colour a channel may be up to 7 off the full redraw; in 256 colours the
            // cells have to agree exactly.
            EXPECT_LE(worst, 7) << differing << " cells differ";
        } else {
            EXPECT_EQ(differing, 0) << "by up to " << worst;
        }
    }
#endif
}

// The same two terminals, TERM=dumb and TERM unset, are tried with the terminal asked for by name,
// which must fail with 2, and with auto, which must carry on and exit with 0. Without libjpeg no
// picture is written, so the exit code is left unchecked there, while the message and the absence
// of escapes still count.
TEST(TerminalFrontEnd, ADumbTerminalGetsNoEscapeSequence) {
    testrun::ScratchDirectory dir("terminal-dumb");
#if MOSAIKA_HAVE_LIBJPEG
    dir.write("v.jpg", varied(640, 400));
#endif
    struct Case {
        std::vector<std::string> env;
        const char* display;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"TERM=dumb"},
         "--display=terminal",
         2,
         "mosaika: --display=terminal cannot draw on this terminal: TERM is dumb"},
        {{},
         "--display=terminal",
         2,
         "mosaika: --display=terminal cannot draw on this terminal: TERM is not set"},
        {{"TERM=dumb"}, "--display=auto", 0, "mosaika: the terminal cannot show pictures"},
        {{}, "--display=auto", 0, "mosaika: the terminal cannot show pictures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.display) + (c.env.empty() ? " TERM unset" : " " + c.env[0]));
        FakeTerminal terminal;
        // Replaces the default list instead of adding to it, since the default would bring
        // TERM=xterm-256color back.
        terminal.env = c.env;
        PtyRun run({c.display, "--keys=space", "v.jpg"}, dir.path().string(), terminal);
        ASSERT_TRUE(run.ok());
        frontendtest::Child end = run.finish();
        ASSERT_FALSE(end.timedOut);
#if MOSAIKA_HAVE_LIBJPEG
        EXPECT_EQ(end.exitCode, c.exitCode) << end.err;
#endif
        // Position 0: the message has to open the error text, with nothing printed ahead of it.
        EXPECT_EQ(end.err.find(c.message), 0u) << end.err;
        if (c.exitCode == 0) {
            // One line, which says how to see the picture all the same.
            EXPECT_EQ(std::count(end.err.begin(), end.err.end(), '\n'), 1) << end.err;
            EXPECT_NE(end.err.find("--snapshot"), std::string::npos) << end.err;
            EXPECT_NE(end.err.find("--display=window"), std::string::npos) << end.err;
        }
        EXPECT_EQ(end.out.find('\x1b'), std::string::npos) << end.out;
        EXPECT_TRUE(sameModes(run.before(), run.now()));
    }
}

// Copies the executable away from its modules and starts it where one of them would be wanted.
// MOSAIKA_MODULE_DIR is removed on both paths, in PtyRun and in the call below, so an outside
// setting cannot lead the run to the modules.
TEST(TerminalFrontEnd, AMissingModuleIsNamedWhateverAutoChose) {
#if !MOSAIKA_HAVE_LIBJPEG || !MOSAIKA_HAVE_SDL2 || !MOSAIKA_HAVE_CHAFA
    GTEST_SKIP() << "needs libjpeg-turbo, SDL2 and libchafa built in";
#else
    testrun::ScratchDirectory dir("terminal-modules");
    dir.write("v.jpg", varied(640, 400));
    // The executable alone, as a person might copy it.
    const std::string alone = dir.path().string() + "/mosaika";
    std::filesystem::copy_file(MOSAIKA_BINARY, alone);
    struct Case {
        const char* name;
        bool onTerminal, display, sixel;
        const char* module;  // named in the one line
        const char* what;    // and what came instead
    };
    const Case cases[] = {
        {"a display, standard output a file", false, true, false, "mosaika-window.so", "nothing is shown"},
        {"a display, on a terminal", true, true, false, "mosaika-window.so", "in the terminal"},
        {"a sixel terminal", true, false, true, "mosaika-chafa.so", "half blocks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = {"TERM=xterm-256color"};
        // Any display will do: the module is looked for before the display is asked.
        if (c.display) env.push_back("DISPLAY=:999");
        frontendtest::Child end;
        if (c.onTerminal) {
            FakeTerminal terminal;
            terminal.env = env;
            terminal.sixel = c.sixel;
            terminal.binary = alone;
            PtyRun run({"--keys=space", "v.jpg"}, dir.path().string(), terminal);
            ASSERT_TRUE(run.ok());
            end = run.finish();
            EXPECT_NE(end.out.find(enterPicture), std::string::npos) << "the picture is in the terminal";
        } else {
            // Here standard output is a file and standard input /dev/null, so the run has no
            // terminal to fall back on.
            end = frontendtest::runChild(
                alone, {"--keys=space", "v.jpg"},
                frontendtest::environmentWith(env, {"WAYLAND_DISPLAY", "MOSAIKA_MODULE_DIR"}),
                dir.path().string());
        }
        ASSERT_FALSE(end.timedOut);
        EXPECT_EQ(end.exitCode, 0) << end.err;
        EXPECT_EQ(std::count(end.err.begin(), end.err.end(), '\n'), 1) << end.err;
        EXPECT_NE(end.err.find(c.module), std::string::npos) << end.err;
        EXPECT_NE(end.err.find(c.what), std::string::npos) << end.err;
        EXPECT_EQ(end.err.find("did not answer"), std::string::npos) << end.err;
    }
#endif
}

// 65535 is the largest size the window structure can hold. More than four billion cells would
// result, so a cost that grew with the terminal would show up as a timeout or in the count of half
// blocks.
TEST(TerminalFrontEnd, AHugeTerminalCostsNoMoreThanThePicture) {
#if !MOSAIKA_HAVE_LIBJPEG
    GTEST_SKIP() << "needs libjpeg-turbo for the picture";
#else
    testrun::ScratchDirectory dir("terminal-huge");
    dir.write("v.jpg", varied(640, 400));
    PtyRun run({"--display=terminal", "--terminal-graphics=blocks", "--keys=space", "v.jpg"},
               dir.path().string(), FakeTerminal{65535, 65535});
    ASSERT_TRUE(run.ok());
    frontendtest::Child end = run.finish();
    ASSERT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    // At most a cell for two pixels of the monitor, each a few dozen bytes.
    Screen screen(1, 1);
    std::size_t enter = end.out.find(enterPicture);
    ASSERT_NE(enter, std::string::npos);
    long blocks = 0;
    for (std::size_t at = end.out.find("\xE2\x96\x80"); at != std::string::npos;
         at = end.out.find("\xE2\x96\x80", at + 1))
        ++blocks;
    EXPECT_GT(blocks, 0);
    // A cell covers two pixels, so a 640x400 screen needs 640 * 200 = 128,000 cells at most. The
    // limit is twice that, 256,000.
    EXPECT_LE(blocks, 640L * 200 * 2);
    EXPECT_TRUE(sameModes(run.before(), run.now()));
#endif
}

TEST(TerminalImages, TheLargestWholeFactorThatFitsAtMostEight) {
    struct Case {
        int width, height, columns, rows, cellWidth, cellHeight;
        bool sixel;
        host::ImageFit fit;
    };
    // The position centres the image in whole cells, rounding down. 640x400 takes 80 by 25 cells
    // of 8x16, so in 100 by 30 it starts at column 10 and row 2. In the last case 5120 pixels take
    // 640 columns, and (65535 - 640) / 2 gives 32447.
    const Case cases[] = {
        {640, 400, 80, 25, 8, 16, false, {1, 1, 640, 400, 0, 0}},
        {640, 400, 100, 30, 8, 16, false, {1, 1, 640, 400, 10, 2}},
        {640, 400, 162, 51, 8, 16, false, {2, 1, 1280, 800, 1, 0}},
        // Sixel: 402 rows of bands and a spare row do not fit 25 rows; 27 do.
        {640, 400, 80, 25, 8, 16, true, {1, 2, 320, 200, 20, 5}},
        {640, 400, 80, 27, 8, 16, true, {1, 1, 640, 400, 0, 0}},
        // Too small for the picture: reduced by a whole factor.
        {1024, 768, 80, 24, 8, 16, false, {1, 2, 512, 384, 8, 0}},
        // Never more than 8 times the picture, however many pixels the terminal has.
        {640, 400, 65535, 65535, 8, 16, false, {8, 1, 5120, 3200, 32447, 32667}},
    };
    for (const Case& c : cases) {
        host::ImageFit f =
            host::fitImage(c.width, c.height, c.columns, c.rows, c.cellWidth, c.cellHeight, c.sixel);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                     std::to_string(c.columns) + "x" + std::to_string(c.rows) + (c.sixel ? " sixel" : ""));
        EXPECT_EQ(f.zoom, c.fit.zoom);
        EXPECT_EQ(f.reduce, c.fit.reduce);
        EXPECT_EQ(f.width, c.fit.width);
        EXPECT_EQ(f.height, c.fit.height);
        EXPECT_EQ(f.column, c.fit.column);
        EXPECT_EQ(f.row, c.fit.row);
    }
}

// Checks two parsers' helpers directly, without a run: answers are cut out of the input and
// recorded while the rest stays for the keyboard, and RGB values are mapped to the 256 colours.
TEST(TerminalImages, AnswersAreTakenOutOfTheKeysAndXtermColoursAreNearest) {
    struct Case {
        std::string input;
        bool kitty, attributes, sixel;
        int cellWidth, cellHeight;
        std::string rest;
    };
    // Among the inputs are keys before and after an answer, which must remain in their order; a
    // refusal from kitty, which is removed but does not count as support; an arrow key, which
    // starts with the same bytes as an answer; and an unfinished answer, which has to stay until
    // its end arrives.
    const std::vector<Case> cases = {
        {"\x1b_Gi=31;OK\x1b\\\x1b[6;16;8t\x1b[?62;4;22c", true, true, true, 8, 16, ""},
        {"x\x1b[?1;2c\r", false, true, false, 0, 0, "x\r"},
        {"\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\\x1b[?64;44;4c", false, true, true, 0, 0, ""},
        {"\x1b[A\x1b[?62;22c", false, true, false, 0, 0, "\x1b[A"},
        {"\x1b[?62;4", false, false, false, 0, 0, "\x1b[?62;4"},  // not all there yet
    };
    struct Colour {
        std::string input;
        bool trueColour;
        std::string rest;
    };
    // The colour may come back with semicolons or, as in the second input, with colons and an
    // empty field; both count as true colour.
    const std::vector<Colour> colours = {
        {"\x1bP1$r0;48;2;1;2;3m\x1b\\\x1b[?62c", true, ""},
        {"\x1bP1$r48:2::1:2:3m\x1b\\", true, ""},
        {"\x1bP1$r0;48;5;16m\x1b\\a", false, "a"},  // reduced to the 256
        {"\x1bP0$r\x1b\\", false, ""},              // not understood
    };
    for (const Colour& c : colours) {
        std::string input = c.input;
        host::TerminalAnswers a;
        host::takeTerminalAnswers(input, a);
        EXPECT_EQ(a.trueColour, c.trueColour) << testing::PrintToString(c.input);
        EXPECT_EQ(input, c.rest) << testing::PrintToString(c.input);
    }
    for (const Case& c : cases) {
        // The call cuts the answers out of the string it is given, so it works on a copy and
        // c.input stays whole for the message.
        std::string input = c.input;
        host::TerminalAnswers a;
        host::takeTerminalAnswers(input, a);
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(a.kitty, c.kitty);
        EXPECT_EQ(a.attributes, c.attributes);
        EXPECT_EQ(a.sixel, c.sixel);
        EXPECT_EQ(a.cellWidth, c.cellWidth);
        EXPECT_EQ(a.cellHeight, c.cellHeight);
        EXPECT_EQ(input, c.rest);
    }
    // The 256 colours' own values map to themselves; others to the nearest.
    static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) {
                uint32_t rgb = static_cast<uint32_t>(levels[r]) << 16 | levels[g] << 8 | levels[b];
                // The cube starts at 16 with blue counting fastest. For r = 1, g = 0, b = 2 the
                // colour is 0x5F0087 and the index 16 + 36 + 2 = 54.
                int expected = 16 + 36 * r + 6 * g + b;
                // Cube greys also lie on the ramp; either index is the same colour.
                if (r == g && g == b) continue;
                EXPECT_EQ(host::xterm256(rgb), expected) << std::hex << rgb;
            }
    // The grey ramp runs from 8 to 238 in steps of 10 at indices 232 to 255; k = 10 is grey 108 at
    // index 242.
    for (int k = 0; k < 24; ++k) {
        uint32_t v = static_cast<uint32_t>(8 + 10 * k);
        EXPECT_EQ(host::xterm256(v << 16 | v << 8 | v), 232 + k) << v;
    }
    EXPECT_EQ(host::xterm256(0xF00000), 16 + 36 * 5);  // 240 is nearest 255
    EXPECT_EQ(host::xterm256(0x707070), 232 + 10);     // 112: the ramp's 108 beats the cube's 95
}

}  // namespace
