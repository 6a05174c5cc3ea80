/*
 * Makes keys and X.509 certificates with OpenSSL and serves HTTPS with them on a loopback port. A
 * TestCertificateAuthority first makes its own key and self-signed certificate; issue then makes a
 * new key for each request, lets Make sign the certificate with the authority's key, and Save
 * writes both as PEM files. A TlsTestServer loads such files, or takes its context from a setup
 * function, and answers on its own thread until stop.
 */
#include "TlsTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tessaro::testing {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

void Require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate authority: ") + what);
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    Require(key != nullptr, "no key");
    return key;
}

// Value is written in OpenSSL's configuration syntax, where a leading "critical," marks the
// extension critical. The context carries both certificates because "hash" and "keyid" are worked
// out from them.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Require(extension != nullptr, "bad extension");
    // X509_add_ext stores a copy, at the end for -1, so the extension made here must still be
    // freed.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

std::string AltNames(const std::vector<std::string>& hosts) {
    std::string names;
    for (const std::string& host : hosts) {
        unsigned char address[16];
        const bool ip = ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
                        ::inet_pton(AF_INET6, host.c_str(), address) == 1;
        if (!names.empty()) names += ',';
        names += (ip ? "IP:" : "DNS:") + host;
    }
    return names;
}

// A certificate for subjectKey; issuer null means self-signed.
Certificate Make(const CertificateRequest& request, EVP_PKEY* subjectKey, X509* issuer,
                 EVP_PKEY* issuerKey, bool authority) {
    Certificate certificate(X509_new());
    X509* x = certificate.get();
    // Versions count from zero, so 2 means X.509 v3, the one that allows extensions.
    Require(X509_set_version(x, 2) == 1, "version");
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial number fits its 16 bytes; otherwise its ASN.1 form would
    // need a leading zero byte to stay positive.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x));
    BN_free(number);
    // Both ends are offsets in seconds from now: the default start is -3600. A negative notAfter
    // makes an expired certificate, a positive notBefore one that is not valid yet.
    X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(request.notBefore.count()));
    X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(request.notAfter.count()));
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Vastrel tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(request.commonName.c_str()),
                               -1, -1, 0);
    // A self-signed certificate names itself as issuer, so its subject must be complete by now.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    Require(X509_set_pubkey(x, subjectKey) == 1, "public key");
    X509* issuing = issuer ? issuer : x;
    // The order matters: "hash" is taken over the public key set above, and a self-signed
    // certificate's authority identifier is read from the subject identifier added here.
    AddExtension(x, issuing, NID_subject_key_identifier, "hash");
    AddExtension(x, issuing, NID_authority_key_identifier, "keyid:always");
    if (authority) {
        AddExtension(x, issuing, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(x, issuing, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(x, issuing, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(x, issuing, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExtension(x, issuing, NID_ext_key_usage,
                     request.clientUse ? "clientAuth" : "serverAuth");
        if (!request.hosts.empty())
            AddExtension(x, issuing, NID_subject_alt_name, AltNames(request.hosts));
    }
    // Signing comes last because the signature covers all the fields and extensions set before it.
    Require(X509_sign(x, issuerKey, EVP_sha256()) > 0, "signing");
    return certificate;
}

// Writes through a descriptor created with mode, so that a key file is never readable by
// others, not even for a moment.
void WritePem(const std::string& path, mode_t mode, const std::function<bool(FILE*)>& write) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    Require(fd >= 0, "cannot create a PEM file");
    FILE* file = ::fdopen(fd, "w");
    Require(file != nullptr, "fdopen");
    const bool ok = write(file);
    // fclose runs first in the condition, so the file is closed even when write failed, and an
    // error in flushing the last bytes counts too. It also closes fd, which fdopen took over.
    Require(std::fclose(file) == 0 && ok, "cannot write a PEM file");
}

// Stem "ca" gives ca.pem and ca.key in folder. Files of the same stem are overwritten, so "ca" is
// not free for issue in the authority's own folder.
PemFiles Save(const std::filesystem::path& folder, const std::string& stem, X509* certificate,
              EVP_PKEY* key, const std::string& passphrase) {
    PemFiles files{(folder / (stem + ".pem")).string(), (folder / (stem + ".key")).string()};
    WritePem(files.certificate, 0644, [&](FILE* f) { return PEM_write_X509(f, certificate) == 1; });
    WritePem(files.key, 0600, [&](FILE* f) {
        if (passphrase.empty())
            return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        return PEM_write_PrivateKey(f, key, EVP_aes_256_cbc(),
                                    reinterpret_cast<const unsigned char*>(passphrase.data()),
                                    static_cast<int>(passphrase.size()), nullptr, nullptr) == 1;
    });
    return files;
}

}  // namespace

struct TestCertificateAuthority::Keys {
    Key key;
    Certificate certificate;
};

TestCertificateAuthority::TestCertificateAuthority(std::filesystem::path folder, std::string name)
    : folder_(std::move(folder)), keys_(std::make_unique<Keys>()) {
    std::filesystem::create_directories(folder_);
    // The key must exist before Make, which gets it twice: as the key being certified and as the
    // one that signs.
    keys_->key = NewKey();
    CertificateRequest request;
    request.commonName = std::move(name);
    request.notAfter = std::chrono::hours(24 * 30);
    keys_->certificate = Make(request, keys_->key.get(), nullptr, keys_->key.get(), true);
    files_ = Save(folder_, "ca", keys_->certificate.get(), keys_->key.get(), {});
}

// Defined here, where Keys is a complete type; the unique_ptr in the header could not delete it
// otherwise.
TestCertificateAuthority::~TestCertificateAuthority() = default;

PemFiles TestCertificateAuthority::issue(const std::string& fileStem,
                                         const CertificateRequest& request) const {
    Key key = NewKey();
    Certificate certificate =
        Make(request, key.get(), keys_->certificate.get(), keys_->key.get(), false);
    return Save(folder_, fileStem, certificate.get(), key.get(), request.passphrase);
}

// The folder must exist already, as only the authority's constructor creates one. The certificate
// is marked CA:FALSE although it signs itself.
PemFiles TestCertificateAuthority::SelfSigned(const std::filesystem::path& folder,
                                              const std::string& fileStem,
                                              const CertificateRequest& request) {
    Key key = NewKey();
    Certificate certificate = Make(request, key.get(), nullptr, key.get(), false);
    return Save(folder, fileStem, certificate.get(), key.get(), request.passphrase);
}

TlsTestServer::TlsTestServer(const PemFiles& identity, const std::string& clientCa)
    : server_(std::make_unique<httplib::SSLServer>(identity.certificate.c_str(),
                                                   identity.key.c_str(),
                                                   clientCa.empty() ? nullptr : clientCa.c_str())) {
    start();
}

// When setup returns false the server is not valid, and start throws.
TlsTestServer::TlsTestServer(const std::function<bool(SSL_CTX&)>& setup)
    : server_(std::make_unique<httplib::SSLServer>(setup)) {
    start();
}

void TlsTestServer::start() {
    if (!server_->is_valid())
        throw std::runtime_error("TLS test server: certificate or key not usable");
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(5, 0);
    // Binding before the thread starts means that port_ is set, and a failure is thrown, on the
    // caller's thread.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("TLS test server: no free loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TlsTestServer::~TlsTestServer() { stop(); }

void TlsTestServer::stop() {
    if (thread_.joinable()) {
        // The accept loop has to be told to end before join, which would otherwise wait for it.
        server_->stop();
        thread_.join();
    }
}

std::string TlsTestServer::url(const std::string& path, const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
}

}  // namespace tessaro::testing
