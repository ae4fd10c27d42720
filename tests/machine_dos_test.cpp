// The emulated DOS over host directories: names, files, directory search.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cp932/cp932.h"
#include "host_temp_dir.h"
#include "machine/dos.h"
#include "machine/machine.h"

namespace {

// Takes anything with data() and size() and copies exactly that many bytes, so the `_sj` literals
// become strings that can be compared with what the DOS calls take and return.
template <typename Text>
std::string bytes(const Text& t) {
    return std::string(t.data(), t.size());
}

// Reads the whole file behind a DOS name; nullopt when it does not open.
std::optional<std::string> slurp(machine::Dos& dos, const std::string& dosName) {
    // A failed open gives nullopt while an empty file would give an empty string, so callers can
    // tell the two apart.
    int h = dos.open(dosName);
    if (h < 0) return std::nullopt;
    std::string text;
    // The block is deliberately smaller than most of the test contents, so the loop has to join
    // several reads: "upper first" is 11 bytes and arrives as 7, then 4, then 0.
    uint8_t block[7];
    int n;
    while ((n = dos.read(h, block, sizeof block)) > 0) text.append(reinterpret_cast<char*>(block), n);
    // The handle has to go back here, because the name tests call this once per table row and then
    // expect no open files.
    dos.close(h);
    return text;
}

// Collects the names in the order the search delivers them, so a comparison with the result also
// checks the sorting. The position of the search lives in the Dos object, since findNext gets
// nothing but the string to fill; each search is therefore run to its end before the caller goes
// on.
std::vector<std::string> search(machine::Dos& dos, const std::string& pattern) {
    std::vector<std::string> names;
    std::string name;
    for (bool more = dos.findFirst(pattern, name); more; more = dos.findNext(name)) names.push_back(name);
    return names;
}

// A listening Unix socket bound at path (left for the directory's removal).
void socketAt(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return;
    std::copy(path.begin(), path.end(), address.sun_path);
    (void)!::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
}

// The DOS form of an absolute host path: c:\tmp\...
std::string dosAbsolute(const std::string& hostPath, char separator) {
    // The host path already starts with a slash, so the drive is simply put in front: "/tmp/x"
    // becomes "c:/tmp/x", and then "c:\tmp\x" when the separator is a backslash. With '/' as
    // separator the loop changes nothing.
    std::string name = "c:" + hostPath;
    for (char& c : name)
        if (c == '/') c = separator;
    return name;
}

}  // namespace

