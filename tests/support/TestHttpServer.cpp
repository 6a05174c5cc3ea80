/*
 * Binds a free loopback port, runs cpp-httplib's accept loop on a thread of its own, and returns
 * from the constructor once the server runs or about a second has passed.
 */
#include "TestHttpServer.h"

#include <chrono>
#include <stdexcept>

namespace tessaro::testing {

TestHttpServer::TestHttpServer() {
    // Short timeouts keep a test whose client went away from holding the server thread.
    server_.set_read_timeout(5, 0);
    server_.set_write_timeout(5, 0);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test HTTP server: no free loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TestHttpServer::~TestHttpServer() { stop(); }

void TestHttpServer::stop() {
    // joinable is false after the first join, so a test's own stop and the destructor's can follow
    // each other.
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

std::string TestHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace tessaro::testing
