/*
 * Decides whether an upgrade script may run and prepares the copy that is to be run. The public
 * functions build on each other: one checks the file and loads its bytes, the next verifies those
 * bytes against a signature file and the key from the settings, and the last writes them to a new
 * file. The byte array carries the script between them, so its path need not be opened again. In
 * the checks a returned text means refusal and nullopt means consent; in the copying step it is
 * the other way round, and the text is the new file's path.
 */
#include "UpgradeScript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brisal {
namespace {

// An Ed25519 signature is 64 bytes; a file much longer than that is not one.
constexpr qint64 kMaximumSignatureBytes = 4096;
constexpr int kEd25519SignatureBytes = 64;
constexpr int kEd25519RawKeyBytes = 32;

// OpenSSL objects must go back through their own free functions; as unique_ptr deleters these also
// cover the early returns below.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

// Owns one file descriptor and closes it on every way out of a function. Copying is deleted
// because two owners would close the same number twice. The negative result of a failed open may
// be held and is not closed.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads errno at the moment of the call, so it has to be called before another system call can
// overwrite the value.
QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Reads a whole regular file through `fd`, at most `limit` bytes; false when it is longer
// or a read fails.
bool ReadAll(int fd, qint64 limit, QByteArray& bytes) {
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before it delivered data, so it is simply repeated.
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        // Tested before appending, so the array never grows past the limit. A file of exactly the
        // limit passes, because the next read reports its end. After a failure the array may hold
        // the part read so far.
        if (bytes.size() + got > limit) return false;
        bytes.append(buffer, static_cast<qsizetype>(got));
    }
}

// The flags do not themselves demand a regular file, so both callers check the type with fstat on
// the open descriptor.
int OpenRegularFile(const QString& path) {
    // No link is followed and a FIFO planted under the name does not block the open.
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// The key as the settings hold it: the base64 text of a PEM public key file (its BEGIN and
// END lines may be left in or out), or the base64 of the 32 raw key bytes.
Pkey ParseUpgradeKey(const QString& keyText) {
    QString text = keyText;
    text.remove(QStringLiteral("-----BEGIN PUBLIC KEY-----"));
    text.remove(QStringLiteral("-----END PUBLIC KEY-----"));
    // The decoder below stops at characters outside the base64 alphabet, so the line breaks of a
    // PEM file have to go first.
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return nullptr;
    const QByteArray& der = decoded.decoded;
    // The decoded length tells the two forms apart: 32 bytes are the raw key, while another
    // length, such as the 44 bytes of an Ed25519 key in DER form, is parsed as a public key
    // structure.
    if (der.size() == kEd25519RawKeyBytes)
        return Pkey(EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(der.constData()),
            static_cast<size_t>(der.size())));
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    Pkey key(d2i_PUBKEY(nullptr, &cursor, der.size()));
    // Parsing moves the cursor past the bytes it used, so comparing it with the end refuses a key
    // with extra data behind it. Keys of other algorithms are refused as well.
    if (key == nullptr || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519 ||
        cursor != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        return nullptr;
    return key;
}

bool SignatureMatches(EVP_PKEY* key, const QByteArray& signature, const QByteArray& script) {
    MdContext context(EVP_MD_CTX_new());
    if (context == nullptr) return false;
    // Ed25519 signs the message itself: no digest is named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) != 1) return false;
    // Success is exactly 1. A mismatch gives 0 and an error may give a negative number, which a
    // plain truth test would take for success.
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(script.constData()),
                            static_cast<size_t>(script.size())) == 1;
}

QString PrivateFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo info(runtime);
    // An unset variable gives an empty text, which fails the test for an absolute path and leads
    // to the temporary folder.
    if (runtime.startsWith(QLatin1Char('/')) && info.isDir() && info.ownerId() == ::geteuid())
        return runtime;
    return QDir::tempPath();
}

}  // namespace

std::optional<QString> UpgradeScriptRefusal(const QString& path, uid_t user) {
    struct stat info {};
    // lstat describes a link itself, not its target, so a link fails the regular file test below.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("it cannot be examined");
    if (!S_ISREG(info.st_mode)) return QStringLiteral("it is not a regular file");
    if (info.st_uid != user && info.st_uid != 0)
        return QStringLiteral("it is owned by another user");
    // Mode 0755 passes; 0775 carries the group's write bit and is refused.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("group or others may write it");
    return std::nullopt;
}