// Checks the matcher alone, without a directory or a Dos object. Patterns and names are CP932
// bytes, and a failing row prints both strings while the remaining rows still run.
TEST(LongNameMatch, Cases) {
    struct Case {
        std::string pattern, name;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"*.jpg", "photo.jpg", true},
        {"*.jpg", "PHOTO.JPG", true},
        {"*.JPG", "Photo.jpg", true},
        {"*.jpg", "photo.jpeg", false},
        {"*.jpg", "photo.jpg.bak", false},
        {"*.jpg", "a.b.jpg", true},
        {"*", "README", true},
        {"*.*", "README", true},  // also names without a dot
        {"*.*", "a.b.c", true},
        {"photo.*", "photo", true},
        {"photo.*", "photo.png", true},
        {"photo.*", "photos", false},
        {"p?oto.jpg", "photo.jpg", true},
        {"p?oto.jpg", "poto.jpg", false},  // '?' is exactly one character
        {"?.jpg", ".jpg", false},
        {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybzcx", false},
        {"*a*a*a*a*b", std::string(40, 'a'), false},
        {"long name*", "Long Name With Spaces.jpg", true},
        {"abc", "abcd", false},
        {"abcd", "abc", false},
        // A double-byte character is one character for '?'.
        {bytes("?.jpg"_sj), bytes("日.jpg"_sj), true},
        {bytes("??.jpg"_sj), bytes("日.jpg"_sj), false},
        {bytes("???.jpg"_sj), bytes("日本語.jpg"_sj), true},
        {bytes("???.jpg"_sj), bytes("ｶﾗｰ.jpg"_sj), true},  // half-width katakana are single bytes
        {bytes("ｶ*"_sj), bytes("ｶﾗｰ.jpg"_sj), true},
        // The second byte of a pair is never folded: ア (83 41) is not ヂ (83 61).
        {bytes("ア.jpg"_sj), bytes("ヂ.jpg"_sj), false},
        {bytes("ア*"_sj), bytes("ア写真.JPG"_sj), true},
        // 表 ends in 0x5C and ソ in 0x5C; neither is a separator or a letter.
        {bytes("*表.jpg"_sj), bytes("一覧表.jpg"_sj), true},
        {bytes("ソ?"_sj), bytes("ソa"_sj), true},
        // A pair must match as a whole, not from its second byte on.
        {"A*", std::string("\x83\x41"), false},
        {"*A", std::string("\x83\x41"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(machine::matchesLongName(c.pattern, c.name), c.matches)
            << "pattern '" << c.pattern << "' name '" << c.name << "'";
}

// Converts names in both directions and then checks the inputs each direction has to refuse.
TEST(DosNames, Cp932AndUtf8RoundTrip) {
    struct Case {
        std::string utf8, cp932;
    };
    // The byte 5C appears here in two roles: as a real backslash between 語 (8C EA) and 写 (8E CA),
    // and as the second half of 表 (95 5C). The conversion must carry both through unchanged and
    // leave splitting into components to the path code.
    const std::vector<Case> cases = {
        {"photo.jpg", "photo.jpg"},
        {"日本語\\写真.jpg", "\x93\xFA\x96\x7B\x8C\xEA\x5C\x8E\xCA\x90\x5E.jpg"},
        {"ｶﾗｰ", "\xB6\xD7\xB0"},
        {"\\~", "\x5C\x7E"},
        {"表紙", "\x95\x5C\x8E\x86"},
    };
    for (const Case& c : cases) {
        // One string receives both results. The second conversion must replace the CP932 text left
        // by the first, or the comparison with the UTF-8 form would fail.
        std::string out;
        EXPECT_TRUE(machine::utf8ToCp932(c.utf8, out));
        EXPECT_EQ(out, c.cp932) << c.utf8;
        EXPECT_TRUE(machine::cp932ToUtf8(c.cp932, out));
        EXPECT_EQ(out, c.utf8);
    }

    // badAt is the byte offset where the offending sequence starts, not where decoding got stuck:
    // in "caf\xC3\xA9" it is 3, the lead byte, and in the cut-off "x\xE6\x97" it is 1. C3 A9 is
    // valid UTF-8 and fails only because CP932 has no such character; ED A0 80 encodes a
    // surrogate.
    struct Bad {
        std::string text;
        std::size_t badAt;
    };
    // UTF-8 that CP932 cannot hold, malformed or overlong (an overlong "/" must not pass).
    for (const Bad& b : std::vector<Bad>{{"ok\xF0\x9F\x98\x80.jpg", 2},
                                         {"caf\xC3\xA9", 3},
                                         {"a\xFF", 1},
                                         {"\xC0\xAF", 0},
                                         {"\xED\xA0\x80", 0},
                                         {"x\xE6\x97", 1}}) {
        std::string out;
        // 99 lies beyond every text in the list, so a conversion that fails without setting the
        // position is noticed.
        std::size_t at = 99;
        EXPECT_FALSE(machine::utf8ToCp932(b.text, out, &at)) << b.text;
        EXPECT_EQ(at, b.badAt) << b.text;
    }
    // CP932 that is no character: a lone lead byte, a lead byte before a blank.
    for (const std::string& bad : {std::string("a\x81"), std::string("\x81 x"), std::string("\x85\x40")}) {
        // The third input, 85 40, has a second byte in the legal range but no character assigned
        // to the pair, so checking the byte ranges alone would not refuse it.
        std::string out;
        EXPECT_FALSE(machine::cp932ToUtf8(bad, out)) << bad;
    }
}

// Every test gets a fresh directory tree and a fresh Dos with an empty handle table. The directory
// is declared first, so the Dos object is destroyed before it.
class DosFiles : public ::testing::Test {
   protected:
    void SetUp() override {
        // A fatal failure here makes the framework skip the test body, so no test runs against a
        // directory that could not be created.
        ASSERT_TRUE(dir.ok());
        dir.directory("Pics/Sub");
        dir.file("Pics/Photo.JPG", "photo");
        dir.file("Pics/Sub/x.jpg", "x in sub");
        dir.directory("日本語");
        dir.file("日本語/写真.jpg", "shashin");
        dir.file("ア.jpg", "a-katakana");
        dir.file("表紙.jpg", "hyoushi");
        // These two names differ only in case, so the host file system must be case-sensitive. 'T'
        // (54) sorts before 't' (74), which makes Twice.jpg the choice for a spelling that fits
        // neither exactly.
        dir.file("Twice.jpg", "upper first");
        dir.file("twice.JPG", "lower first");
        // This directory, the dangling link and the FIFO all carry the .jpg ending, so an open
        // that looked only at names would accept them. link.jpg is the counterpart: a link that
        // leads to a regular file and must open.
        dir.directory("dir.jpg");
        dir.symlink(dir / "nowhere.jpg", "dangling.jpg");
        dir.symlink("Pics/Photo.JPG", "link.jpg");
        ::mkfifo((dir / "fifo.jpg").c_str(), 0644);
        // Names without a leading separator are resolved from here, including those with a bare
        // drive such as "c:pics\photo.jpg".
        dos.setCurrentDirectory(dir.path());
    }

    TempDir dir;
    machine::Dos dos;
};

// Sends each name through open, read and close, so a row proves which host file was reached and
// not just that some file opened.
TEST_F(DosFiles, NamesMapOntoHostFiles) {
    struct Case {
        std::string dosName;
        std::optional<std::string> contents;  // nullopt: the open fails
    };
    // Both separators may be mixed and repeated within one name, and the drive letter selects
    // nothing: "Z:Pics/Photo.JPG" reaches the same file as the form without a drive. A name whose
    // last component is empty, such as "c:" or one ending in a separator, does not open.
    const std::vector<Case> cases = {
        {"Pics\\Photo.JPG", "photo"},
        {"pics\\photo.jpg", "photo"},  // each component in any case
        {"PICS/PHOTO.jpg", "photo"},
        {"pics\\\\sub//X.JPG", "x in sub"},
        {"pics/sub\\x.jpg", "x in sub"},
        {"c:pics\\photo.jpg", "photo"},  // a drive alone: the current directory
        {"Z:Pics/Photo.JPG", "photo"},
        {dosAbsolute(dir / "Pics/Photo.JPG", '\\'), "photo"},
        {dosAbsolute(dir / "pics/sub/x.jpg", '/'), "x in sub"},
        {dosAbsolute(dir / "Pics/Photo.JPG", '\\').substr(2), "photo"},  // "\tmp\..." from the root too
        {bytes("日本語\\写真.jpg"_sj), "shashin"},
        {bytes("日本語/写真.JPG"_sj), "shashin"},
        {bytes("表紙.jpg"_sj), "hyoushi"},  // 0x5C as a second byte is no separator
        {bytes("ア.jpg"_sj), "a-katakana"},
        {bytes("ヂ.jpg"_sj), std::nullopt},  // never folded into ア
        {"TWICE.jpg", "upper first"},        // byte-wise first of the case variants
        {"twice.JPG", "lower first"},        // the exact name wins
        {"link.jpg", "photo"},
        {"dir.jpg", std::nullopt},  // only regular files open
        {"DIR.JPG", std::nullopt},
        {"pics\\sub", std::nullopt},
        {"pics\\photo.jpg\\", std::nullopt},
        {"dangling.jpg", std::nullopt},
        {"fifo.jpg", std::nullopt},  // and without waiting for a writer
        {"nothere.jpg", std::nullopt},
        {"nodir\\photo.jpg", std::nullopt},
        {"", std::nullopt},
        {"c:", std::nullopt},
        {"\x81.jpg", std::nullopt},  // not CP932
    };
    for (const Case& c : cases) EXPECT_EQ(slurp(dos, c.dosName), c.contents) << "'" << c.dosName << "'";
    // Covers the refused names as well: an open that fails must not keep a slot in the handle
    // table.
    EXPECT_EQ(dos.openFiles(), 0);
}

TEST_F(DosFiles, ReadsGiveEveryByteUntilTheEnd) {
    std::string text(40000, '\0');
    // The first term repeats every 256 bytes, so the second shifts it from one such run to the
    // next. Byte 16384 is therefore 64 while byte 0 is 0, and a read that started again at the
    // front would show. Every byte value occurs, line ends and 1A included, so any text
    // translation would show too.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 256);
    dir.file("big.jpg", text);
    int h = dos.open("BIG.JPG");
    ASSERT_GE(h, machine::Dos::firstHandle);
    std::vector<uint8_t> buffer(16384);
    std::string got;
    std::vector<int> counts;
    // Three reads are enough for the 40000 bytes, with 7232 left for the third. The two extra ones
    // check that reading at the end keeps returning 0 and does not turn into an error.
    for (int k = 0; k < 5; ++k) {
        int n = dos.read(h, buffer.data(), 16384);
        counts.push_back(n);
        if (n > 0) got.append(reinterpret_cast<char*>(buffer.data()), n);
    }
    EXPECT_EQ(counts, (std::vector<int>{16384, 16384, 40000 - 32768, 0, 0}));
    EXPECT_EQ(got, text);
    EXPECT_EQ(dos.read(h, buffer.data(), 0), 0);
    dos.close(h);
    EXPECT_EQ(dos.read(h, buffer.data(), 16), -1);  // closed
    EXPECT_EQ(dos.read(4, buffer.data(), 16), -1);  // never a file handle
    dos.close(h);                                   // twice, or unknown: ignored
    dos.close(-3);
}

// Opens one file more often than the table allows. Numbers start at 5, as DOS gives the first five
// to its standard devices, so of 20 attempts 15 succeed and the last five return -1.
TEST_F(DosFiles, HandlesAsDosGivesThem) {
    std::vector<int> handles;
    for (int k = 0; k < machine::Dos::handleLimit; ++k) handles.push_back(dos.open("link.jpg"));
    std::vector<int> expected;
    for (int h = 5; h < 20; ++h) expected.push_back(h);
    for (int k = 15; k < 20; ++k) expected.push_back(-1);  // the process's table is full
    EXPECT_EQ(handles, expected);
    // 7 is given back before 6, yet the next open must return 6: the choice goes by number and not
    // by which was freed first. Of the 15 handles two were closed and one reopened, which leaves
    // 14.
    dos.close(7);
    dos.close(6);
    EXPECT_EQ(dos.open("link.jpg"), 6);  // the lowest free one
    EXPECT_EQ(dos.openFiles(), 14);
    dos.closeAll();
    EXPECT_EQ(dos.openFiles(), 0);
    EXPECT_EQ(dos.open("link.jpg"), 5);
}

// A file served from memory (the fuzz targets' input) reads like a host file, each
// handle from its own position, and takes a handle like one; other names still
// reach the host.
TEST_F(DosFiles, MemoryFileReadsLikeAHostFile) {
    std::vector<uint8_t> bytes(40000);
    // The same pattern as in the host file test, so the read counts and contents must come out
    // alike for both kinds of file.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    dos.setMemoryFile("MEM.JPG", bytes);
    int a = dos.open("MEM.JPG");
    // A host file is opened between the two memory handles to show that both kinds draw numbers
    // from one table: 5, 6, 7.
    int host = dos.open("link.jpg");
    int b = dos.open("MEM.JPG");
    EXPECT_EQ(std::vector<int>({a, host, b}), std::vector<int>({5, 6, 7}));
    EXPECT_EQ(dos.open("mem.jpg"), -1);  // only the name as given: no host file of that name
    std::vector<uint8_t> buffer(16384);
    std::vector<uint8_t> got;
    std::vector<int> counts;
    for (int k = 0; k < 4; ++k) {
        int n = dos.read(a, buffer.data(), 16384);
        counts.push_back(n);
        if (n > 0) got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_EQ(counts, (std::vector<int>{16384, 16384, 40000 - 32768, 0}));
    EXPECT_EQ(got, bytes);
    // Handle a has already been read to its end at this point, so three bytes from the start of
    // the data show that b does not share its position.
    ASSERT_EQ(dos.read(b, buffer.data(), 3), 3);  // its own position
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 3),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3));
    EXPECT_EQ(dos.openFiles(), 3);
    dos.close(a);
    EXPECT_EQ(dos.read(a, buffer.data(), 16), -1);
    EXPECT_EQ(slurp(dos, "link.jpg"), "photo");
    dos.closeAll();
    EXPECT_EQ(dos.openFiles(), 0);
    // The handles are closed before the memory file is changed. Afterwards the old name is looked
    // up on the host like any other, and the fixture has no file called that.
    dos.setMemoryFile("", {});
    EXPECT_EQ(dos.open("MEM.JPG"), -1);
}

class DosSearch : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        for (const char* name : {"b.jpg", "A.JPG", "c.jpeg", "README", ".hidden.jpg", "日本語.jpg", "ｶﾗｰ.jpg",
                                 "表紙.jpg", "Long Name With Spaces.jpg", "smile\xF0\x9F\x98\x80.jpg",
                                 "caf\xC3\xA9.jpg", "back\\slash.jpg", "co:lon.jpg", "bad\xFF.jpg"})
            dir.file(name, name);
        dir.directory("sub.jpg");
        dir.directory("SubDir");
        dir.file("SubDir/inner.jpg", "inner");
        dir.file("SubDir/.dot.jpg", "dot");
        dir.symlink(dir / "missing", "dangling.jpg");
        dir.symlink("b.jpg", "linked.jpg");
        dir.symlink("SubDir", "dirlink.jpg");
        dir.symlink("loop2.jpg", "loop1.jpg");
        dir.symlink("loop1.jpg", "loop2.jpg");
        dir.symlink("fifo.jpg", "fifolink.jpg");
        ::mkfifo((dir / "fifo.jpg").c_str(), 0644);
        dir.symlink("/dev/null", "device.jpg");
        socketAt(dir / "socket.jpg");
        dos.setCurrentDirectory(dir.path());
    }

    TempDir dir;
    machine::Dos dos;
};

