// vastrel-sample-server: a small report server for trying Tessaro out, for the tests and the
// benchmarks.
//
//   vastrel-sample-server --port N --root DIR [--bind ADDRESS]
//
// GET /reports?...         the command files DIR/commands/*.txt in name order, one per
//                          request; the last one answers every later request. So a file
//                          holding a RETRY line followed by one with commands shows a retry.
//                          "{{SERVER}}" in a command file becomes this server's address.
// GET /receipt?...&batch=ID  "confirmed ID"
// GET /files/PATH          the file DIR/files/PATH (pictures, attachments); nothing outside
//                          that folder is ever served.
//
// Every request is logged on standard output as method, path and query, with the value of
// "password" hidden. --port 0 picks a free port; the first line of output is always
// "listening on http://ADDRESS:PORT". SIGTERM and SIGINT stop the server.

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A command file being sent: the file, the block going out and the bytes kept for the next.
struct CommandStream {
    std::ifstream file;
    std::string block;
    std::string carry;
};

constexpr size_t kStreamPiece = 1024 * 1024;
constexpr size_t kCommandBlock = 1024 * 1024;
constexpr std::string_view kServerPlaceholder = "{{SERVER}}";

std::mutex logMutex;

void LogLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex);
    std::cout << text << std::endl;
}

// Hides the value of every "password" key of a raw query. The runner sends the password
// unencoded, so it may hold "&": when the runner's next key follows, everything up to it is
// hidden.
std::string MaskPassword(const std::string& query) {
    static constexpr std::string_view kKey = "password=";
    static constexpr std::string_view kNextKey = "&partialFlag=";
    std::string result;
    size_t pos = 0;
    while (pos < query.size()) {
        size_t found = query.find(kKey, pos);
        while (found != std::string::npos && found != 0 && query[found - 1] != '&' &&
               query[found - 1] != '?')
            found = query.find(kKey, found + 1);
        if (found == std::string::npos) break;
        const size_t valueStart = found + kKey.size();
        size_t valueEnd = query.find(kNextKey, valueStart);
        if (valueEnd == std::string::npos) valueEnd = query.find('&', valueStart);
        if (valueEnd == std::string::npos) valueEnd = query.size();
        result.append(query, pos, valueStart - pos);
        result += "********";
        pos = valueEnd;
    }
    result.append(query, pos, std::string::npos);
    return result;
}

std::string RequestLine(const httplib::Request& request) {
    std::string query;
    const size_t mark = request.target.find('?');
    if (mark != std::string::npos) query = request.target.substr(mark + 1);
    std::string line = request.method + " " + request.path;
    if (!query.empty()) {
        line += '?';
        line += MaskPassword(query);
    }
    return line;
}

std::string ContentType(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".png") return "image/png";
    if (ext == ".gif") return "image/gif";
    if (ext == ".tif" || ext == ".tiff") return "image/tiff";
    if (ext == ".pdf") return "application/pdf";
    if (ext == ".txt") return "text/plain";
    return "application/octet-stream";
}

class SampleServer {
public:
    SampleServer(fs::path root, std::string base)
        : root_(std::move(root)), base_(std::move(base)) {}

    void install(httplib::Server& server) {
        server.Get("/reports", [this](const httplib::Request&, httplib::Response& response) {
            serveNextCommandFile(response);
        });
        server.Get("/receipt", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("confirmed " + request.get_param_value("batch"), "text/plain");
        });
        server.Get(R"(/files/(.*))",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       serveFile(request.matches[1].str(), response);
                   });
        server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
            LogLine(RequestLine(request) + " -> " + std::to_string(response.status));
        });
    }

    void setBase(std::string base) { base_ = std::move(base); }

