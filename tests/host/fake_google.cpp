#include "fake_google.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwell::testing_support {

namespace {

struct CurlEasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct CurlListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string source_dir()
{
    if (char const* env = std::getenv("TARNWELL_SOURCE_DIR"); env && *env)
        return env;
#ifdef TARNWELL_SOURCE_DIR
    return TARNWELL_SOURCE_DIR;
#else
    return ".";
#endif
}

size_t append_to_string(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Reads up to the first LF within the time limit.
Result<std::string> read_first_line(int fd, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return make_error("fake-google did not print its start-up line in time");
        pollfd p { fd, POLLIN, 0 };
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return make_error("fake-google exited before it started");
        if (c == '\n')
            return line;
        line.push_back(c);
    }
}

std::string query_encode(std::string const& text)
{
    static char const* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}

Result<std::unique_ptr<FakeGoogle>> FakeGoogle::start(FakeGoogleOptions const& options)
{
    std::string root = source_dir();
    std::string main_ts = root + "/devtools/fake-google/main.ts";
    std::vector<std::string> args { "node", "--import", "tsx", main_ts, "--exit-on-stdin-close", "--consent", options.consent };
    if (options.demo)
        args.push_back("--demo");
    if (!options.imap)
        args.push_back("--no-imap");
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0)
        return make_error(std::string("pipe failed: ") + std::strerror(errno));
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return make_error(std::string("pipe failed: ") + std::strerror(errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    // Node resolves the tsx loader from the working directory's node_modules.
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());

    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        return make_error(std::string("could not start node: ") + std::strerror(rc));
    }

    auto line = read_first_line(out_pipe[0], std::chrono::seconds(60));
    nlohmann::json info;
    if (!line.is_error()) {
        try {
            info = nlohmann::json::parse(line.value());
        } catch (nlohmann::json::exception const& e) {
            line = make_error(std::string("fake-google printed an unreadable start-up line: ") + e.what());
        }
    }
    // From here the destructor stops the child, also when start-up failed.
    std::unique_ptr<FakeGoogle> fake(new FakeGoogle(pid, in_pipe[1], out_pipe[0], std::move(info)));
    if (line.is_error())
        return line.release_error();
    return fake;
}

FakeGoogle::~FakeGoogle()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            ::usleep(100 * 1000);
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
    }
    if (m_stdin_fd >= 0)
        ::close(m_stdin_fd);
    if (m_stdout_fd >= 0)
        ::close(m_stdout_fd);
}

std::string FakeGoogle::base(char const* key) const
{
    auto it = m_info.find(key);
    if (it == m_info.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::map<std::string, std::string> FakeGoogle::environment() const
{
    std::map<std::string, std::string> env {
        { "TARNWELL_AUTH_BASE", auth_base() },
        { "TARNWELL_TOKEN_BASE", token_base() },
        { "TARNWELL_GMAIL_BASE", gmail_base() },
        { "TARNWELL_USERINFO_BASE", userinfo_base() },
        { "TARNWELL_CLIENT_ID", client_id() },
        { "TARNWELL_CLIENT_SECRET", client_secret() },
        { "TARNWELL_FAKE_CONTROL", control_url() },
    };
    if (!imap_host().empty())
        env["TARNWELL_IMAP_HOST"] = imap_host();
    if (!ca_file().empty())
        env["SSL_CERT_FILE"] = ca_file();
    return env;
}

void FakeGoogle::apply_environment() const
{
    for (auto const& [name, value] : environment())
        ::setenv(name.c_str(), value.c_str(), 1);
}

Result<nlohmann::json> FakeGoogle::control(std::string const& method, std::string const& path, nlohmann::json const& body) const
{
    std::unique_ptr<CURL, CurlEasyFree> curl(curl_easy_init());
    if (!curl)
        return make_error("curl_easy_init failed");
    std::string url = control_url() + path;
    std::string payload = body.is_null() ? std::string() : body.dump();
    std::string answer;
    std::unique_ptr<curl_slist, CurlListFree> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_to_string);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    if (!body.is_null()) {
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK)
        return make_error(std::string("fake-google control ") + method + " " + path + ": " + curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(answer);
    } catch (nlohmann::json::exception const&) {
        return make_error("fake-google control " + method + " " + path + ": unreadable answer: " + answer);
    }
    if (status < 200 || status > 299)
        return make_error("fake-google control " + method + " " + path + ": " + std::to_string(status) + " " + value.value("error", std::string()));
    return value;
}

Result<nlohmann::json> FakeGoogle::issue_tokens(nlohmann::json const& options) const
{
    return control("POST", "/tokens", options);
}

Result<nlohmann::json> FakeGoogle::revoke_tokens(std::string const& token) const
{
    return control("POST", "/tokens/revoke", token.empty() ? nlohmann::json::object() : nlohmann::json { { "token", token } });
}

Result<nlohmann::json> FakeGoogle::expire_tokens(std::string const& token) const
{
    return control("POST", "/tokens/expire", token.empty() ? nlohmann::json::object() : nlohmann::json { { "token", token } });
}

Result<nlohmann::json> FakeGoogle::deliver(nlohmann::json const& message) const
{
    return control("POST", "/messages", message);
}

Result<nlohmann::json> FakeGoogle::add_fault(nlohmann::json const& spec) const
{
    return control("POST", "/faults", spec);
}

Result<nlohmann::json> FakeGoogle::requests(std::string const& endpoint, long since) const
{
    std::string query;
    if (!endpoint.empty())
        query += "endpoint=" + query_encode(endpoint);
    if (since > 0)
        query += (query.empty() ? "" : "&") + std::string("since=") + std::to_string(since);
    return control("GET", "/requests" + (query.empty() ? std::string() : "?" + query));
}

Result<nlohmann::json> FakeGoogle::reset() const
{
    return control("POST", "/reset", nlohmann::json::object());
}

}