TEST_F(DosSearch, ListsOrdinaryFilesInCp932Order) {
    // Byte-wise order of the CP932 names: ASCII, then 日 (93), 表 (95), ｶ (B6).
    const std::vector<std::string> jpegs = {"A.JPG",
                                            "Long Name With Spaces.jpg",
                                            "b.jpg",
                                            "linked.jpg",
                                            bytes("日本語.jpg"_sj),
                                            bytes("表紙.jpg"_sj),
                                            bytes("ｶﾗｰ.jpg"_sj)};
    EXPECT_EQ(search(dos, "*.jpg"), jpegs);
    EXPECT_EQ(search(dos, "*.JPG"), jpegs);
    std::vector<std::string> everything = {"A.JPG",
                                           "Long Name With Spaces.jpg",
                                           "README",
                                           "b.jpg",
                                           "c.jpeg",
                                           "linked.jpg",
                                           bytes("日本語.jpg"_sj),
                                           bytes("表紙.jpg"_sj),
                                           bytes("ｶﾗｰ.jpg"_sj)};
    EXPECT_EQ(search(dos, "*.*"), everything);
    EXPECT_EQ(search(dos, "*"), everything);
    EXPECT_EQ(search(dos, "?.jpg"), (std::vector<std::string>{"A.JPG", "b.jpg"}));
    EXPECT_EQ(search(dos, "???.jpg"),
              (std::vector<std::string>{bytes("日本語.jpg"_sj), bytes("ｶﾗｰ.jpg"_sj)}));
    EXPECT_EQ(search(dos, bytes("表*.jpg"_sj)), (std::vector<std::string>{bytes("表紙.jpg"_sj)}));
    EXPECT_EQ(search(dos, "readme"), (std::vector<std::string>{"README"}));
    EXPECT_EQ(search(dos, "*.gif"), std::vector<std::string>{});
}

