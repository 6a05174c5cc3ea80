// Not built yet: replaced when this command family lands.
#include "ReportContext.h"
#include "server/HttpSession.h"
namespace tessaro {
bool HttpSession::InitializeLibrary() { return true; }
struct HttpSession::Settings {};
struct UrlStream::Transfer {};
HttpSession::HttpSession() = default;
HttpSession::~HttpSession() = default;
void HttpSession::setConnectTimeout(std::chrono::milliseconds) {}
void HttpSession::setSendTimeout(std::chrono::milliseconds) {}
void HttpSession::setReceiveTimeout(std::chrono::milliseconds) {}
UrlStream HttpSession::openUrl(const std::string&, TransferKind) { throw InternetError("not built yet"); }
UrlStream::UrlStream(std::unique_ptr<Transfer> t) : transfer_(std::move(t)) {}
UrlStream::UrlStream(UrlStream&&) noexcept = default;
UrlStream& UrlStream::operator=(UrlStream&&) noexcept = default;
UrlStream::~UrlStream() = default;
size_t UrlStream::read(char*, size_t) { return 0; }
}  // namespace tessaro
