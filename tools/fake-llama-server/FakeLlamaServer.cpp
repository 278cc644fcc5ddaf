// Stands in for the `llama-server` helper in tests.
//
// Without "--port" it only waits until it is killed; with an argument it
// first writes its pid to that file (the shell's process tests).
//
// With "--host H --port P" it serves "/health" and "/v1/chat/completions" on
// H:P, one connection at a time, shaped by the environment:
//   FAKE_LLAMA_DUMP=<file>           argv, a line "--", then the environment, one per line
//   FAKE_LLAMA_HEALTH_503_MS=<ms>    "/health" answers 503 until then, 200 after
//   FAKE_LLAMA_HEALTH_STOP_MS=<ms>   from then on "/health" is read but never answered
//   FAKE_LLAMA_HEALTH_STOP_WHEN=<file> so once that file exists
//   FAKE_LLAMA_EXIT_MS=<ms>          exits then with FAKE_LLAMA_EXIT_CODE (default 0)
//   FAKE_LLAMA_EXIT_WHEN=<file>      exits so once that file exists (a test's cue, not a clock)
//   FAKE_LLAMA_IGNORE_TERM=1         SIGTERM is ignored
//   FAKE_LLAMA_NO_LISTEN=1           never listens (someone else may own the port)
//   FAKE_LLAMA_CHAT_ANSWER=<text>    the chat answer (default "geglättet")
//   FAKE_LLAMA_CHAT_LOG=<file>       appends "received <body>" when a chat request arrives and
//                                    "answered <body>" when it is answered
//   FAKE_LLAMA_HOLD_EMPTY_WHEN=<file> a chat request that wants no answer ("max_tokens":0) is
//                                    answered only once that file exists; others meanwhile at once
// Chat requests must carry "Authorization: Bearer $LLAMA_API_KEY"; others get 401.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

long envMs(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value ? std::atol(value) : fallback;
}

std::string envText(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : fallback;
}

void reply(int fd, int status, const std::string& body) {
    const char* reason = status == 200   ? "OK"
                         : status == 401 ? "Unauthorized"
                         : status == 404 ? "Not Found"
                                         : "Service Unavailable";
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
    const char* data = response.data();
    size_t left = response.size();
    while (left > 0) {
        const ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

std::string jsonEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// Reads one request (head and Content-Length body); empty on failure.
std::string readRequest(int fd) {
    std::string data;
    char buffer[4096];
    size_t need = std::string::npos;
    while (data.size() < need) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) {
            return {};
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return data;
        }
        data.append(buffer, static_cast<size_t>(n));
        const auto headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos && need == std::string::npos) {
            size_t length = 0;
            const auto at = data.find("Content-Length:");
            if (at != std::string::npos && at < headEnd) {
                length = std::strtoul(data.c_str() + at + 15, nullptr, 10);
            }
            need = headEnd + 4 + length;
        }
    }
    return data;
}

int serve(const std::string& host, int port) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    };
    const long exitMs = envMs("FAKE_LLAMA_EXIT_MS", -1);
    const int exitCode = static_cast<int>(envMs("FAKE_LLAMA_EXIT_CODE", 0));
    const long health503Ms = envMs("FAKE_LLAMA_HEALTH_503_MS", 0);
    const long healthStopMs = envMs("FAKE_LLAMA_HEALTH_STOP_MS", -1);
    const std::string exitWhen = envText("FAKE_LLAMA_EXIT_WHEN", "");
    const std::string healthStopWhen = envText("FAKE_LLAMA_HEALTH_STOP_WHEN", "");
    const auto exists = [](const std::string& path) {
        return !path.empty() && ::access(path.c_str(), F_OK) == 0;
    };
    const std::string key = envText("LLAMA_API_KEY", "");
    const std::string answer = envText("FAKE_LLAMA_CHAT_ANSWER", "geglättet");
    const std::string chatLog = envText("FAKE_LLAMA_CHAT_LOG", "");
    const std::string holdEmptyWhen = envText("FAKE_LLAMA_HOLD_EMPTY_WHEN", "");
    struct Held {
        int client;
        std::string body;
    };
    std::vector<Held> held;
    const auto answerChat = [&](int client, const std::string& body) {
        if (!chatLog.empty()) {
            std::ofstream(chatLog, std::ios::app) << "answered " << body << '\n';
        }
        reply(client, 200,
              R"({"choices":[{"message":{"role":"assistant","content":")" + jsonEscaped(answer) + R"("}}]})");
        ::close(client);
    };

    int listener = -1;
    if (!std::getenv("FAKE_LLAMA_NO_LISTEN")) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0) {
            std::fprintf(stderr, "cannot listen on %s:%d\n", host.c_str(), port);
            return 2;
        }
    }
    std::fprintf(stdout, "fake llama-server listening on %s:%d\n", host.c_str(), port);
    std::fflush(stdout);
    for (;;) {
        if ((exitMs >= 0 && elapsedMs() >= exitMs) || exists(exitWhen)) {
            return exitCode;
        }
        if (!held.empty() && exists(holdEmptyWhen)) {
            for (const Held& h : held) {
                answerChat(h.client, h.body);
            }
            held.clear();
        }
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, listener >= 0 ? 1 : 0, 20) <= 0) {
            continue;
        }
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        const std::string request = readRequest(client);
        if (request.starts_with("GET /health")) {
            if ((healthStopMs >= 0 && elapsedMs() >= healthStopMs) || exists(healthStopWhen)) {
                ::close(client); // read, never answered: the client sees a failure
                continue;
            }
            if (elapsedMs() < health503Ms) {
                reply(client, 503, R"({"error":{"message":"Loading model"}})");
            } else {
                reply(client, 200, R"({"status":"ok"})");
            }
        } else if (request.starts_with("POST /v1/chat/completions")) {
            const std::string expected = "Authorization: Bearer " + key + "\r\n";
            if (key.empty() || request.find(expected) == std::string::npos) {
                reply(client, 401, R"({"error":{"message":"Invalid API Key"}})");
            } else {
                const auto bodyStart = request.find("\r\n\r\n");
                std::string body =
                    bodyStart == std::string::npos ? std::string() : request.substr(bodyStart + 4);
                if (!chatLog.empty()) {
                    std::ofstream(chatLog, std::ios::app) << "received " << body << '\n';
                }
                if (!holdEmptyWhen.empty() && body.find("\"max_tokens\":0") != std::string::npos &&
                    !exists(holdEmptyWhen)) {
                    held.push_back({client, std::move(body)});
                    continue;
                }
                answerChat(client, body);
                continue;
            }
        } else {
            reply(client, 404, "{}");
        }
        ::close(client);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = -1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0) {
            port = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--host") == 0) {
            host = argv[i + 1];
        }
    }
    if (const char* dump = std::getenv("FAKE_LLAMA_DUMP")) {
        std::ofstream out(dump);
        for (int i = 0; i < argc; ++i) {
            out << argv[i] << '\n';
        }
        out << "--\n";
        for (char** entry = environ; *entry; ++entry) {
            out << *entry << '\n';
        }
    }
    if (std::getenv("FAKE_LLAMA_IGNORE_TERM")) {
        std::signal(SIGTERM, SIG_IGN);
    }
    if (port >= 0) {
        return serve(host, port);
    }
    if (argc > 1) {
        if (std::FILE* file = std::fopen(argv[1], "w")) {
            std::fprintf(file, "%d\n", static_cast<int>(getpid()));
            std::fclose(file);
        }
    }
    for (;;) {
        pause();
    }
}