// The directory part is looked up without regard to case and the results carry only the last
// component. The dot file in SubDir stays hidden here too. A missing directory or an empty last
// component gives an empty list and no other sign of failure.
TEST_F(DosSearch, PatternDirectoryIsMappedLikeNames) {
    const std::vector<std::string> inner = {"inner.jpg"};
    EXPECT_EQ(search(dos, "subdir\\*.jpg"), inner);
    EXPECT_EQ(search(dos, "SUBDIR/*.*"), inner);
    EXPECT_EQ(search(dos, dosAbsolute(dir / "SubDir/", '\\') + "*.jpg"), inner);
    EXPECT_EQ(search(dos, dosAbsolute(dir / "subdir/", '/') + "I*"), inner);
    EXPECT_EQ(search(dos, "c:subdir\\*.jpg"), inner);
    EXPECT_EQ(search(dos, "c:?.jpg"), (std::vector<std::string>{"A.JPG", "b.jpg"}));
    EXPECT_EQ(search(dos, "nodir\\*.jpg"), std::vector<std::string>{});
    EXPECT_EQ(search(dos, "subdir\\"), std::vector<std::string>{});
}

// Only what opens is listed: a DOS directory holds nothing else. A name given
// as such is still the open's to refuse.
TEST_F(DosSearch, EveryListedNameOpensAndTheRestAreStillTried) {
    std::string name;
    for (const std::string& n : search(dos, "*.*")) {
        int h = dos.open(n);
        EXPECT_GE(h, 0) << n;
        dos.close(h);
    }
    for (const char* unlisted : {"dangling.jpg", "loop1.jpg", "fifo.jpg", "fifolink.jpg", "device.jpg",
                                 "socket.jpg", "sub.jpg", "dirlink.jpg"}) {
        SCOPED_TRACE(unlisted);
        struct stat st {};
        const bool aFile = ::stat((dir / unlisted).c_str(), &st) == 0 && S_ISREG(st.st_mode);
#ifdef __EMSCRIPTEN__
        // Emscripten's file layer makes a FIFO or a socket as a plain file, which is then a file.
        if (aFile) continue;
#endif
        EXPECT_FALSE(aFile) << "the fixture made a plain file";
        EXPECT_EQ(search(dos, unlisted), std::vector<std::string>{});
        EXPECT_LT(dos.open(unlisted), 0);
    }
    EXPECT_TRUE(dos.findFirst("b.jpg", name));
    EXPECT_EQ(name, "b.jpg");
    EXPECT_FALSE(dos.findNext(name));
    EXPECT_FALSE(dos.findNext(name));  // stays at the end
    EXPECT_FALSE(dos.findFirst("none.jpg", name));
    EXPECT_FALSE(dos.findNext(name));  // a failed search leaves nothing behind
}

