#include "support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace duoscan::testing {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "duoscan-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Make everything removable again, whatever a test took away.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(std::string_view name, std::string_view content) const
{
    std::string full = path_ + "/" + std::string{name};
    std::ofstream file(full, std::ios::binary);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + full);
    }
    return full;
}

std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

RunResult run_duoscan(const std::vector<std::string>& arguments, const RunOptions& options)
{
    // A program that ends early must not kill the test that feeds its pipe.
    std::signal(SIGPIPE, SIG_IGN);
    TempDir capture;
    const std::string out_path = capture.path() + "/out";
    const std::string err_path = capture.path() + "/err";

    int pipe_fds[2] = {-1, -1};
    if (options.in.kind == Stdin::Kind::PIPE && ::pipe(pipe_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    int gone_fds[2] = {-1, -1};
    if (options.out == RunOptions::Out::READER_GONE) {
        if (::pipe(gone_fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        ::close(gone_fds[0]);
    }
    std::vector<std::string> words;
    const char* wrapper = std::getenv("DUOSCAN_TEST_WRAPPER");
    std::string program = DUOSCAN_EXECUTABLE;
    if (wrapper != nullptr && *wrapper != '\0') {
        std::istringstream split(wrapper);
        for (std::string word; split >> word;) {
            words.push_back(word);
        }
        words.push_back(DUOSCAN_EXECUTABLE);
        program = words.front();
    } else {
        words.push_back(options.argv0.empty() ? std::string{DUOSCAN_EXECUTABLE} : options.argv0);
    }
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);

    pid_t child = ::fork();
    if (child == 0) {
        int in = -1;
        switch (options.in.kind) {
        case Stdin::Kind::NONE:
            in = ::open("/dev/null", O_RDONLY);
            break;
        case Stdin::Kind::FILE:
            in = ::open(options.in.file.c_str(), O_RDONLY);
            break;
        case Stdin::Kind::PIPE:
            in = pipe_fds[0];
            ::close(pipe_fds[1]);
            break;
        }
        int out = -1;
        switch (options.out) {
        case RunOptions::Out::FILE:
        case RunOptions::Out::CLOSED:
            out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            break;
        case RunOptions::Out::FULL:
            out = ::open("/dev/full", O_WRONLY);
            break;
        case RunOptions::Out::READER_GONE:
            out = gone_fds[1];
            break;
        }
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        if (options.out == RunOptions::Out::CLOSED) {
            ::close(1);
        }
        if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) {
            ::_exit(126);
        }
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (options.out == RunOptions::Out::READER_GONE) {
        ::close(gone_fds[1]);
    }
    if (options.in.kind == Stdin::Kind::PIPE) {
        ::close(pipe_fds[0]);
        const std::string& data = options.in.data;
        std::size_t piece = options.in.piece == 0 ? data.size() : options.in.piece;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            std::size_t n = std::min(piece, data.size() - at);
            if (::write(pipe_fds[1], data.data() + at, n) != static_cast<ssize_t>(n)) {
                break;
            }
            if (options.in.pause_ms > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(options.in.pause_ms));
            }
        }
        ::close(pipe_fds[1]);
    }
    if (options.while_running) {
        options.while_running();
    }
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    RunResult result;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return result;
}

}  // namespace duoscan::testing
