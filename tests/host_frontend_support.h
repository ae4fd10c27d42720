// For the front-end tests: the mosaika binary run as a child process with its
// own environment, stopped when it overstays.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace frontendtest {

struct Child {
    int exitCode = -1;  // -1 when it did not exit by itself
    int signal = 0;     // the signal that ended it, if one did
    bool timedOut = false;
    std::string out, err;
};

inline std::string readFile(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return text;
    char block[4096];
    ssize_t n;
    while ((n = ::read(fd, block, sizeof block)) > 0) text.append(block, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The environment of this process with the given NAME=VALUE entries set and
// the names in `unset` taken out.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& set,
                                                const std::vector<std::string>& unset = {}) {
    std::vector<std::string> env;
    auto named = [](const std::string& entry, const std::string& name) {
        return entry.compare(0, name.size() + 1, name + "=") == 0;
    };
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool drop = false;
        for (const std::string& s : set) drop |= named(entry, s.substr(0, s.find('=')));
        for (const std::string& u : unset) drop |= named(entry, u);
        if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

// Leak reports off for a child whose libraries keep memory to the end; the
// rest of the sanitizer options as they were.
inline std::string withoutLeakChecks() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string value = asan ? asan : "";
    return "ASAN_OPTIONS=" + value + (value.empty() ? "" : ":") + "detect_leaks=0";
}

inline void execChild(const std::string& binary, const std::vector<std::string>& words,
                      const std::vector<std::string>& env) {
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

// Waits for the child, killing it after the time limit.
inline void waitFor(pid_t pid, Child& result, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// Starts the binary in directory with the words and environment, standard
// input from /dev/null, output and error into child.out and child.err there.
inline pid_t startChild(const std::string& binary, const std::vector<std::string>& words,
                        const std::vector<std::string>& env, const std::string& directory) {
    std::string outPath = directory + "/child.out", errPath = directory + "/child.err";
    // A child killed before it opens them must not leave the last run's words to be read as its own.
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        execChild(binary, words, env);
    }
    return pid;
}

// Runs the binary in directory with the words and environment, standard output
// and error into files there.
inline Child runChild(const std::string& binary, const std::vector<std::string>& words,
                      const std::vector<std::string>& env, const std::string& directory,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    Child result;
    pid_t pid = startChild(binary, words, env, directory);
    waitFor(pid, result, limit);
    result.out = readFile(directory + "/child.out");
    result.err = readFile(directory + "/child.err");
    return result;
}

}  // namespace frontendtest
