// MS-DOS file services over host directories. Names on the DOS side are CP932.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace machine {

class Dos {
public:
    Dos() = default;
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // INT 21h 3Dh, read-only: a handle (5 and up, as DOS gives them), or -1.
    int open(const std::string& dosName);
    // INT 21h 3Fh: bytes read (every byte asked for until the end), 0 at the end, -1 on error.
    int read(int handle, uint8_t* buffer, int count);
    void close(int handle);
    void closeAll();

    // INT 21h 4Eh / 4Fh over ordinary files; false when nothing (more) matches.
    bool findFirst(const std::string& dosPattern, std::string& name);
    bool findNext(std::string& name);

private:
    std::vector<std::FILE*> files_;  // index = handle - firstHandle
    std::vector<std::string> found_;
    std::size_t foundNext_ = 0;
};

}  // namespace machine
