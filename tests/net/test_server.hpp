#pragma once
// Test helpers shared by the network and update tests: the scenario server (a python3 HTTPS
// server on loopback, one per test process, on ports the system picks), a free port nobody
// listens on, temporary folders and running a tool.
//
// The Windows build runs under wine and uses the build machine's python3, openssl and minisign.
// wine starts a Unix program detached, without its standard streams or an exit status, so the
// server and the tools report back over a loopback connection the test listens on, and Windows
// paths reach them as the Unix paths wine maps them to.
#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace brenvelt::test_support {

#ifdef _WIN32

// True in a program that wine runs.
inline bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

namespace wine {

inline void start_winsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        throw std::runtime_error("WSAStartup failed");
    }
}

// The Unix path wine maps a Windows path to; the last part need not exist yet.
inline std::string unix_path(const std::filesystem::path& path) {
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    static const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (to_unix == nullptr) {
        throw std::runtime_error("these tests run under wine");
    }
    const auto absolute = std::filesystem::absolute(path);
    char* parent = to_unix(absolute.parent_path().c_str());
    if (parent == nullptr) {
        throw std::runtime_error("no Unix path for " + absolute.string());
    }
    std::string out = std::string(parent) + "/" + absolute.filename().string();
    HeapFree(GetProcessHeap(), 0, parent);
    return out;
}

// Arguments that are absolute Windows paths become Unix paths; the rest stay as they are.
inline std::string unix_argument(const std::string& arg) {
    const bool windows_path = arg.size() > 2 && std::isalpha(static_cast<unsigned char>(arg[0])) &&
                              arg[1] == ':' && arg[2] == '\\';
    return windows_path ? unix_path(std::filesystem::path(arg)) : arg;
}

