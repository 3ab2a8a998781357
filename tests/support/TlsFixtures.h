#pragma once

// Certificates for loopback TLS tests, made by the openssl command-line
// tool in a fresh folder: a test authority with a leaf for localhost and
// 127.0.0.1, a second authority with its own leaf, a leaf for another
// host name and an expired leaf (both from the first authority).

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <filesystem>
#include <string>

namespace vesk::test {

struct TlsPair {
    QSslCertificate cert;
    QSslKey key;
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
};

struct TlsFixtures {
    bool ok = false;
    std::string error;
    std::filesystem::path dir;
    QSslCertificate ca;
    QSslCertificate ca2;
    std::filesystem::path caFile;
    TlsPair leaf;      // localhost and 127.0.0.1, by ca
    TlsPair leaf2;     // localhost and 127.0.0.1, by ca2
    TlsPair wrongHost; // elsewhere.example, by ca
    TlsPair expired;   // localhost and 127.0.0.1, by ca, expired yesterday

    // Made once per test program.
    static const TlsFixtures &get();

    // A server configuration presenting `pair`, followed by `chain`.
    static QSslConfiguration serverConfig(const TlsPair &pair, const QList<QSslCertificate> &chain);
};

} // namespace vesk::test
