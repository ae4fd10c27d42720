#include "native/module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

// The installed modules' folder, relative to the installed executable's.
#ifndef MOSAIKA_MODULE_SUBDIR
#define MOSAIKA_MODULE_SUBDIR "../lib/mosaika"
#endif

namespace host {

namespace {

// The folder of the running executable from the kernel's own record of it;
// empty, with the reason, when that cannot be read (no /proc in a chroot or a
// container, a path longer than the kernel hands out). Nothing else is
// trusted: the current directory is whatever folder the user stands in.
std::string executableDirectory(std::string& why) {
    char path[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n < 0) {
        why = std::string("/proc/self/exe cannot be read: ") + std::strerror(errno);
        return {};
    }
    if (n == 0 || static_cast<std::size_t>(n) >= sizeof path || path[0] != '/') {
        why = "/proc/self/exe gives no whole absolute path";
        return {};
    }
    const std::string exe(path, static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    return exe.substr(0, slash == 0 ? 1 : slash);
}

struct ModuleFolders {
    // Where a module is looked for, in order, each with what it is.
    std::vector<std::pair<std::string, const char*>> folders;
    // Why there is nowhere to look.
    std::string none;
};

ModuleFolders moduleFolders() {
    ModuleFolders where;
    // secure_getenv: a set-user-id run takes no module from whoever started it.
    if (const char* dir = ::secure_getenv("MOSAIKA_MODULE_DIR"); dir && *dir) {
        if (dir[0] == '/')
            where.folders.emplace_back(dir, "named by MOSAIKA_MODULE_DIR");
        else
            where.none =
                std::string("MOSAIKA_MODULE_DIR must name a folder by its absolute path, not '") + dir + "'";
        return where;
    }
    std::string why;
    const std::string own = executableDirectory(why);
    if (own.empty()) {
        where.none = "the folder of the mosaika executable is unknown (" + why +
                     "), and modules load only from where mosaika is installed; MOSAIKA_MODULE_DIR=FOLDER "
                     "names theirs";
        return where;
    }
    // The executable's folder holds no symbolic link, so ".." goes where the kernel would.
    const std::string installed =
        (std::filesystem::path(own) / MOSAIKA_MODULE_SUBDIR).lexically_normal().string();
    where.folders.emplace_back(installed, "where mosaika installs them");
    if (installed != own) where.folders.emplace_back(own, "beside the executable");
    return where;
}

// Why the file at `path` cannot be mapped whole as a module, or empty. Only a
// regular file is opened (a FIFO would hold the loader for ever), and every
// segment the loader maps must lie inside the file (touching a mapping past
// the end of a cut file raises SIGBUS); the loader checks the rest itself.
std::string unfitModule(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
    const auto size = static_cast<uint64_t>(st.st_size);
    const char* const cut = "cut short or damaged: not a whole module";
    ElfW(Ehdr) header;
    if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return cut;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "not a shared object (no ELF header)";
    if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header.e_phentsize != sizeof(ElfW(Phdr)))
        return "a shared object for another kind of machine";
    const uint64_t tableBytes = uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (header.e_phoff > size || tableBytes > size - header.e_phoff) return cut;
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (::pread(fd, segments.data(), tableBytes, static_cast<off_t>(header.e_phoff)) !=
        static_cast<ssize_t>(tableBytes))
        return cut;
    for (const ElfW(Phdr) & s : segments)
        if (s.p_type == PT_LOAD && (s.p_offset > size || s.p_filesz > size - s.p_offset)) return cut;
    return {};
}

void* loadModule(const char* module, std::string& error) {
    const std::string head = std::string("cannot load the module ") + module + ": ";
    const ModuleFolders where = moduleFolders();
    if (!where.none.empty()) {
        error = head + where.none;
        return nullptr;
    }
    for (const auto& [folder, what] : where.folders) {
        const std::string path = (folder == "/" ? "" : folder) + "/" + module;
        struct stat st;
        // Only a module that is not there sends the search on; a broken one is named.
        if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) continue;
        if (std::string why = unfitModule(path); !why.empty()) {
            error = head + path + ": " + why;
            return nullptr;
        }
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            error = head + (why ? why : path.c_str());
        }
        return handle;
    }
    std::string looked;
    for (std::size_t k = 0; k < where.folders.size(); ++k) {
        if (k > 0) looked += k + 1 == where.folders.size() ? " nor " : ", ";
        looked += where.folders[k].first + " (" + where.folders[k].second + ")";
    }
    error = head + (where.folders.size() > 1 ? "it is in neither " : "it is not in ") + looked;
    return nullptr;
}

// Loaded once and never closed: what a module made (a window's vtable) lives to the end.
void* loadedModule(const char* module, std::string& error) {
    static std::map<std::string, void*> loaded;
    if (auto found = loaded.find(module); found != loaded.end()) return found->second;
    void* handle = loadModule(module, error);
    if (handle) loaded[module] = handle;
    return handle;
}

}  // namespace

void* moduleSymbol(const char* module, const char* symbol, std::string& error) {
    void* handle = loadedModule(module, error);
    if (!handle) return nullptr;
    void* address = ::dlsym(handle, symbol);
    if (!address) error = std::string("the module ") + module + " lacks " + symbol;
    return address;
}

std::string moduleUnavailable(const char* module) {
    std::string error;
    return loadedModule(module, error) ? std::string() : error;
}

}  // namespace host
