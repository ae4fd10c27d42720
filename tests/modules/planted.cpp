// A stranger's module under a module's name: its constructor leaves a file in
// the current directory, which shows whether anything loaded it.
#include <fcntl.h>
#include <unistd.h>

[[gnu::constructor]] static void announce() {
    const int fd = ::open("planted-module-ran", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}