private:
    // The queue is read anew for each request, so files may be added while it runs.
    std::vector<fs::path> commandFiles() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (fs::directory_iterator it(root_ / "commands", error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() == ".txt" && it->is_regular_file(error))
                files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    void serveNextCommandFile(httplib::Response& response) {
        const std::vector<fs::path> files = commandFiles();
        if (files.empty()) {
            LogLine("no command files in " + (root_ / "commands").string() + ": empty answer");
            response.set_content("", "text/plain");
            return;
        }
        const size_t index = std::min<size_t>(served_++, files.size() - 1);
        auto stream = std::make_shared<CommandStream>();
        stream->file.open(files[index], std::ios::binary);
        if (!stream->file) {
            response.status = 500;
            response.set_content("cannot open command file\n", "text/plain");
            return;
        }
        // Streamed in large blocks, so a command file of any size costs little memory and a
        // large one goes out at the speed of the connection. A placeholder cut by the end of
        // a block waits for the next one.
        const std::string base = base_;
        response.set_chunked_content_provider("text/plain", [stream, base](
                                                                size_t, httplib::DataSink& sink) {
            std::string& block = stream->block;
            block.swap(stream->carry);
            stream->carry.clear();
            const size_t kept = block.size();
            block.resize(kept + kCommandBlock);
            stream->file.read(block.data() + kept, static_cast<std::streamsize>(kCommandBlock));
            block.resize(kept + static_cast<size_t>(stream->file.gcount()));
            const bool end = !stream->file;
            if (!end) {
                for (size_t n = std::min(kServerPlaceholder.size() - 1, block.size()); n > 0; --n) {
                    if (std::string_view(block).substr(block.size() - n) ==
                        kServerPlaceholder.substr(0, n)) {
                        stream->carry.assign(block, block.size() - n, n);
                        block.erase(block.size() - n);
                        break;
                    }
                }
            }
            if (block.find(kServerPlaceholder) != std::string::npos) {
                std::string replaced;
                size_t from = 0;
                for (size_t at = block.find(kServerPlaceholder); at != std::string::npos;
                     from = at + kServerPlaceholder.size(),
                            at = block.find(kServerPlaceholder, from))
                    replaced.append(block, from, at - from).append(base);
                replaced.append(block, from, std::string::npos);
                block.swap(replaced);
            }
            if (!block.empty() && !sink.write(block.data(), block.size())) return false;
            if (end) sink.done();
            return true;
        });
    }

    void serveFile(const std::string& name, httplib::Response& response) {
        const fs::path relative(name);
        bool refused = name.empty() || relative.is_absolute();
        for (const fs::path& part : relative)
            if (part == "..") refused = true;
        std::error_code error;
        const fs::path folder = fs::canonical(root_ / "files", error);
        fs::path target;
        if (!refused && !error) {
            target = fs::canonical(folder / relative, error);
            if (!error) {
                // A symbolic link may still lead out of the folder: compare the real paths.
                const auto [end, ignored] =
                    std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
                if (end != folder.end() || target == folder) refused = true;
            }
        }
        if (refused) {
            response.status = 403;
            response.set_content("refused\n", "text/plain");
            return;
        }
        if (error || !fs::is_regular_file(target, error)) {
            response.status = 404;
            response.set_content("not found\n", "text/plain");
            return;
        }
        const auto size = static_cast<size_t>(fs::file_size(target, error));
        auto file = std::make_shared<std::ifstream>(target, std::ios::binary);
        if (error || !*file) {
            response.status = 500;
            response.set_content("cannot read file\n", "text/plain");
            return;
        }
        auto buffer = std::make_shared<std::vector<char>>();
        response.set_content_provider(
            size, ContentType(target),
            [file, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
                buffer->resize(std::min(length, kStreamPiece));
                file->seekg(static_cast<std::streamoff>(offset));
                file->read(buffer->data(), static_cast<std::streamsize>(buffer->size()));
                const std::streamsize got = file->gcount();
                if (got <= 0) return false;
                return sink.write(buffer->data(), static_cast<size_t>(got));
            });
    }

    fs::path root_;
    std::string base_;
    std::atomic<size_t> served_{0};
};

int Usage() {
    std::cerr << "usage: vastrel-sample-server --port N --root DIR [--bind ADDRESS]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bind = "127.0.0.1";
    std::string root;
    long port = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            port = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) return Usage();
        } else if (arg == "--root") {
            root = value;
        } else if (arg == "--bind") {
            bind = value;
        } else {
            return Usage();
        }
    }
    if (port < 0 || root.empty()) return Usage();
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        std::cerr << "vastrel-sample-server: " << root << " is not a folder\n";
        return 1;
    }

    // Signals are taken by one thread with sigwait; every other thread, the server's pool
    // included, inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::Server server;
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    // A response goes out as its header and its body in separate writes; without this the
    // body of a small answer on a reused connection waits for the client's delayed ACK.
    server.set_tcp_nodelay(true);
    // A run's requests share their connection, as with the lab's own server.
    server.set_keep_alive_max_count(1000);
    SampleServer sample(fs::absolute(root), "");
    sample.install(server);

    int boundPort = static_cast<int>(port);
    if (port == 0) {
        boundPort = server.bind_to_any_port(bind);
        if (boundPort <= 0) {
            std::cerr << "vastrel-sample-server: cannot listen on " << bind << "\n";
            return 1;
        }
    } else if (!server.bind_to_port(bind, boundPort)) {
        std::cerr << "vastrel-sample-server: cannot listen on " << bind << ":" << boundPort << "\n";
        return 1;
    }
    const std::string base = "http://" + bind + ":" + std::to_string(boundPort);
    sample.setBase(base);

    std::thread stopper([&server, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        LogLine(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
        server.stop();
    });
    LogLine("listening on " + base);
    const bool listened = server.listen_after_bind();
    if (!listened) {
        // Ended on its own (not by a signal): wake the signal thread so it can be joined.
        pthread_kill(stopper.native_handle(), SIGTERM);
    }
    stopper.join();
    return 0;
}