// One argument of a command line, quoted the way the C runtime splits it again.
inline std::wstring quoted(const std::string& arg) {
    const std::wstring wide(arg.begin(), arg.end());  // the arguments here are ASCII
    if (!wide.empty() && wide.find_first_of(L" \t\"") == std::wstring::npos) {
        return wide;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : wide) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Starts a Unix program (absolute path first) with the given arguments and returns at once.
inline void start_unix_program(const std::vector<std::string>& argv) {
    std::wstring program = L"Z:";
    for (const char c : argv.front()) {
        program += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    }
    std::wstring command_line;
    for (const auto& arg : argv) {
        command_line += (command_line.empty() ? L"" : L" ") + quoted(unix_argument(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        throw std::runtime_error("cannot start " + argv.front());
    }
    if (process.hProcess != nullptr) {
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
}

// A loopback port the test listens on for one connection from a Unix program.
class ReportPort {
  public:
    ReportPort() {
        start_winsock();
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (socket_ == INVALID_SOCKET ||
            bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(socket_, 1) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
    }
    ReportPort(const ReportPort&) = delete;
    ReportPort& operator=(const ReportPort&) = delete;
    ~ReportPort() { closesocket(socket_); }

    int port() const { return port_; }

    // The connection of the program, once it makes one within `seconds`.
    SOCKET accept_within(int seconds) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(socket_, &ready);
        timeval limit{seconds, 0};
        if (select(0, &ready, nullptr, nullptr, &limit) != 1) {
            throw std::runtime_error("the program did not report back");
        }
        return accept(socket_, nullptr, nullptr);
    }

  private:
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

// Reads from a connection up to the first line end, or to its end.
inline std::string read_line(SOCKET connection) {
    std::string line;
    char c = 0;
    while (recv(connection, &c, 1, 0) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

}  // namespace wine

// The server stops when the connection it reported its ports over closes: when this object
// goes, or with the test process.
class ScenarioServer {
  public:
    explicit ScenarioServer(
        const std::filesystem::path& root = std::filesystem::temp_directory_path(),
        std::vector<std::string> extra_args = {}) {
        wine::ReportPort report;
        std::vector<std::string> argv{
            BRENVELT_TEST_PYTHON3, BRENVELT_SCENARIO_SERVER,     "--root", wine::unix_path(root),
            "--report-to",         std::to_string(report.port())};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        wine::start_unix_program(argv);
        control_ = report.accept_within(60);
        if (std::sscanf(wine::read_line(control_).c_str(), "PORTS %d %d %d", &https_port_,
                        &http_port_, &proxy_port_) != 3) {
            closesocket(control_);
            throw std::runtime_error("the scenario server did not start");
        }
    }
    ScenarioServer(const ScenarioServer&) = delete;
    ScenarioServer& operator=(const ScenarioServer&) = delete;
    ~ScenarioServer() { closesocket(control_); }

    std::string https(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(https_port_) + path;
    }
    std::string http(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(http_port_) + path;
    }
    int https_port() const { return https_port_; }
    // The CONNECT proxy beside the server; /proxy-log tells what passed it.
    std::string proxy() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }

  private:
    SOCKET control_ = INVALID_SOCKET;
    int https_port_ = 0;
    int http_port_ = 0;
    int proxy_port_ = 0;
};

// A loopback port that was free a moment ago and has no listener.
inline int unused_port() {
    wine::start_winsock();
    const SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(fd);
    return ntohs(address.sin_port);
}

#else

class ScenarioServer {
  public:
    explicit ScenarioServer(
        const std::filesystem::path& root = std::filesystem::temp_directory_path(),
        std::vector<std::string> extra_args = {}) {
        int out[2];
        if (pipe(out) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = BRENVELT_SCENARIO_SERVER;
        const std::string root_text = root.string();
        std::vector<char*> argv{const_cast<char*>(BRENVELT_TEST_PYTHON3),
                                const_cast<char*>(script.c_str()), const_cast<char*>("--root"),
                                const_cast<char*>(root_text.c_str())};
        for (auto& arg : extra_args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, BRENVELT_TEST_PYTHON3, &actions, nullptr, argv.data(), environ) !=
            0) {
            throw std::runtime_error("cannot start python3");
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        FILE* stream = fdopen(out[0], "r");
        if (std::fscanf(stream, "PORTS %d %d %d", &https_port_, &http_port_, &proxy_port_) != 3) {
            std::fclose(stream);
            throw std::runtime_error("the scenario server did not start");
        }
        std::fclose(stream);
    }
    ScenarioServer(const ScenarioServer&) = delete;
    ScenarioServer& operator=(const ScenarioServer&) = delete;
    ~ScenarioServer() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    std::string https(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(https_port_) + path;
    }
    std::string http(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(http_port_) + path;
    }
    int https_port() const { return https_port_; }
    // The CONNECT proxy beside the server; /proxy-log tells what passed it.
    std::string proxy() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }

  private:
    pid_t pid_ = 0;
    int https_port_ = 0;
    int http_port_ = 0;
    int proxy_port_ = 0;
};

// A loopback port that was free a moment ago and has no listener.
inline int unused_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

#endif

class TempDir {
  public:
    TempDir() {
#ifdef _WIN32
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() /
                             ("brenvelt-test." + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
                path_ = std::move(candidate);
            }
        }
        if (path_.empty()) {
            throw std::runtime_error("cannot make a temporary folder");
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "brenvelt-test.XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
#endif
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const {
        return path_;
    }
    std::filesystem::path operator/(const std::string& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

// Runs a program (found on PATH) with stdin and stdout on /dev/null; returns its exit status.
inline int run(const std::vector<std::string>& args) {
#ifdef _WIN32
    // bash reports the status over /dev/tcp.
    wine::ReportPort report;
    std::vector<std::string> argv{"/bin/bash", "-c",
                                  "\"$@\" </dev/null >/dev/null; echo $? >/dev/tcp/127.0.0.1/" +
                                      std::to_string(report.port()),
                                  "bash"};
    argv.insert(argv.end(), args.begin(), args.end());
    wine::start_unix_program(argv);
    const SOCKET connection = report.accept_within(120);
    const std::string status = wine::read_line(connection);
    closesocket(connection);
    return status.empty() ? -1 : std::atoi(status.c_str());
#else
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace brenvelt::test_support
