// The notes for what the machine does in silence with a picture: a screen of
// lines that video memory cannot hold, and columns no scrolling reaches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/run.h"
#include "host/screen_notes.h"
#include "tests/support/viewer_run.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

namespace {

// The arithmetic alone, on the machine's own figures.
TEST(ScreenNotes, TheWidestLimitThatFitsIsWorkedOutFromTheBoard) {
    struct Case {
        host::ScreenFacts screen;
        int blockWidth;
        std::string note;  // a part of the note, or empty for none
    };
    const std::vector<Case> cases = {
        {{768, 2000, 2u << 20, 2}, 16, "-l1360 is the largest width limit"},
        {{768, 2000, 2u << 20, 2}, 4, "-l1364 is the largest width limit"},
        {{768, 1364, 2u << 20, 2}, 4, ""},
        {{768, 2000, 4u << 20, 2}, 16, ""},
        {{600, 2044, 2u << 20, 2}, 16, "-l1744 is the largest"},
        {{768, 2044, 1u << 20, 2}, 16, "-l672 is the largest"},
        {{1024, 2044, 1u << 20, 2}, 16, "no width limit fits"},
        {{400, 1300, 1u << 20, 2}, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen.screenHeight) + " lines of " +
                     std::to_string(c.screen.pitchPixels));
        const std::string note = host::wrapNote(c.screen, c.blockWidth);
        if (c.note.empty())
            EXPECT_EQ(note, "");
        else
            EXPECT_NE(note.find(c.note), std::string::npos) << note;
    }
    const host::ScreenFacts line{768, 2032, 2u << 20, 2};
    EXPECT_EQ(
        host::cutColumnsNote(line, 2560, 0),
        "columns 2032 to 2559 of the picture lie beyond the line of 2032 pixels and cannot be scrolled to; "
        "-o528 shows them");
    EXPECT_EQ(host::cutColumnsNote(line, 2560, 528), "");
    EXPECT_EQ(host::cutColumnsNote(line, 2032, 0), "");
}

#if MOSAIKA_HAVE_LIBJPEG
// The viewer on the machine: the notes come from what its registers were set to.
TEST(ScreenNotes, TheViewerIsToldWhatItsScreenCannotShow) {
    testrun::ScratchDirectory dir("screen-notes");
    fixtures::EncodeOptions options;  // 4:2:0, MCUs of 16 columns
    dir.write("wide.jpg", fixtures::encodeJpeg(fixtures::makePicture(2560, 48, 3), options));
    dir.write("small.jpg", fixtures::encodeJpeg(fixtures::makePicture(320, 200, 3), options));
    const std::string wraps =
        "the screen's 768 lines of 2000 pixels need more than the board's 2 MB of video memory, so the "
        "picture "
        "wraps round; ";
    struct Case {
        std::vector<std::string> words;
        std::string errors;
    };
    const std::vector<Case> cases = {
        {{"-w0", "wide.jpg"},
         "mosaika: wide.jpg: note: columns 2032 to 2559 of the picture lie beyond the line of 2032 pixels "
         "and "
         "cannot be scrolled to; -o528 shows them\n"},
        {{"-w0", "-o528", "wide.jpg"}, ""},
        {{"-w0", "-d5", "-l2000", "wide.jpg"},
         "mosaika: wide.jpg: note: " + wraps +
             "-l1360 is the largest width limit that fits this monitor and board; columns 2000 to 2559 of "
             "the "
             "picture lie beyond the line of 2000 pixels and cannot be scrolled to; -o560 shows them\n"},
        {{"--keys=return", "-m0", "-d5", "-l2000", "-o560", "wide.jpg"},
         "mosaika: wide.jpg: note: " + wraps +
             "-l1364 is the largest width limit that fits this monitor and board\n"},
        {{"-w0", "--vram=4", "-d5", "-l2000", "-o560", "wide.jpg"}, ""},
        // A small picture takes a smaller screen: nothing to say.
        {{"-w0", "-d5", "-l2000", "small.jpg"}, ""},
        {{"-w0", "-m6", "wide.jpg"}, ""},
    };
    // Each file of the viewer's wildcard run has its own note, and a narrow one none.
    testrun::ScratchDirectory run("screen-notes-run");
    run.write("a.jpg", fixtures::encodeJpeg(fixtures::makePicture(2560, 48, 3), options));
    run.write("b.jpg", fixtures::encodeJpeg(fixtures::makePicture(320, 200, 3), options));
    run.write("c.jpg", fixtures::encodeJpeg(fixtures::makePicture(2100, 48, 3), options));
    const host::InProcessResult all = testrun::runIn(run.path(), {"-w0", "-i0", "*.jpg"});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_EQ(
        all.errors,
        "mosaika: a.jpg: note: columns 2032 to 2559 of the picture lie beyond the line of 2032 pixels and "
        "cannot be scrolled to; -o528 shows them\n"
        "mosaika: c.jpg: note: columns 2032 to 2099 of the picture lie beyond the line of 2032 pixels and "
        "cannot be scrolled to; -o68 shows them\n");
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& w : c.words) trace += w + " ";
        SCOPED_TRACE(trace);
        const host::InProcessResult r = testrun::runIn(dir.path(), c.words);
        EXPECT_EQ(r.exitCode, 0) << r.errors;
        EXPECT_EQ(r.errors, c.errors);
    }
}
#endif

}  // namespace
