#pragma once

// A loopback HTTP service that gives every request the answer last set,
// its address ("http://127.0.0.1:PORT") in an environment variable for the
// service's life, so the workbench asks it in place of the outside one.

#include "tests/support/LoopbackHttpServer.h"

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <mutex>
#include <string>

namespace vesk::test {

class OneAnswerService {
public:
    explicit OneAnswerService(const char *addressVariable) : m_variable(addressVariable)
    {
        m_server = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request &) {
            const std::lock_guard<std::mutex> guard(m_lock);
            return m_next;
        });
        qputenv(m_variable, "http://127.0.0.1:" + QByteArray::number(m_server->port()));
    }
    ~OneAnswerService()
    {
        m_server->stop();
        qunsetenv(m_variable);
    }
    OneAnswerService(const OneAnswerService &) = delete;
    OneAnswerService &operator=(const OneAnswerService &) = delete;

    // From now on every request gets this JSON body with this status.
    void answer(const std::string &body, int code = 200)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_next = {};
        m_next.status = code;
        m_next.headers = {{"Content-Type", "application/json"}};
        m_next.body = body;
    }
    // From now on every request is read and never answered.
    void stall()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_next = {};
        m_next.stall = true;
    }
    LoopbackHttpServer &server() { return *m_server; }

private:
    const char *m_variable;
    std::mutex m_lock;
    LoopbackHttpServer::Response m_next;
    std::unique_ptr<LoopbackHttpServer> m_server;
};

} // namespace vesk::test