// Root reads every file, so only another user sees the unreadable one left out.
TEST_F(DosSearch, AFileThisProcessMayNotReadIsNotListed) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root, which may read any file";
    dir.file("locked.jpg", "locked");
    ASSERT_EQ(::chmod((dir / "locked.jpg").c_str(), 0200), 0);
    dir.symlink("locked.jpg", "lockedlink.jpg");
    EXPECT_EQ(search(dos, "lock*"), std::vector<std::string>{});
    EXPECT_EQ(search(dos, "?.jpg"), (std::vector<std::string>{"A.JPG", "b.jpg"}));
    EXPECT_LT(dos.open("locked.jpg"), 0);
}

// Checks the memory budget from both sides: what must fit, and that the next request is refused
// with a null pointer.
TEST(FarHeap, DefaultBudgetHoldsTheLargestBand) {
    machine::Machine m(machine::MachineConfig{});
    std::vector<uint8_t*> rows;
    for (std::size_t k = 0; k < machine::mostBandRows; ++k) rows.push_back(m.farHeap.allocate(32767));
    for (uint8_t* row : rows) EXPECT_NE(row, nullptr);
    rows[31][32766] = 1;  // every byte of a row is there
    EXPECT_EQ(m.farHeap.allocate(32767), nullptr);
    // Releasing one row makes room for exactly the request that was just refused, so the budget
    // counts blocks in use and not everything ever handed out.
    m.farHeap.release(rows[5]);
    EXPECT_NE(m.farHeap.allocate(32767), nullptr);
    // Most rows are still allocated here. Ending the process must free them, and both counters
    // have to return to zero.
    m.releaseProcessResources();
    EXPECT_EQ(m.farHeap.bytesInUse(), 0u);
    EXPECT_EQ(m.farHeap.blocksInUse(), 0u);

    machine::MachineConfig small;
    // The limit is given in charge() units, because that is what a block costs the budget. Three
    // blocks of 1000 use it up completely, so even a single byte is refused afterwards.
    small.farMemoryBytes = 3 * machine::FarHeap::charge(1000);
    machine::Machine tight(small);
    for (int k = 0; k < 3; ++k) EXPECT_NE(tight.farHeap.allocate(1000), nullptr);
    EXPECT_EQ(tight.farHeap.allocate(1), nullptr);
    EXPECT_EQ(tight.farHeap.allocate(0), nullptr);
}
