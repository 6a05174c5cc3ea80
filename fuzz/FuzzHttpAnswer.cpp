// The runner's readers of an HTTP answer, fed whatever a hostile server might send: the
// input is the whole answer as it comes over the wire (status line, headers, body), served
// by a loopback server in this process. The command file reader writes it into a spool file
// whose first line is then checked for RETRY as the run does; the receipt reader keeps it
// as text.
//
// Every request, also one that follows a redirect to any other address, goes to the
// loopback server: it is the proxy of every scheme, so nothing leaves this machine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "Log.h"
#include "fields/Fields.h"
#include "fields/Numbers.h"
#include "commands/BatchReceipt.h"
#include "server/CommandDownload.h"
#include "server/HttpSession.h"

namespace {

class AnswerServer {
public:
    AnswerServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }

    int port() const { return port_; }
    void setAnswer(std::string answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

private:
    void serve() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            readRequestHead(client);
            std::string answer;
            {
                std::lock_guard lock(mutex_);
                answer = answer_;
            }
            size_t sent = 0;
            while (sent < answer.size()) {
                const ssize_t n =
                    ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            // The answer ends with the connection, whatever it announced.
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }
    static void readRequestHead(int client) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd ready{client, POLLIN, 0};
            if (::poll(&ready, 1, 2000) <= 0) return;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            head.append(buffer, static_cast<size_t>(n));
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::string answer_;
};

AnswerServer& Server() {
    static AnswerServer* server = [] {
        auto* created = new AnswerServer;
        const std::string proxy = "http://127.0.0.1:" + std::to_string(created->port());
        for (const char* name :
             {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
            ::setenv(name, proxy.c_str(), 1);
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
        if (!tessaro::HttpSession::InitializeLibrary()) std::abort();
        return created;
    }();
    return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AnswerServer& server = Server();
    server.setAnswer(std::string(reinterpret_cast<const char*>(data), size));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/reports?site=1";

    std::ostringstream out, err;
    tessaro::Log log(out, err);
    const std::string spool = tessaro::fuzz::ScratchFolder() + "/HEM1.TMP";
    tessaro::UniqueFd file(::open(spool.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // A small cap, so that the answer reader's limit is reached by inputs of any size.
    if (tessaro::FetchUrlToFile(url, std::move(file), spool, log, 4096).bytes) {
        std::ifstream file(spool, std::ios::binary);
        std::string first;
        std::getline(file, first);
        if (!first.empty() && first.back() == '\r') first.pop_back();
        // The RETRY line: its first field, then the wait in seconds.
        const std::string command = tessaro::GetField(first, '^', 1);
        if (command.size() == 5) (void)tessaro::AtoI(tessaro::GetField(first, '^', 2));
    }
    (void)tessaro::FetchUrlToText(url, log, 4096);
    return 0;
}
