// Notes for what the machine does in silence with a picture: lines of a pitch
// that video memory cannot hold for a whole screen (the display wraps round),
// and columns beyond the line that no scrolling reaches.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/file_copies.h"

namespace machine {
class Machine;
}

namespace host {

// The board's picture as its registers set it up.
struct ScreenFacts {
    int screenHeight = 0;  // lines on the screen
    int pitchPixels = 0;   // pixels a line of video memory holds
    uint32_t vramBytes = 0;
    int bytesPerPixel = 2;
};

// The wrap-round note's text, empty when a screen of lines fits. blockWidth:
// the picture's MCU width, to which a block-mode width limit rounds.
std::string wrapNote(const ScreenFacts& screen, int blockWidth);
// The note's text for columns [offset + pitch, width) of a picture shown from
// column offset that lie beyond the line; empty when there are none.
std::string cutColumnsNote(const ScreenFacts& screen, int pictureWidth, int offset);

// While one lives, the viewer's pictures are looked at whenever it waits for
// a key, when its wildcard run opens the next file, and when a run ends well;
// the notes go to notes, once a file.
class ScreenNotes {
   public:
    ScreenNotes(machine::Machine& m, FileCopies& files, std::string* notes);
    ~ScreenNotes();
    ScreenNotes(const ScreenNotes&) = delete;
    ScreenNotes& operator=(const ScreenNotes&) = delete;
    // A run of the viewer with these words (CP932) begins, or has ended with the exit code.
    void runBegins(const std::vector<std::string>& words);
    void runEnded(int exitCode);

   private:
    void look();
    machine::Machine& m_;
    FileCopies& files_;
    bool openedInRun_ = false;
    std::string* notes_;
    std::vector<std::string> words_;
    std::set<std::string> noted_;
    std::function<void()> previous_;
};

}  // namespace host
