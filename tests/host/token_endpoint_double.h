// A scripted HTTP/1.1 endpoint on 127.0.0.1 for the token tests: records each
// request and answers it as the test says, including not at all. Serves every
// connection on its own thread so concurrent callers overlap as they would
// against the real endpoint.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnwell::testing_support {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::string body;
};

struct ScriptedReply {
    int status { 200 };
    std::string body;
    bool silent { false }; // accept, read, never answer
    std::chrono::milliseconds delay { 0 };
};

class TokenEndpointDouble {
public:
    using Script = std::function<ScriptedReply(RecordedRequest const&)>;

    explicit TokenEndpointDouble(Script script) : m_script(std::move(script))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 64);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    ~TokenEndpointDouble()
    {
        m_stopping = true;
        m_acceptor.join();
        std::vector<std::thread> connections;
        {
            std::lock_guard lock(m_mutex);
            connections.swap(m_connections);
        }
        for (auto& thread : connections)
            thread.join();
        ::close(m_listener);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Waits until `count` requests have arrived.
    bool wait_for_requests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, limit, [&] { return m_requests.size() >= count; });
    }

private:
    void accept_loop()
    {
        while (!m_stopping) {
            pollfd entry { m_listener, POLLIN, 0 };
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Reads one request (header block plus Content-Length body).
    bool read_request(int fd, RecordedRequest& request)
    {
        std::string data;
        char buffer[4096];
        size_t header_end = std::string::npos;
        size_t content_length = 0;
        while (!m_stopping) {
            pollfd entry { fd, POLLIN, 0 };
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                return false;
            data.append(buffer, static_cast<size_t>(count));
            if (header_end == std::string::npos) {
                header_end = data.find("\r\n\r\n");
                if (header_end == std::string::npos)
                    continue;
                auto headers = data.substr(0, header_end);
                for (size_t at = 0; at < headers.size();) {
                    auto end = headers.find("\r\n", at);
                    auto line = headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
                    std::string lower;
                    for (char c : line)
                        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    if (lower.starts_with("content-length:"))
                        content_length = std::stoul(line.substr(15));
                    if (at == 0) {
                        auto space = line.find(' ');
                        request.method = line.substr(0, space);
                        request.target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
                    }
                    if (end == std::string::npos)
                        break;
                    at = end + 2;
                }
            }
            if (data.size() >= header_end + 4 + content_length) {
                request.body = data.substr(header_end + 4, content_length);
                return true;
            }
        }
        return false;
    }

    void serve(int fd)
    {
        RecordedRequest request;
        if (read_request(fd, request)) {
            ScriptedReply reply = m_script(request);
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
            }
            m_arrived.notify_all();
            auto until = std::chrono::steady_clock::now() + reply.delay;
            while (!m_stopping && (reply.silent || std::chrono::steady_clock::now() < until))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!reply.silent && !m_stopping) {
                std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n"
                    + "Content-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size())
                    + "\r\nConnection: close\r\n\r\n" + reply.body;
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    }

    Script m_script;
    int m_listener { -1 };
    uint16_t m_port { 0 };
    std::atomic<bool> m_stopping { false };
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::thread> m_connections;
    std::vector<RecordedRequest> m_requests;
};

// Decodes an application/x-www-form-urlencoded body into its pairs, in order.
inline std::vector<std::pair<std::string, std::string>> form_pairs(std::string const& body)
{
    auto decode = [](std::string const& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+')
                out += ' ';
            else if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else
                out += text[i];
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t at = 0; at <= body.size();) {
        auto end = body.find('&', at);
        auto pair = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
        auto equals = pair.find('=');
        pairs.emplace_back(decode(pair.substr(0, equals)), equals == std::string::npos ? "" : decode(pair.substr(equals + 1)));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return pairs;
}

} // namespace tarnwell::testing_support
