#pragma once
// An HTTP server inside the test process on a free loopback port. Tests register handlers
// (cpp-httplib's), including ones that misbehave on purpose: stall, cut the body short,
// answer with an error page.

#include <httplib.h>

#include <string>
#include <thread>

namespace tessaro::testing {

class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Register handlers before or after start; cpp-httplib takes them at any time before
    // the first matching request.
    httplib::Server& server() { return server_; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by path.
    std::string url(const std::string& path) const;

    // Stops accepting and joins the server thread; the destructor does it too.
    void stop();

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tessaro::testing
