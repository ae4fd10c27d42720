/*
 * Builds warnings about pictures that a board cannot show whole, and decides when to look for
 * them. ScreenNotes hooks the console key read and the opening of files; these events and a run's
 * good end lead to look(), which decodes the chip's registers into ScreenFacts and hands them to
 * the two text functions. runBegins has to come before a run's events, since it supplies the
 * option words and forgets the files already noted.
 */
#include "host/screen_notes.h"

#include <cstdlib>

#include "host/explain.h"
#include "machine/machine.h"
#include "machine/monitor.h"

namespace host {

namespace {

// The viewer's reading of a number option: the last word of that letter wins.
bool viewerNumber(const std::vector<std::string>& words, char letter, int& value) {
    bool found = false;
    for (const std::string& w : words) {
        // A letter with nothing after it is skipped, so value keeps the caller's default; text
        // that is no number counts as 0, as atoi gives it.
        if (w.size() < 3 || (w[0] != '-' && w[0] != '/')) continue;
        const char l = static_cast<char>(w[1] >= 'A' && w[1] <= 'Z' ? w[1] - 'A' + 'a' : w[1]);
        if (l != letter) continue;
        value = std::atoi(w.c_str() + 2);
        found = true;
    }
    return found;
}

}  // namespace

std::string wrapNote(const ScreenFacts& s, int blockWidth) {
    const uint64_t lineBytes = static_cast<uint64_t>(s.pitchPixels) * s.bytesPerPixel;
    if (s.screenHeight <= 0 || lineBytes * static_cast<uint64_t>(s.screenHeight) <= s.vramBytes) return {};
    const int step = blockWidth > 4 ? blockWidth : 4;
    // Memory divided by the bytes in one column gives the widest line, which is then rounded down
    // to a step: 1 MB, 480 lines and 2 bytes a pixel give 1092, and a step of 16 makes that 1088.
    // The height check above keeps the divisor from being zero.
    const int widest =
        static_cast<int>(s.vramBytes / (static_cast<uint64_t>(s.screenHeight) * s.bytesPerPixel)) / step *
        step;
    std::string text = "the screen's " + std::to_string(s.screenHeight) + " lines of " +
                       std::to_string(s.pitchPixels) + " pixels need more than the board's " +
                       std::to_string(s.vramBytes >> 20) +
                       " MB of video memory, so the picture wraps round; ";
    if (widest >= 640)
        text +=
            "-l" + std::to_string(widest) + " is the largest width limit that fits this monitor and board";
    else
        text += "no width limit fits this monitor and board: choose a smaller monitor type (-d)";
    return text;
}

std::string cutColumnsNote(const ScreenFacts& s, int pictureWidth, int offset) {
    const int first = offset + s.pitchPixels;
    // With 640 pixels a line, offset 100 and a picture 1000 wide, first is 740: columns 740 to 999
    // are out of reach, and -o360 brings the last column to the line's end.
    if (s.pitchPixels <= 0 || first >= pictureWidth) return {};
    return "columns " + std::to_string(first) + " to " + std::to_string(pictureWidth - 1) +
           " of the picture lie beyond the line of " + std::to_string(s.pitchPixels) +
           " pixels and cannot be scrolled to; -o" + std::to_string(pictureWidth - s.pitchPixels) +
           " shows them";
}

ScreenNotes::ScreenNotes(machine::Machine& m, FileCopies& files, std::string* notes)
    : m_(m), files_(files), notes_(notes), previous_(m.beforeConsoleKeyRead) {
    m_.beforeConsoleKeyRead = [this] {
        look();
        if (previous_) previous_();
    };
    // The next file of a wildcard run: the one before it was shown, or the run would have ended.
    files_.beforeOpen = [this] {
        // At a run's first open no picture of that run has been shown yet.
        if (openedInRun_) look();
        openedInRun_ = true;
    };
}

ScreenNotes::~ScreenNotes() {
    m_.beforeConsoleKeyRead = previous_;
    // Both hooks capture this, so neither may outlive the object.
    files_.beforeOpen = nullptr;
}

void ScreenNotes::runBegins(const std::vector<std::string>& words) {
    words_ = words;
    noted_.clear();
    openedInRun_ = false;
}

void ScreenNotes::runEnded(int exitCode) {
    if (exitCode == 0) look();
}

void ScreenNotes::look() {
    const machine::CirrusChip* chip = m_.hardware.chip();
    const std::string& name = files_.lastName();
    const JpegHead& head = files_.lastHead();
    if (!chip || !notes_ || name.empty() || head.frame < 0 || noted_.count(name)) return;
    const machine::PixelFormat format = machine::pixelFormat(chip->regs);
    if (format == machine::PixelFormat::None) return;
    const machine::CrtcGeometry crtc = machine::decodeCrtc(chip->regs);
    ScreenFacts s;
    s.bytesPerPixel = format == machine::PixelFormat::Palette8 ? 1 : 2;
    s.screenHeight = crtc.height;
    s.pitchPixels = static_cast<int>(crtc.pitchBytes) / s.bytesPerPixel;
    s.vramBytes = chip->videoMemoryBytes();
    // Marked even when no note results, so a file is examined once a run; the returns above leave
    // it unmarked and a later event tries again.
    noted_.insert(name);
    int mode = 3, offset = 0;
    viewerNumber(words_, 'm', mode);
    viewerNumber(words_, 'o', offset);
    // The block mode's lines hold whole MCUs: a width limit rounds up to one.
    std::string text = wrapNote(s, mode == 3 ? 8 * head.widestSampling : 4);
    // Full size only: the shrinking modes fit the line, and -o counts columns of the picture.
    if (mode == 0 || mode == 1 || mode == 3) {
        const std::string cut = cutColumnsNote(s, head.width, offset < 0 ? 0 : offset);
        if (!cut.empty()) text += (text.empty() ? "" : "; ") + cut;
    }
    if (!text.empty()) *notes_ += "mosaika: " + shownFileName(name) + ": note: " + text + "\n";
}

}  // namespace host
