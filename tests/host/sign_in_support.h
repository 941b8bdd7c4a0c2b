// Helpers for sign-in tests: an event recorder, an opener that records the
// URL it was asked to open, and a raw loopback "browser".
#pragma once

#include "event_sink.h"
#include "result.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarnwell::testing_support {

class RecordingEvents final : public EventSink {
public:
    void emit(std::string_view name, nlohmann::json payload) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_events.emplace_back(std::string(name), std::move(payload));
        }
        m_changed.notify_all();
    }

    // The first `count` events, waiting for them up to `limit`.
    std::vector<std::pair<std::string, nlohmann::json>> wait_for(size_t count,
        std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_events.size() >= count; });
        return m_events;
    }

    std::vector<std::pair<std::string, nlohmann::json>> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, nlohmann::json>> m_events;
};

class RecordingOpener {
public:
    Result<void> open(std::string const& url)
    {
        std::lock_guard lock(m_mutex);
        m_urls.push_back(url);
        return {};
    }
    std::vector<std::string> urls()
    {
        std::lock_guard lock(m_mutex);
        return m_urls;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_urls;
};

// The value of one query parameter of a URL, percent-decoded ("+" as space).
inline std::optional<std::string> query_parameter(std::string const& url, std::string const& name)
{
    auto query_at = url.find('?');
    if (query_at == std::string::npos)
        return std::nullopt;
    std::string query = url.substr(query_at + 1);
    for (size_t at = 0; at <= query.size();) {
        auto end = query.find('&', at);
        auto pair = query.substr(at, end == std::string::npos ? std::string::npos : end - at);
        auto equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            std::string raw = equals == std::string::npos ? "" : pair.substr(equals + 1), out;
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '+')
                    out += ' ';
                else if (raw[i] == '%' && i + 2 < raw.size()) {
                    out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else
                    out += raw[i];
            }
            return out;
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return std::nullopt;
}

inline uint16_t port_of(std::string const& redirect_uri)
{
    return static_cast<uint16_t>(std::stoi(redirect_uri.substr(redirect_uri.rfind(':') + 1)));
}

// A connected TCP socket to ip:port, or -1 with errno set.
inline int connect_to(char const* ip, uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip, &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

inline void send_all(int fd, std::string_view bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return;
        sent += static_cast<size_t>(count);
    }
}

// Everything the peer sends until it closes (or the limit passes).
inline std::string read_until_closed(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd entry { fd, POLLIN, 0 };
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[8192];
        ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            break;
        data.append(buffer, static_cast<size_t>(count));
    }
    return data;
}

// One request as a browser sends it; the answer, empty when closed unanswered.
inline std::string browser_request(uint16_t port, std::string const& target)
{
    int fd = connect_to("127.0.0.1", port);
    if (fd < 0)
        return "connect failed";
    send_all(fd,
        "GET " + target
            + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
            + "\r\nUser-Agent: Mozilla/5.0\r\nAccept: text/html\r\nConnection: keep-alive\r\n\r\n");
    auto answer = read_until_closed(fd);
    ::close(fd);
    return answer;
}

struct ParsedAnswer {
    std::string status_line;
    std::vector<std::string> header_lines;
    std::string body;
};

inline ParsedAnswer parse_answer(std::string const& answer)
{
    ParsedAnswer parsed;
    auto head_end = answer.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return parsed;
    auto head = answer.substr(0, head_end);
    parsed.body = answer.substr(head_end + 4);
    size_t at = 0;
    for (;;) {
        auto end = head.find("\r\n", at);
        auto line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (parsed.status_line.empty())
            parsed.status_line = line;
        else
            parsed.header_lines.push_back(line);
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    return parsed;
}

} // namespace tarnwell::testing_support
