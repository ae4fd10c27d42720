/*
 * Turns a module's file name and a symbol's name into an address; the first successful request
 * keeps the handle in a map, so later ones go straight to the symbol lookup.
 */
#include "native/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

namespace host {

namespace {

std::string executableDirectory() {
    char path[4096];
    // readlink adds no terminating null, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string exe(path, static_cast<std::size_t>(n));
    std::size_t slash = exe.rfind('/');
    // A slash at 0 is kept: "/mosaika" gives "/", while "/opt/mosaika" gives "/opt".
    return slash == std::string::npos ? "." : exe.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

void* moduleSymbol(const char* module, const char* symbol, std::string& error) {
    // Loaded once and never closed: what a module made (a window's vtable) lives to the end.
    static std::map<std::string, void*> loaded;
    void*& handle = loaded[module];
    std::string path;
    if (!handle) {
        const char* dir = std::getenv("MOSAIKA_MODULE_DIR");
        path = (dir && *dir ? std::string(dir) : executableDirectory()) + "/" + module;
        // RTLD_NOW makes unresolved functions fail here, not at their first call.
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            error = std::string("cannot load a part of mosaika: ") + (why ? why : path.c_str()) +
                    " (the module belongs beside the mosaika executable)";
            // Drops the null entry made by the lookup above; handle dangles from here on.
            loaded.erase(module);
            return nullptr;
        }
    }
    void* address = ::dlsym(handle, symbol);
    if (!address) error = std::string("the module ") + module + " lacks " + symbol;
    return address;
}

}  // namespace host
