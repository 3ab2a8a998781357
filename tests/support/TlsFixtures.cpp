/*
 * Makes throwaway certificates by running openssl in a temporary folder, then loads them into Qt's
 * types. build() creates the authorities before the leaves, since signing a leaf reads its
 * authority's .pem and .key from that folder. The first step that fails ends the chain with ok
 * still false; error carries the output of a failed command, while a certificate or key that does
 * not load is noticed by its null state.
 */
#include "tests/support/TlsFixtures.h"

#include "tests/support/TestEnvironment.h"

#include <QFile>

namespace vesk::test {
namespace {

QByteArray readBytes(const std::filesystem::path &p)
{
    QFile f(QString::fromStdString(p.string()));
    // An unreadable file gives empty bytes, from which Qt makes a null certificate or key, so the
    // isNull() checks further on catch it.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool run(const std::string &command, std::string &error)
{
    std::string out;
    if (runCommand(command + " 2>&1", &out) != 0) {
        error = command + ": " + out;
        return false;
    }
    return true;
}

std::string newKey(const std::filesystem::path &key)
{
    // makeLeaf loads the key as QSsl::Ec, so the algorithm here and there must change together.
    return "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out " + shellQuote(key.string());
}

bool makeAuthority(const std::filesystem::path &dir, const std::string &name, const std::string &cn, std::string &error)
{
    const auto key = dir / (name + ".key");
    return run(newKey(key), error) &&
           run("openssl req -x509 -new -key " + shellQuote(key.string()) + " -out " +
                   shellQuote((dir / (name + ".pem")).string()) + " -subj " + shellQuote("/CN=" + cn) +
                   " -days 30 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign",
               error);
}

bool makeLeaf(const std::filesystem::path &dir, const std::string &name, const std::string &ca, const std::string &san, int days,
              TlsPair &pair, std::string &error)
{
    const auto key = dir / (name + ".key");
    const auto csr = dir / (name + ".csr");
    const auto ext = dir / (name + ".ext");
    const auto pem = dir / (name + ".pem");
    // openssl x509 -req does not take extensions over from the request by default, so they come
    // from this file. The leaves share one CN, which leaves subjectAltName to tell their hosts
    // apart.
    writeFile(ext, "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    if (!run(newKey(key), error) ||
        !run("openssl req -new -key " + shellQuote(key.string()) + " -out " + shellQuote(csr.string()) + " -subj /CN=leaf",
             error) ||
        !run("openssl x509 -req -in " + shellQuote(csr.string()) + " -CA " + shellQuote((dir / (ca + ".pem")).string()) +
                 " -CAkey " + shellQuote((dir / (ca + ".key")).string()) + " -CAcreateserial -out " + shellQuote(pem.string()) +
                 " -days " + std::to_string(days) + " -extfile " + shellQuote(ext.string()),
             error))
        return false;
    pair.cert = QSslCertificate(readBytes(pem), QSsl::Pem);
    pair.key = QSslKey(readBytes(key), QSsl::Ec, QSsl::Pem);
    pair.certFile = pem;
    pair.keyFile = key;
    return !pair.cert.isNull() && !pair.key.isNull();
}

TlsFixtures build()
{
    TlsFixtures f;
    if (!haveProgram("openssl")) {
        f.error = "openssl is not installed";
        return f;
    }
    f.dir = makeTempDir("tls");
    const std::string local = "DNS:localhost,IP:127.0.0.1";
    // The -1 days of the last leaf put its end date one day before signing, so it is expired from
    // the start.
    if (!makeAuthority(f.dir, "ca", "Stand-in Test Authority", f.error) ||
        !makeAuthority(f.dir, "ca2", "Second Test Authority", f.error) ||
        !makeLeaf(f.dir, "leaf", "ca", local, 30, f.leaf, f.error) ||
        !makeLeaf(f.dir, "leaf2", "ca2", local, 30, f.leaf2, f.error) ||
        !makeLeaf(f.dir, "wrong", "ca", "DNS:elsewhere.example", 30, f.wrongHost, f.error) ||
        !makeLeaf(f.dir, "expired", "ca", local, -1, f.expired, f.error))
        return f;
    f.caFile = f.dir / "ca.pem";
    f.ca = QSslCertificate(readBytes(f.caFile), QSsl::Pem);
    f.ca2 = QSslCertificate(readBytes(f.dir / "ca2.pem"), QSsl::Pem);
    f.ok = !f.ca.isNull() && !f.ca2.isNull();
    return f;
}

} // namespace

const TlsFixtures &TlsFixtures::get()
{
    // Runs build() on the first call; a failed result is kept too and not tried again.
    static const TlsFixtures fixtures = build();
    return fixtures;
}

QSslConfiguration TlsFixtures::serverConfig(const TlsPair &pair, const QList<QSslCertificate> &chain)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Qt takes the first entry as the server's own certificate, so the leaf must precede its
    // issuers.
    QList<QSslCertificate> all{pair.cert};
    all += chain;
    config.setLocalCertificateChain(all);
    config.setPrivateKey(pair.key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

} // namespace vesk::test