std::optional<QString> ReadUpgradeScript(const QString& path, uid_t user, QByteArray& bytes) {
    // The name is looked at first so that a link gets its own reason, not the open's ELOOP.
    if (const auto refusal = UpgradeScriptRefusal(path, user)) return refusal;
    const Descriptor file(OpenRegularFile(path));
    if (file.get() < 0) return QStringLiteral("it cannot be opened (") + SystemError() + ')';
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return QStringLiteral("it cannot be examined");
    // The file that was opened is checked again: the name may have changed hands meanwhile.
    if (!S_ISREG(info.st_mode)) return QStringLiteral("it is not a regular file");
    if (info.st_uid != user && info.st_uid != 0)
        return QStringLiteral("it is owned by another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("group or others may write it");
    // The bytes are meant for use only when nullopt is returned, since a failed read can leave
    // part of the script in them.
    if (!ReadAll(file.get(), kMaximumUpgradeScriptBytes, bytes))
        return QStringLiteral("it cannot be read whole or is longer than %1 MB")
            .arg(kMaximumUpgradeScriptBytes / (1024 * 1024));
    return std::nullopt;
}

std::optional<QString> UpgradeSignatureRefusal(const QByteArray& script,
                                               const QString& signaturePath,
                                               const QString& keyText) {
    // The key is examined before the signature file, so a missing or malformed key is the reason
    // given even when the signature is absent too.
    if (keyText.trimmed().isEmpty())
        return QStringLiteral("no upgrade key is set (UpgradeKey in the settings file)");
    const Pkey key = ParseUpgradeKey(keyText);
    if (key == nullptr)
        return QStringLiteral(
            "the upgrade key in the settings file (UpgradeKey) is not an Ed25519 public key");

    const QString signatureName = QFileInfo(signaturePath).fileName();
    const Descriptor file(OpenRegularFile(signaturePath));
    if (file.get() < 0) {
        // A missing file is the plain case of an unsigned script and gets its own wording; other
        // failures name the full path and the system's reason.
        if (errno == ENOENT) return QStringLiteral("it has no signature (") + signatureName + ')';
        return QStringLiteral("its signature ") + signaturePath +
               QStringLiteral(" cannot be opened (") + SystemError() + ')';
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return QStringLiteral("its signature ") + signaturePath +
               QStringLiteral(" is not a regular file");
    QByteArray signature;
    // The signature must be the 64 raw bytes. A trailing line break makes 65 and is refused, as is
    // a base64 text of it.
    if (!ReadAll(file.get(), kMaximumSignatureBytes, signature) ||
        signature.size() != kEd25519SignatureBytes)
        return QStringLiteral("its signature ") + signaturePath +
               QStringLiteral(" is not an Ed25519 signature (64 bytes)");
    if (!SignatureMatches(key.get(), signature, script))
        return QStringLiteral("its signature does not match the upgrade key");
    return std::nullopt;
}

std::optional<QString> WritePrivateUpgradeCopy(const QByteArray& script, QString& problem) {
    // QTemporaryFile replaces the X's to get an unused name and creates the file with access for
    // its owner only.
    QTemporaryFile copy(QDir(PrivateFolder()).filePath(QStringLiteral("brisal-upgrade-XXXXXX.sh")));
    // The shell that runs the copy removes it when the script has finished.
    copy.setAutoRemove(false);
    if (!copy.open()) {
        problem = copy.errorString();
        return std::nullopt;
    }
    // Writing is buffered, so a full disk may show only at the flush; without it the path of an
    // incomplete script could be returned.
    if (copy.write(script) != script.size() || !copy.flush()) {
        problem = copy.errorString();
        // Automatic removal is off, so the partial file has to be deleted here. The error text is
        // taken first because removing works on the same object and can reset it.
        copy.remove();
        return std::nullopt;
    }
    // The file is closed as the object goes out of scope but stays on disk, so the caller now
    // answers for it.
    return copy.fileName();
}

}  // namespace brisal
